#include "records/dialects/PostgresDialect.h"

#include "records/base/Schema.h"
#include "records/dialects/PostgresLocation.h"
#include "records/dialects/PostgresWatch.h"
#include "records/dialects/UriParts.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace records {

namespace {

bool givesOwnAnswerWait(const PostgresLocation& where) {
    for (const auto& [key, value] : where.options) {
        if (key == QLatin1String("options") && value.contains(QLatin1String("statement_timeout")))
            return true;
    }
    return false;
}

} // namespace

bool PostgresDialect::handles(const QString& location) const {
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString PostgresDialect::driverName() const {
    return QStringLiteral("QPSQL");
}

// A row another desk holds locked must not freeze the window: a write gives up after a few seconds, as
// SQLite's busy timeout does. The wait is a setting sent with the connection's start, so that neither
// opening nor a reconnect costs a statement for it.
// A statement the server holds longer than `answerWait` is cancelled by the server itself
// (statement_timeout); an address may set its own with "options=-c statement_timeout=…". A commit
// waiting for a synchronous standby is cancelled too, and stays committed here (stoodInForStandby()).
Address PostgresDialect::configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds lockWait,
                                   std::chrono::milliseconds answerWait) const {
    PostgresLocation where = PostgresLocation::parse(location);
    where.settings << QStringLiteral("lock_timeout=%1").arg(lockWait.count());
    if (!givesOwnAnswerWait(where))
        where.settings << QStringLiteral("statement_timeout=%1").arg(answerWait.count());
    if (where.error.isEmpty())
        where.applyTo(db);
    return {where.displayName(), where.mask, where.error};
}

namespace {

bool mentions(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (text.contains(QString::fromUtf8(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// libpq tells the causes apart only in words (its own, maybe translated, and the server's FATAL line in
// the server's language); no SQLSTATE reaches Qt's driver at connection time.
ConnectProblem PostgresDialect::connectProblem(const QString& text) {
    if (mentions(text, {"could not translate host name", "nicht in Adresse übersetzen"}))
        return ConnectProblem::UnknownHost;
    if (mentions(text, {"password authentication failed", "Passwort-Authentifizierung"}))
        return ConnectProblem::PasswordRefused;
    if (mentions(text, {"no password supplied"}))
        return ConnectProblem::PasswordMissing;
    if (mentions(text, {"does not exist", "existiert nicht"}) && mentions(text, {"database", "Datenbank"}))
        return ConnectProblem::DatabaseMissing;
    if (mentions(text, {"server does not support SSL", "Server unterstützt kein SSL"}))
        return ConnectProblem::SslUnavailable;
    if (mentions(text, {"no pg_hba.conf entry", "kein pg_hba.conf-Eintrag"}))
        return ConnectProblem::SslRequired;
    if (mentions(text, {"too many clients", "too many connections", "connection slots are reserved",
                        "zu viele Verbindungen", "zu viele Clients"}))
        return ConnectProblem::TooManyConnections;
    if (mentions(text, {"Connection refused", "Is the server running", "Läuft der Server", "timeout expired",
                        "Timeout abgelaufen", "No such file or directory", "No route to host", "Network is unreachable",
                        "could not connect", "Verbindung verweigert"}))
        return ConnectProblem::Unreachable;
    return ConnectProblem::Other;
}

QString PostgresDialect::connectFailure(const QSqlDatabase& db, const QString& location) const {
    const PostgresLocation where = PostgresLocation::parse(location);
    const QSqlError error = db.lastError();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return connectFailureText(
        {connectProblem(text), engineName(), where.hostDescription(), where.database, passwordPlaces(), text});
}

QString PostgresDialect::passwordPlaces() const {
    return QStringLiteral("~/.pgpass (Rechte 0600, Zeilen server:port:datenbank:benutzer:kennwort), der Datei, die "
                          "PGPASSFILE nennt, oder einer Dienstdatei (PGSERVICEFILE)");
}

ServerVersion PostgresDialect::serverVersion(QSqlDatabase& db) const {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SHOW server_version")) || !query.next())
        return {};
    return describeVersion(query.value(0).toString());
}

// "15.6 (Debian 15.6-0+deb12u1)", "9.6.24": the number is enough, its first part the major version.
ServerVersion PostgresDialect::describeVersion(const QString& text) {
    const QString number = text.trimmed().section(QLatin1Char(' '), 0, 0);
    ServerVersion version{QStringLiteral("PostgreSQL ") + number, {}};
    if (number.section(QLatin1Char('.'), 0, 0).toInt() < oldestSupported)
        version.tooOld = QStringLiteral("PostgreSQL %1").arg(oldestSupported);
    return version;
}

bool PostgresDialect::startSession(QSqlDatabase& /*db*/, std::chrono::milliseconds /*lockWait*/) const {
    return true; // the lock wait came with the connection (configure())
}

// One look at the catalog: the tables and views, their columns and the indexes of the schema the log's
// statements name (from pg_catalog, which shows a table also to a role without rights on it, where
// information_schema would hide it), and then our tables opened as a read opens them (pg_relation_size takes the same
// lock as a SELECT), so that a table another session holds locked against readers makes the look wait
// and give up after lock_timeout, as the first read would. The names are the program's own.
QString PostgresDialect::describeSchema(const QStringList& tables) const {
    QStringList names;
    for (const QString& table : tables)
        names << QLatin1Char('\'') + table + QLatin1Char('\'');
    return QStringLiteral(
               "SELECT 'table', c.relname, NULL FROM pg_catalog.pg_class c "
               "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'v', 'm', 'p', 'f') "
               "UNION ALL SELECT 'column', c.relname, a.attname FROM pg_catalog.pg_attribute a "
               "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
               "WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'v', 'm', 'p', 'f') "
               "AND a.attnum > 0 AND NOT a.attisdropped "
               "UNION ALL SELECT 'index', tablename, indexname FROM pg_indexes WHERE schemaname = current_schema() "
               "UNION ALL SELECT 'read', name, pg_relation_size(to_regclass(name))::text "
               "FROM unnest(ARRAY[%1]::text[]) AS name")
        .arg(names.join(QStringLiteral(", ")));
}

QString PostgresDialect::keyDefinition(const QString& name) const {
    return name + QStringLiteral(" BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

QString PostgresDialect::columnType(ColumnType type) const {
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("TEXT");
    case ColumnType::DateTime:
        return QStringLiteral("TIMESTAMP");
    case ColumnType::Number:
        return QStringLiteral("DOUBLE PRECISION");
    }
    return {};
}

QString PostgresDialect::keyType() const {
    return QStringLiteral("BIGINT");
}

// A change sent as one statement commits with its answer: a new record's key is taken before, so that
// after a lost answer the record can be looked for. The names are the program's own.
QString PostgresDialect::keyAhead(const TableSpec& table) const {
    return QStringLiteral("SELECT nextval(pg_get_serial_sequence('%1', '%2'))").arg(table.name, table.key);
}

// The driver sends texts untyped; PostgreSQL is told the type where text would not compare or store as
// it must.
QString PostgresDialect::value(ColumnType type, const QString& placeholder) const {
    switch (type) {
    case ColumnType::DateTime:
        return QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(placeholder);
    case ColumnType::Number:
        return QStringLiteral("CAST(%1 AS DOUBLE PRECISION)").arg(placeholder);
    case ColumnType::Text:
        break;
    }
    return placeholder;
}

QString PostgresDialect::dateAsText(const QString& column) const {
    return QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
}

QString PostgresDialect::nullSafeEquals() const {
    return QStringLiteral("IS NOT DISTINCT FROM");
}

QString PostgresDialect::currentUser() const {
    return QStringLiteral("current_user");
}

namespace {

// The record locked, as it stands: the version a history entry keeps.
QString lockedRecord(const RecordChange& change) {
    return QStringLiteral("locked AS (SELECT id, %1 FROM %2 WHERE id = :id FOR UPDATE)")
        .arg(change.columns, change.table);
}

// A record's fields in the seal, read through `alias`: its key and the usage columns, dates as stored or
// as text already.
QStringList recordTexts(const PostgresDialect& dialect, const QString& alias, bool datesAsText) {
    QStringList texts{dialect.sealText(alias + QStringLiteral(".id"), SealValue::Key)};
    for (const Column& column : usageTable().columns) {
        const QString name = alias + QLatin1Char('.') + column.name;
        switch (column.type) {
        case ColumnType::DateTime:
            texts << dialect.sealText(name, datesAsText ? SealValue::DateAsText : SealValue::Date);
            break;
        case ColumnType::Number:
            texts << dialect.sealText(name, SealValue::Number);
            break;
        case ColumnType::Text:
            texts << dialect.sealText(name, SealValue::Text);
            break;
        }
    }
    return texts;
}

// The history entry of the record of `before`, sealed, as parts of a WITH: the entry with the seal of the
// record of `after` (none: a deletion), the chain's head advanced to it, the entry written. The head's row
// is the chain's lock: a desk that waited for it reads the head as the other left it.
QString sealedLog(const PostgresDialect& dialect, const QString& before, const QString& after, bool afterAsText) {
    const QString afterSeal = after.isEmpty()
                                  ? QStringLiteral("CAST(NULL AS TEXT)")
                                  : dialect.sealOf(recordTexts(dialect, QStringLiteral("a"), afterAsText), {});
    const QString from =
        after.isEmpty() ? before + QStringLiteral(" b") : QStringLiteral("%1 b, %2 a").arg(before, after);
    QStringList entry{dialect.sealText(QStringLiteral("s.Letzte_Historie_id + 1"), SealValue::Key)};
    entry << recordTexts(dialect, QStringLiteral("e"), false) << QStringLiteral("e.Aenderung")
          << dialect.sealText(QStringLiteral("e.Zeitpunkt"), SealValue::Date) << QStringLiteral("e.Benutzer")
          << QStringLiteral("e.Danach");
    QStringList fromBefore, fromEntry;
    for (const Column& column : usageTable().columns) {
        fromBefore << QStringLiteral("b.") + column.name;
        fromEntry << QStringLiteral("e.") + column.name;
    }
    return QStringLiteral(", entry AS (SELECT b.id, %1, CAST(:change AS TEXT) AS Aenderung, CAST(:time AS TIMESTAMP) "
                          "AS Zeitpunkt, CAST(current_user AS TEXT) AS Benutzer, %2 AS Danach FROM %3), "
                          "head AS (UPDATE %4 s SET Letzte_Historie_id = s.Letzte_Historie_id + 1, Letztes_Siegel = %5 "
                          "FROM entry e WHERE s.id = 1 RETURNING s.Letzte_Historie_id AS number, s.Letztes_Siegel AS "
                          "seal), "
                          "logged AS (INSERT INTO %6 (Historie_id, id, %7, Aenderung, Zeitpunkt, Benutzer, Danach, "
                          "Siegel) SELECT head.number, e.id, %8, e.Aenderung, e.Zeitpunkt, e.Benutzer, e.Danach, "
                          "head.seal FROM entry e, head)")
        .arg(fromBefore.join(QStringLiteral(", ")), afterSeal, from, sealTable().name,
             dialect.sealOf(entry, QStringLiteral("s.Letztes_Siegel")), historyTable().name, usageTable().columnList(),
             fromEntry.join(QStringLiteral(", ")));
}

// The entry for the row of `before`, as parts of a WITH; `after` as sealedLog() takes it.
QString logged(const PostgresDialect& dialect, const RecordChange& change, const QString& before,
               const QString& after = {}, bool afterAsText = false) {
    if (change.history.isEmpty())
        return {};
    if (change.sealed)
        return sealedLog(dialect, before, after, afterAsText);
    return QStringLiteral(", logged AS (%1)").arg(change.history.arg(before));
}

} // namespace

QString PostgresDialect::sealText(const QString& expression, SealValue value) const {
    switch (value) {
    case SealValue::Key:
    case SealValue::Text:
        return QStringLiteral("CAST(%1 AS TEXT)").arg(expression);
    case SealValue::Number:
        return QStringLiteral("encode(float8send(%1), 'hex')").arg(expression);
    case SealValue::Date:
        return dateAsText(expression);
    case SealValue::DateAsText:
        break;
    }
    return expression;
}

// Each field as records::Seal::encode() writes it: FF FF FF FF for NULL, else its UTF-8 bytes after their
// length in four bytes, big-endian.
QString PostgresDialect::sealOf(const QStringList& texts, const QString& previous) const {
    QStringList parts;
    for (const QString& text : texts)
        parts << QStringLiteral("CASE WHEN (%1) IS NULL THEN decode('ffffffff', 'hex') ELSE "
                                "int4send(octet_length(convert_to(%1, 'UTF8'))) || convert_to(%1, 'UTF8') END")
                     .arg(text);
    if (!previous.isEmpty())
        parts << QStringLiteral("decode(%1, 'hex')").arg(previous);
    return QStringLiteral("encode(sha256(%1), 'hex')").arg(parts.join(QStringLiteral(" || ")));
}

// Data-modifying WITH queries run as one statement and one transaction. The record is locked first (a
// lock held by another desk is waited for up to lock_timeout), then checked against what the window read;
// the history entry and the update take only a record that passed, so a refused check leaves neither.
QString PostgresDialect::checkedEdit(const RecordChange& change) const {
    return QStringLiteral("WITH %1, checked AS (SELECT * FROM locked WHERE %2), "
                          "changed AS (UPDATE %3 SET %4 WHERE id IN (SELECT id FROM checked) RETURNING %5)%6 "
                          "SELECT changed.*, (SELECT count(*) FROM locked) FROM (SELECT 1) AS one "
                          "LEFT JOIN changed ON true")
        .arg(lockedRecord(change), change.checks, change.table, change.assignments, change.shown,
             logged(*this, change, QStringLiteral("checked"), QStringLiteral("changed"), true));
}

QString PostgresDialect::loggedInsert(const RecordChange& change) const {
    return QStringLiteral("WITH added AS (%1 RETURNING id, %2)%3 SELECT %4 FROM added")
        .arg(change.insert, change.columns, logged(*this, change, QStringLiteral("added"), QStringLiteral("added")),
             change.shown);
}

QString PostgresDialect::loggedDeletion(const RecordChange& change) const {
    return QStringLiteral("WITH %1%2, removed AS (DELETE FROM %3 WHERE id IN (SELECT id FROM locked) RETURNING id) "
                          "SELECT count(*) FROM removed")
        .arg(lockedRecord(change), logged(*this, change, QStringLiteral("locked")), change.table);
}

// 57P01: the server ended the session (a shutdown, pg_terminate_backend). It does so between statements
// or by aborting the one that runs; a statement it had committed was answered before. libpq says "no
// connection to the server" (in its own words of the desk's language) only when it knew the connection
// broken before it sent anything.
bool PostgresDialect::lostBeforeCommit(const QSqlError& error) const {
    if (error.nativeErrorCode() == QLatin1String("57P01"))
        return true;
    const QString text = error.text();
    return text.contains(QLatin1String("no connection to the server")) ||
           text.contains(QLatin1String("keine Verbindung mit dem Server"));
}

// statement_timeout ends a statement, but not a commit's wait for a synchronous standby: that one is
// cancelled from here, and the commit then stays kept on this server.
std::unique_ptr<AnswerWatch> PostgresDialect::watch(const QSqlDatabase& db, std::chrono::milliseconds wait) const {
    return std::make_unique<PostgresWatch>(db, wait);
}

// 40001: serialization failure; 40P01: deadlock detected.
bool PostgresDialect::isPassingConflict(const QSqlError& error) const {
    const QString state = error.nativeErrorCode();
    return state == QLatin1String("40001") || state == QLatin1String("40P01");
}

QStringList PostgresDialect::beginSnapshot() const {
    return {QStringLiteral("START TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY")};
}

Refusal PostgresDialect::classify(const QSqlError& error, const QSqlDatabase& db) const {
    const QString state = error.nativeErrorCode();
    // 55P03: the row lock was not granted within lock_timeout; 40P01, 40001: two desks deadlocked, or
    // their transactions could not be put in an order.
    if (state == QLatin1String("55P03") || isPassingConflict(error))
        return Refusal::Locked;
    // 42501: insufficient_privilege; 25006: a read-only transaction (a standby, default_transaction_read_only).
    if (state == QLatin1String("42501"))
        return Refusal::NoRight;
    if (state == QLatin1String("25006"))
        return Refusal::ReadOnly;
    // 53100: disk_full
    if (state == QLatin1String("53100"))
        return Refusal::DiskFull;
    // Qt's driver asks libpq whether the connection stands. Class 08 is a connection exception;
    // 57P01..57P03: the server shut down or is starting.
    if (!db.isOpen() || state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P0")))
        return Refusal::ConnectionLost;
    return Refusal::Other;
}

bool PostgresDialect::isDuplicateKey(const QSqlError& error) const {
    return error.nativeErrorCode() == QLatin1String("23505"); // unique_violation
}

// An advisory lock of the transaction, in the database connected to, on a number made from the name: the
// transaction's end releases it, also a connection's loss. Its wait is the transaction's own.
QList<BoundStatement> PostgresDialect::lockStatements(const QString& name, std::chrono::milliseconds wait) const {
    const QByteArray digest =
        QCryptographicHash::hash(QStringLiteral("kfz-nutzung %1").arg(name).toUtf8(), QCryptographicHash::Sha1);
    // The statements of the lock's transaction (making the schema) may take as long as the wait for it,
    // beyond the answer wait.
    return {{QStringLiteral("SELECT set_config('lock_timeout', ?, true), set_config('statement_timeout', ?, true)"),
             {QString::number(wait.count()), QString::number(wait.count() + 10000)}},
            {QStringLiteral("SELECT 1 FROM pg_advisory_xact_lock(?)"), {qFromBigEndian<qint64>(digest.constData())}}};
}

QString PostgresDialect::backupHint(const QString& displayName, const QString& file) const {
    return QStringLiteral("Ein Fahrtenbuch auf einem PostgreSQL-Server sichert das Programm nicht selbst; "
                          "das macht pg_dump, auch während gearbeitet wird:\n"
                          "    pg_dump --format=custom --file=%1 --dbname=%2\n"
                          "Zurückspielen in eine leere Datenbank:\n"
                          "    pg_restore --no-owner --dbname=%2 %1")
        .arg(file, displayName);
}

QStringList PostgresDialect::analyzeStatements() const {
    return {QStringLiteral("ANALYZE %1").arg(logTableNames())};
}

QString PostgresDialect::withoutSecrets(const QString& address) const {
    const UriParts parts = UriParts::split(address);
    const QString hidden = address.left(address.indexOf(QLatin1String("://")) + 3) + QStringLiteral("…");
    // An address that cannot be taken apart may hold a password anywhere before an '@'.
    if (!parts.error.isEmpty())
        return address.contains(QLatin1Char('@')) ? hidden : QString();
    if (!parts.holdsSecret())
        return {};
    const PostgresLocation where = PostgresLocation::parse(address);
    return where.error.isEmpty() ? where.safeAddress : hidden;
}

QString PostgresDialect::saferPasswordPlace() const {
    return QStringLiteral("in ~/.pgpass (Rechte 0600), in der Datei, die PGPASSFILE nennt, oder in einer "
                          "Dienstdatei (PGSERVICEFILE, Adresse mit ?service=NAME).");
}

} // namespace records

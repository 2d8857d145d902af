#include "records/dialects/MariaDbDialect.h"

#include "records/base/Schema.h"
#include "records/dialects/MariaDbLocation.h"
#include "records/dialects/MariaDbOptionFiles.h"
#include "records/dialects/UriParts.h"

#include <QSet>

namespace records {

bool MariaDbDialect::handles(const QString& location) const {
    return MariaDbLocation::isAddress(location);
}

QString MariaDbDialect::driverName() const {
    return QStringLiteral("QMYSQL");
}

// A server that holds a statement or its commit unanswered (a semi-synchronous replica gone, a link
// that went dead without a word) is given up on after `answerWait`, as a lost connection.
Address MariaDbDialect::configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds /*lockWait*/,
                                  std::chrono::milliseconds answerWait) const {
    const MariaDbLocation where = MariaDbLocation::parse(location);
    const MariaDbOptionFiles files = MariaDbOptionFiles::read();
    if (where.error.isEmpty()) {
        where.applyTo(db, files);
        const qint64 seconds = std::max<qint64>(1, (answerWait.count() + 999) / 1000);
        db.setConnectOptions(db.connectOptions() +
                             QStringLiteral(";MYSQL_OPT_READ_TIMEOUT=%1;MYSQL_OPT_WRITE_TIMEOUT=%1").arg(seconds));
    }
    PasswordMask mask;
    mask.add(where.password);
    mask.add(files.password);
    return {where.displayName(), mask, where.error};
}

// The client's error numbers (2002 …) and the server's (1040 …) tell the causes apart.
ConnectProblem MariaDbDialect::connectProblem(const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt();
    switch (code) {
    case 2002: // no server at the socket
    case 2003: // no server at the host and port
    case 2013: // lost while connecting
        return ConnectProblem::Unreachable;
    case 2005:
        return ConnectProblem::UnknownHost;
    case 1045:
        return error.databaseText().contains(QLatin1String("using password: NO")) ? ConnectProblem::PasswordMissing
                                                                                  : ConnectProblem::PasswordRefused;
    case 1049:
        return ConnectProblem::DatabaseMissing;
    case 1044:
        return ConnectProblem::DatabaseDenied;
    case 1040: // the server's max_connections
    case 1203: // the user's max_user_connections
        return ConnectProblem::TooManyConnections;
    case 2026:
        return ConnectProblem::SslUnavailable;
    default:
        break;
    }
    if (error.databaseText().contains(QLatin1String("secure transport"), Qt::CaseInsensitive))
        return ConnectProblem::SslRequired;
    return ConnectProblem::Other;
}

QString MariaDbDialect::connectFailure(const QSqlDatabase& db, const QString& location) const {
    const MariaDbLocation where = MariaDbLocation::parse(location);
    const QSqlError error = db.lastError();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return connectFailureText(
        {connectProblem(error), engineName(), where.hostDescription(), where.database, passwordPlaces(), text});
}

QString MariaDbDialect::passwordPlaces() const {
    return QStringLiteral("~/.my.cnf (Rechte 0600, Gruppe [client], Zeile password=…)");
}

ServerVersion MariaDbDialect::serverVersion(QSqlDatabase& db) const {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT VERSION()")) || !query.next())
        return {};
    return describeVersion(query.value(0).toString());
}

// "10.11.6-MariaDB-0+deb12u1"; a MySQL server says "8.0.36" and is named as such, without a minimum of
// MariaDB's numbering.
ServerVersion MariaDbDialect::describeVersion(const QString& text) {
    const QString number = text.trimmed().section(QLatin1Char('-'), 0, 0);
    if (!text.contains(QLatin1String("MariaDB"), Qt::CaseInsensitive))
        return {QStringLiteral("MySQL ") + number, {}};
    ServerVersion version{QStringLiteral("MariaDB ") + number, {}};
    const QStringList parts = number.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    if (major < oldestMajor || (major == oldestMajor && minor < oldestMinor))
        version.tooOld = QStringLiteral("MariaDB %1.%2").arg(oldestMajor).arg(oldestMinor);
    return version;
}

// The same rules for every desk, whatever the server's defaults: each statement sees what others have
// committed (as on PostgreSQL), a lock is waited for a few seconds and no longer, also a table's
// (whose default wait is a day), and a value that does not fit is refused, never cut to fit.
bool MariaDbDialect::startSession(QSqlDatabase& db, std::chrono::milliseconds lockWait) const {
    const qint64 seconds = std::max<qint64>(1, (lockWait.count() + 999) / 1000);
    const QStringList statements{
        QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"),
        QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                       "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'"),
        QStringLiteral("SET SESSION innodb_lock_wait_timeout = ?"),
        QStringLiteral("SET SESSION lock_wait_timeout = ?"),
    };
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        query.prepare(statement);
        if (statement.endsWith(QLatin1Char('?')))
            query.addBindValue(seconds);
        if (!query.exec())
            return false;
    }
    return true;
}

QString MariaDbDialect::listTables() const {
    return QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()");
}

QString MariaDbDialect::listIndexes() const {
    return QStringLiteral(
        "SELECT DISTINCT index_name FROM information_schema.statistics WHERE table_schema = DATABASE()");
}

// A text column is indexed by its first 255 characters (1020 bytes in utf8mb4), which tell any two
// registrations or names apart; InnoDB indexes no whole TEXT column.
QString MariaDbDialect::indexedColumn(const Column& column) const {
    return column.type == ColumnType::Text ? column.name + QStringLiteral("(255)") : column.name;
}

QString MariaDbDialect::keyDefinition(const QString& name) const {
    // InnoDB keeps its counter across restarts: an id is never handed out twice.
    return name + QStringLiteral(" BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY");
}

QString MariaDbDialect::columnType(ColumnType type) const {
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("TEXT");
    case ColumnType::DateTime:
        return QStringLiteral("DATETIME");
    case ColumnType::Number:
        return QStringLiteral("DOUBLE");
    }
    return {};
}

QString MariaDbDialect::keyType() const {
    return QStringLiteral("BIGINT");
}

// Texts compare exactly, as on the other engines: the server's usual collation would take "müller" for
// "Müller" and "B-KF 1 " for "B-KF 1", and a change of case by another desk would go unnoticed.
QString MariaDbDialect::tableOptions() const {
    return QStringLiteral("ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin");
}

// A date travels as the text "YYYY-MM-DD HH:MM:SS" with its format named both ways, never as the driver's
// typed DATETIME: how the client library hands that over has changed between minor releases (10.11.18's
// reported no length for it, and Qt's driver then read an empty text).
QString MariaDbDialect::value(ColumnType type, const QString& placeholder) const {
    if (type == ColumnType::DateTime)
        return QStringLiteral("STR_TO_DATE(%1, '%Y-%m-%d %H:%i:%s')").arg(placeholder);
    return placeholder; // numbers are bound as numbers
}

QString MariaDbDialect::dateAsText(const QString& column) const {
    return QStringLiteral("DATE_FORMAT(%1, '%Y-%m-%d %H:%i:%s')").arg(column);
}

QString MariaDbDialect::nullSafeEquals() const {
    return QStringLiteral("<=>");
}

QString MariaDbDialect::returningKey() const {
    return {}; // MySQL has no INSERT … RETURNING; the driver reports the new id
}

std::optional<qint64> MariaDbDialect::insertedKey(QSqlQuery& query) const {
    const QVariant id = query.lastInsertId();
    if (!id.isValid())
        return std::nullopt;
    return id.toLongLong();
}

QString MariaDbDialect::defaultValues() const {
    return QStringLiteral("() VALUES ()");
}

QString MariaDbDialect::currentUser() const {
    return QStringLiteral("SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"); // "anna", not "anna@%"
}

// 1213: a deadlock, and on a Galera cluster a transaction that lost its certification to another node's.
// 1020: from MariaDB 11.6 on (innodb_snapshot_isolation), a row another desk changed since this transaction
// first read; the server has rolled the transaction back, as after a deadlock.
bool MariaDbDialect::isPassingConflict(const QSqlError& error) const {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("1213") || code == QLatin1String("1020");
}

// The session reads committed data; the snapshot's transaction alone is set to repeatable read, and takes its
// snapshot at once.
QStringList MariaDbDialect::beginSnapshot() const {
    return {QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"),
            QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY")};
}

Refusal MariaDbDialect::classify(const QSqlError& error, const QSqlDatabase& /*db*/) const {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    if (!ok)
        return Refusal::Other;
    // 1205: the lock wait timed out; 1213: two desks deadlocked.
    static const QSet<int> locked{1205, 1213};
    // 2002, 2003: no server; 2006: gone away; 2013, 2055: lost during a query; 1053: shutting down;
    // 1927: connection killed; 4031: ended for idling.
    static const QSet<int> lost{2002, 2003, 2006, 2013, 2055, 1053, 1927, 4031};
    // 1290: the server runs --read-only; 1036: the table is read only.
    static const QSet<int> readOnly{1290, 1036};
    // 1021: the disk is full; 1114: the table is full.
    static const QSet<int> full{1021, 1114};
    // 1142, 1143: a command denied on a table or column; 1227: a privilege missing; 1044: the database denied.
    static const QSet<int> noRight{1142, 1143, 1227, 1044};
    if (noRight.contains(code))
        return Refusal::NoRight;
    if (locked.contains(code))
        return Refusal::Locked;
    if (lost.contains(code))
        return Refusal::ConnectionLost;
    if (readOnly.contains(code))
        return Refusal::ReadOnly;
    if (full.contains(code))
        return Refusal::DiskFull;
    return Refusal::Other;
}

bool MariaDbDialect::isDuplicateKey(const QSqlError& error) const {
    // 1062: a duplicate entry; 1586: the same, naming the key.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("1062") || code == QLatin1String("1586");
}

namespace {

// A lock name is the server's, not the database's: the database's name is part of it. A digest keeps
// it short, whatever the database is called.
const QString lockName = QStringLiteral("SHA1(CONCAT('kfz-nutzung ', ?, ' ', DATABASE()))");

} // namespace

// MariaDB commits each CREATE at once, so a transaction cannot hold other desks back from making the
// tables: a named lock of the session does, which its end releases, also a connection's loss.
QList<BoundStatement> MariaDbDialect::lockStatements(const QString& name, std::chrono::milliseconds wait) const {
    return {{QStringLiteral("SELECT GET_LOCK(%1, ?)").arg(lockName),
             {name, std::max<qint64>(1, (wait.count() + 999) / 1000)}}};
}

QList<BoundStatement> MariaDbDialect::unlockStatements(const QString& name) const {
    return {{QStringLiteral("SELECT RELEASE_LOCK(%1)").arg(lockName), {name}}};
}

// `displayName` and `file` come quoted for the shell.
QString MariaDbDialect::backupHint(const QString& displayName, const QString& file) const {
    return QStringLiteral("Ein Fahrtenbuch auf einem MariaDB-Server sichert das Programm nicht selbst; das macht "
                          "mariadb-dump, auch während gearbeitet wird:\n"
                          "    mariadb-dump --single-transaction --result-file=%1 DATENBANK\n"
                          "(mit --host, --user und --socket wie in der Adresse %2)\n"
                          "Zurückspielen in eine leere Datenbank:\n"
                          "    mariadb DATENBANK < %1")
        .arg(file, displayName);
}

QStringList MariaDbDialect::analyzeStatements() const {
    return {QStringLiteral("ANALYZE TABLE %1").arg(logTableNames())};
}

QString MariaDbDialect::withoutSecrets(const QString& address) const {
    const UriParts parts = UriParts::split(address);
    // An address that cannot be taken apart may hold a password anywhere before an '@'.
    if (!parts.error.isEmpty())
        return address.contains(QLatin1Char('@'))
                   ? address.left(address.indexOf(QLatin1String("://")) + 3) + QStringLiteral("…")
                   : QString();
    return parts.holdsSecret() ? parts.withoutPassword() : QString();
}

QString MariaDbDialect::saferPasswordPlace() const {
    return QStringLiteral("in einer Optionsdatei von MariaDB: in ~/.my.cnf (Rechte 0600) in der Gruppe [client] als "
                          "Zeile password=KENNWORT.");
}

} // namespace records

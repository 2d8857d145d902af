/*
 * Opens one named Qt connection to a log and keeps what belongs to it: dialect, password mask,
 * server version and write statements. Opening picks the dialect from the location, connects, then
 * prepares the schema; the first failure is kept as the open error instead of being thrown. The
 * catalog functions read what the database holds and check its columns before anything is changed.
 * Writes begin, commit and roll back either through Qt or through the dialect's own statement.
 * Engine errors become German messages here, with engine text passed through the mask first.
 */
#include "records/store/Database.h"

#include "records/base/Schema.h"
#include "records/dialects/ConnectProblem.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>

namespace records {

namespace {

// Qt keeps connections in one registry for the whole process, where a second connection of the
// same name would replace the first. The atomic counter keeps names distinct across threads too,
// starting with kfz-1.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("kfz-%1").arg(++counter);
}

// Engines differ in how they fold the case of unquoted names; PostgreSQL, for one, reports them in
// lower case.
bool contains(const QStringList& tables, const QString& name) {
    return tables.contains(name, Qt::CaseInsensitive);
}

} // namespace

// The statements of a dialect that starts a write with a statement of its own, prepared once: Qt would
// compile them anew for every transaction.
struct Database::WriteStatements {
    QSqlQuery begin, commit, rollback;
};

// The value counts only if it parses as a number within the range: 3600 is taken, while 0, 3601,
// "5s" or an unset variable give 30 seconds.
std::chrono::milliseconds defaultAnswerWait() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KFZ_ANSWER_WAIT", &ok);
    return std::chrono::seconds(ok && seconds >= 1 && seconds <= 3600 ? seconds : 30);
}

Database::Database() = default;

Database Database::open(const QString& location, const OpenOptions& options) {
    Database db;
    db.m_options = options;
    db.m_connectionName = nextConnectionName();
    // Must be chosen before connect(), which asks the dialect for the driver and the connection's
    // settings.
    db.m_dialect = &dialectFor(location);
    db.m_openError = db.connect(location);
    if (!db.m_openError)
        db.m_openError = db.prepareSchema();
    // Only the connection is closed; its name stays, so release() still removes it from Qt's
    // registry, while isOpen() is false because of the error.
    if (db.m_openError)
        db.connection().close();
    return db;
}

QString Database::defaultLocation() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // SQLite creates a missing file but not a missing folder. An existing folder is left as it is.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("fahrten.sqlite"));
}

bool Database::isServerLocation(const QString& location) {
    return !dialectFor(location).isFile();
}

// The members first get their defaults, so the assignment finds an empty connection name and its
// release() has nothing to close.
Database::Database(Database&& other) noexcept {
    *this = std::move(other);
}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The connection held so far must go first: once its name is overwritten, nothing could
        // find it to close it.
        release();
        // Emptying the other's name hands over ownership; otherwise its destructor would close and
        // remove the connection now used here.
        m_connectionName = std::exchange(other.m_connectionName, QString());
        m_displayName = std::move(other.m_displayName);
        m_dialect = other.m_dialect;
        // A moved-from optional still holds a value, so the error is exchanged for nullopt rather
        // than just moved.
        m_openError = std::exchange(other.m_openError, std::nullopt);
        m_mask = std::move(other.m_mask);
        m_options = other.m_options;
        m_hasHistory = other.m_hasHistory;
        m_serverVersion = std::move(other.m_serverVersion);
        // The prepared statements belong to the connection taken over above and move with it.
        m_writeStatements = std::move(other.m_writeStatements);
    }
    return *this;
}

Database::~Database() {
    release();
}

// Safe to call repeatedly: the cleared name ends a second call early. The statements go first,
// because Qt requires that no query uses a connection when it is removed.
void Database::release() {
    m_writeStatements.reset();
    if (m_connectionName.isEmpty())
        return;
    // The false keeps Qt from opening a closed connection just to close it. The temporary handle
    // is gone by the end of this line, before removeDatabase() runs.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
    m_connectionName.clear();
}

// The returned handle shares the registered connection. With false, asking for it never reopens a
// connection that was closed or lost.
QSqlDatabase Database::connection() const {
    return QSqlDatabase::database(m_connectionName, false);
}

QString Database::dateAsText(const QString& column) const {
    return m_dialect->dateAsText(column);
}

QString Database::selectList(const TableSpec& table) const {
    QStringList names;
    for (const Column& column : table.columns) {
        // Where the dialect's expression differs from the plain name, it gets the column's name as
        // alias; otherwise the name stands alone. Callers can thus address the result by the same
        // name in both cases.
        const QString asText = column.type == ColumnType::DateTime ? dateAsText(column.name) : column.name;
        names << (asText == column.name ? column.name : QStringLiteral("%1 AS %2").arg(asText, column.name));
    }
    return names.join(QStringLiteral(", "));
}

MaybeError Database::connect(const QString& location) {
    QSqlDatabase db = QSqlDatabase::addDatabase(m_dialect->driverName(), m_connectionName);
    // The wait for an answer is raised to at least the lock wait: 30 s and 5 s give 30 s, but 30 s
    // and 60 s give 60 s. Otherwise the client could give up while the server still waits properly
    // for a lock.
    const Address address =
        m_dialect->configure(db, location, m_options.lockWait, std::max(m_options.answerWait, m_options.lockWait));
    // Name and mask are set before the first return, since every refusal below shows the name and
    // the engine's words pass through the mask.
    m_displayName = address.displayName;
    m_mask = address.mask;
    if (!address.refusal.isEmpty())
        return refusedOpen(m_displayName, address.refusal);
    if (m_options.readOnly) {
        if (m_dialect->isFile() && !QFileInfo::exists(location))
            return refusedOpen(m_displayName, QStringLiteral("Die Datei gibt es nicht. Ein Fahrtenbuch wird erst "
                                                             "angelegt, wenn das Programm hineinschreibt."));
        m_dialect->openReadOnly(db);
    }
    if (!db.open())
        return refusedOpen(m_displayName, withoutSecret(m_dialect->connectFailure(db, location)));
    // The server version is not yet known here, so on a first connection engineDetail() names the
    // engine by the dialect's general name.
    if (!m_dialect->startSession(db, m_options.lockWait))
        return refusedOpen(m_displayName,
                           QStringLiteral("Der Server nimmt die Einstellungen der Sitzung nicht an.\n(%1)")
                               .arg(engineDetail(db.lastError())));
    // tooOld is empty for an acceptable version; otherwise it holds the minimum version that the
    // message names.
    const ServerVersion version = m_dialect->serverVersion(db);
    m_serverVersion = version.name;
    if (!version.tooOld.isEmpty())
        return refusedOpen(m_displayName, QStringLiteral("Der Server ist %1; das Programm braucht mindestens %2. Bitte "
                                                         "lassen Sie den Server vom Verwalter aktualisieren.")
                                              .arg(version.name, version.tooOld));
    return std::nullopt;
}

StoreError Database::refusedOpen(const QString& where, const QString& reason) {
    return {StoreError::Kind::Open,
            QStringLiteral("Die Datenbank „%1“ kann nicht geöffnet werden.\n%2").arg(where, reason)};
}

// Where the dialect has one statement for everything, describe() fills in tables, columns and
// indexes. Otherwise only the table names are read, and described stays false, which makes
// checkColumns() probe each table.
MaybeError Database::readCatalog(Catalog* catalog) {
    QStringList names;
    for (const TableSpec* table : logTables())
        names << table->name;
    if (const QString statement = m_dialect->describeSchema(names); !statement.isEmpty())
        return describe(statement, catalog);
    QSqlQuery query(connection());
    if (!query.exec(m_dialect->listTables()))
        return refusedOpen(m_displayName, unreadableReason(query.lastError()));
    while (query.next())
        catalog->tables << query.value(0).toString();
    return std::nullopt;
}

MaybeError Database::describe(const QString& statement, Catalog* catalog) {
    QSqlQuery query(connection()); // not forward-only: an error after the first rows fails exec() itself
    if (!query.exec(statement)) {
        // A table another session holds locked is no unreadable database.
        StoreError engine = engineError(query.lastError(), QStringLiteral("Das Öffnen des Fahrtenbuchs"));
        // These two keep their kind, so callers can tell a passing obstacle from a database that
        // cannot be read.
        if (engine.kind == StoreError::Kind::Locked || engine.kind == StoreError::Kind::ConnectionLost)
            return engine;
        return refusedOpen(m_displayName, unreadableReason(query.lastError()));
    }
    // Set only after the statement succeeded: from here on, a name absent from the lists counts as
    // missing, not as unknown.
    catalog->described = true;
    catalog->indexesKnown = true;
    // Each row is a kind, a table and, for columns and indexes, a name. Column lists are keyed by
    // the table name in lower case, just as checkColumns() looks them up. Rows of another kind are
    // passed over.
    while (query.next()) {
        const QString kind = query.value(0).toString().toLower();
        const QString table = query.value(1).toString();
        if (kind == QLatin1String("table"))
            catalog->tables << table;
        else if (kind == QLatin1String("column"))
            catalog->columns[table.toLower()] << query.value(2).toString();
        else if (kind == QLatin1String("index"))
            catalog->indexes << query.value(2).toString();
    }
    return std::nullopt;
}

// Every table of ours the database has, with every column, before anything in it is created or changed.
MaybeError Database::checkColumns(const Catalog& catalog) {
    for (const TableSpec* table : logTables()) {
        if (!contains(catalog.tables, table->name))
            continue; // the history, which a log from before it lacks
        if (!catalog.described) {
            if (auto error = probeColumns(*table))
                return error;
            continue;
        }
        const QStringList present = catalog.columns.value(table->name.toLower());
        // All missing columns of a table are gathered, so that one message names them together.
        QStringList missing;
        for (const QString& column : table->allColumns()) {
            if (!contains(present, column))
                missing << column;
        }
        if (!missing.isEmpty())
            return refusedOpen(m_displayName, QStringLiteral("Der Tabelle %1 fehlen Spalten dieses Programms:\n%2")
                                                  .arg(table->name, missing.join(QStringLiteral(", "))));
    }
    return std::nullopt;
}

MaybeError Database::probeColumns(const TableSpec& table) {
    QSqlQuery probe(connection());
    // The condition is never true, so no row is read, yet the engine must resolve every column
    // name and fails if one is unknown.
    if (probe.exec(QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0")
                       .arg(table.allColumns().join(QStringLiteral(", ")), table.name)))
        return std::nullopt;
    // A table another session holds locked is no table without columns.
    StoreError engine = engineError(probe.lastError(), QStringLiteral("Das Öffnen des Fahrtenbuchs"));
    if (engine.kind == StoreError::Kind::Locked || engine.kind == StoreError::Kind::ConnectionLost)
        return engine;
    return refusedOpen(m_displayName, QStringLiteral("Der Tabelle %1 fehlen Spalten dieses Programms:\n%2")
                                          .arg(table.name, probe.lastError().text()));
}

// Prepared at the first write and kept until reconnect() or release(). Callers come here only when
// the dialect has a begin statement of its own.
Database::WriteStatements& Database::writeStatements() {
    if (!m_writeStatements) {
        const auto prepared = [this](const QString& sql) {
            QSqlQuery query(connection());
            query.prepare(sql);
            return query;
        };
        m_writeStatements.reset(new WriteStatements{prepared(m_dialect->beginWrite()),
                                                    prepared(QStringLiteral("COMMIT")),
                                                    prepared(QStringLiteral("ROLLBACK"))});
    }
    return *m_writeStatements;
}

// Nullopt means success. An empty begin statement selects Qt's own transaction; commitWrite() and
// rollbackWrite() test the same condition, so a transaction ends by the route on which it began.
std::optional<QSqlError> Database::beginWrite() {
    if (m_dialect->beginWrite().isEmpty()) {
        QSqlDatabase db = connection();
        return db.transaction() ? std::nullopt : std::optional(db.lastError());
    }
    QSqlQuery& begin = writeStatements().begin;
    return begin.exec() ? std::nullopt : std::optional(begin.lastError());
}

// An error does not prove that nothing was kept: if the connection breaks during the commit, the
// server may have completed it before its answer was lost.
std::optional<QSqlError> Database::commitWrite() {
    if (m_dialect->beginWrite().isEmpty()) {
        QSqlDatabase db = connection();
        return db.commit() ? std::nullopt : std::optional(db.lastError());
    }
    QSqlQuery& commit = writeStatements().commit;
    return commit.exec() ? std::nullopt : std::optional(commit.lastError());
}

void Database::rollbackWrite() {
    if (m_dialect->beginWrite().isEmpty())
        connection().rollback();
    else
        writeStatements().rollback.exec();
}

// Only a lock and a lost connection get a kind of their own; the other refusals stay Engine and
// differ in wording alone. The passing flag is asked of the dialect separately from that
// classification.
StoreError Database::engineError(const QSqlError& error, const QString& action) const {
    StoreError result{StoreError::Kind::Engine, {}};
    QString reason;
    const Refusal refusal = m_dialect->classify(error, connection());
    result.passing = m_dialect->isPassingConflict(error);
    switch (refusal) {
    case Refusal::Locked:
        result.kind = StoreError::Kind::Locked;
        reason = QStringLiteral("Der Datensatz ist gerade von einem anderen Benutzer oder Programm gesperrt. "
                                "Bitte versuchen Sie es gleich noch einmal.");
        break;
    case Refusal::ReadOnly:
        reason = QStringLiteral("Die Datenbank ist schreibgeschützt.");
        break;
    case Refusal::DiskFull:
        reason = QStringLiteral("Der Datenträger ist voll.");
        break;
    case Refusal::ConnectionLost:
        result.kind = StoreError::Kind::ConnectionLost;
        reason = QStringLiteral("Die Verbindung zur Datenbank %1 ist unterbrochen.").arg(m_displayName);
        break;
    case Refusal::NoRight:
        reason = noRightReason(action);
        break;
    case Refusal::Other:
        reason = QStringLiteral("Die Datenbank hat den Vorgang abgelehnt.");
        break;
    }
    result.message = QStringLiteral("%1 ist nicht möglich.\n%2").arg(action, reason);
    // A file's engine words its refusal in English; where the sentence above names the cause, it is enough.
    if (!m_dialect->isFile() || refusal == Refusal::Other)
        result.message += QStringLiteral("\n\n(%1)").arg(engineDetail(error));
    return result;
}

QString Database::noRightReason(const QString& action) const {
    // The wording depends on how the action text starts: "Das Öffnen des Fahrtenbuchs" counts as
    // reading, and anything without one of these two beginnings as changing. Rewording an action
    // at its caller can therefore alter this message.
    const bool reading =
        action.startsWith(QLatin1String("Das Lesen")) || action.startsWith(QLatin1String("Das Öffnen"));
    return QStringLiteral("Sie dürfen das Fahrtenbuch auf diesem Server nicht %1: dem Datenbankbenutzer fehlt das "
                          "Recht dazu. Der Verwalter der Datenbank kann es ihm geben (GRANT).")
        .arg(reading ? QStringLiteral("lesen") : QStringLiteral("ändern"));
}

// Why the first look into the database failed. A server's refusal is named with its version.
QString Database::unreadableReason(const QSqlError& error) const {
    if (m_dialect->isFile())
        return withoutSecret(m_dialect->unreadable(error, connection()));
    return QStringLiteral("Die Datenbank hat den Vorgang abgelehnt.\n(%1)").arg(engineDetail(error));
}

// The engine's own words, in one line, named with the server's version: "PostgreSQL 15.6 meldet: …".
QString Database::engineDetail(const QSqlError& error) const {
    // The database's own text is preferred; the error's general text stands in when that is empty.
    // The mask is applied last, over the words already shortened.
    const QString words =
        withoutSecret(engineWords(error.databaseText().isEmpty() ? error.text() : error.databaseText()));
    const QString engine = m_serverVersion.isEmpty() ? m_dialect->engineName() : m_serverVersion;
    return m_dialect->isFile() ? words : QStringLiteral("%1 meldet: %2").arg(engine, words);
}

QString Database::withoutSecret(QString text) const {
    return m_mask.apply(std::move(text));
}

// The old session's prepared statements are dropped before closing and made anew at the next
// write. The connection keeps its name, so connection() goes on finding it. Session settings end
// with the old session, hence startSession() again; if it fails, the result is false although the
// connection opened.
bool Database::reconnect() {
    m_writeStatements.reset();
    QSqlDatabase db = connection();
    db.close();
    return db.open() && m_dialect->startSession(db, m_options.lockWait);
}

} // namespace records

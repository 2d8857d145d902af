#include "records/dialects/SqliteDialect.h"

#include "records/dialects/SqliteRows.h"
#include "records/dialects/SqliteSeal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

namespace records {

namespace {

// Why SQLite refused, in German from its result code; SQLite's own words follow only where the German
// sentence does not name the cause. `fallback` when the code says nothing more.
QString reason(const QSqlError& error, const QString& fallback) {
    const QString text = error.text().trimmed();
    // The primary result code is the low byte of an extended one.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    QString german;
    switch (code) {
    case 8: // SQLITE_READONLY
        return QStringLiteral("Die Datenbank ist schreibgeschützt.");
    case 13: // SQLITE_FULL
        return QStringLiteral("Der Datenträger ist voll.");
    case 26: // SQLITE_NOTADB
        return QStringLiteral("Die Datei ist keine SQLite-Datenbank.");
    case 11: // SQLITE_CORRUPT
        return QStringLiteral("Die Datenbank ist beschädigt.");
    case 23: // SQLITE_AUTH
    case 3:  // SQLITE_PERM
        return QStringLiteral("Der Zugriff ist nicht erlaubt.");
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("Die Datenbank ist gerade von einem anderen Programm gesperrt.");
    case 14: // SQLITE_CANTOPEN
        german = QStringLiteral("Die Datei kann nicht geöffnet oder angelegt werden; vielleicht fehlen die Rechte "
                                "im Ordner.");
        break;
    case 10: // SQLITE_IOERR: which read or write failed helps an administrator
        german = QStringLiteral("Der Datenträger meldet einen Lese- oder Schreibfehler.");
        break;
    default:
        german = fallback;
    }
    return text.isEmpty() ? german : QStringLiteral("%1\n(%2)").arg(german, text);
}

// The first folder on the way to `path` that this user may not enter, or an empty text.
QString closedFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    QString each;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        each += QLatin1Char('/') + part;
        const QFileInfo info(each);
        if (info.isDir() && !info.isExecutable())
            return each;
    }
    return {};
}

} // namespace

bool SqliteDialect::handles(const QString& /*location*/) const {
    return true;
}

QString SqliteDialect::driverName() const {
    return QStringLiteral("QSQLITE");
}

// A file on this machine answers at once; what a write waits for is the lock of another program.
Address SqliteDialect::configure(QSqlDatabase& db, const QString& path, std::chrono::milliseconds lockWait,
                                 std::chrono::milliseconds /*answerWait*/) const {
    Address address{QDir::toNativeSeparators(path), {}, {}};
    const QFileInfo file(path);
    if (const QString closed = closedFolder(path); !closed.isEmpty())
        address.refusal =
            QStringLiteral("Zugriff auf den Ordner „%1“ ist nicht erlaubt.").arg(QDir::toNativeSeparators(closed));
    else if (file.isDir())
        address.refusal = QStringLiteral("Der Pfad ist ein Ordner, keine Datei.");
    else if (file.exists() && !file.isReadable())
        address.refusal = QStringLiteral("Die Datei darf nicht gelesen werden.");
    else if (!file.exists() && !file.dir().exists())
        address.refusal =
            QStringLiteral("Der Ordner „%1“ existiert nicht.").arg(QDir::toNativeSeparators(file.absolutePath()));
    db.setDatabaseName(path);
    // Another desk may hold the write lock for a moment; wait for it rather than fail at once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(lockWait.count()));
    return address;
}

// A driver on a SQLite library of its own gets no functions: the store then seals the entries itself.
bool SqliteDialect::startSession(QSqlDatabase& db, std::chrono::milliseconds /*lockWait*/) const {
    if (sqlite3* handle = SqliteRows::handleOf(db))
        return SqliteSeal::registerOn(handle);
    return true;
}

QString SqliteDialect::connectFailure(const QSqlDatabase& db, const QString& /*location*/) const {
    return reason(db.lastError(), QStringLiteral("SQLite lehnt das Öffnen ab."));
}

void SqliteDialect::openReadOnly(QSqlDatabase& db) const {
    db.setConnectOptions(db.connectOptions() + QStringLiteral(";QSQLITE_OPEN_READONLY"));
}

namespace {

// The file's header says it is in WAL mode (its read and write versions are 2).
bool isWalFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.at(18) == 2 && header.at(19) == 2;
}

} // namespace

QString SqliteDialect::unreadable(const QSqlError& error, const QSqlDatabase& db) const {
    if (!db.connectOptions().contains(QLatin1String("QSQLITE_OPEN_READONLY")) || !isWalFile(db.databaseName()))
        return reason(error, QStringLiteral("Die Datenbank hat den Vorgang abgelehnt."));
    // SQLite reads a log in WAL mode only with its -wal and -shm files beside it, or where it may create
    // them; a read-only user in a folder he may not write has neither.
    const QFileInfo file(db.databaseName());
    return QStringLiteral("Das Fahrtenbuch darf hier nur gelesen werden und ist im WAL-Modus gespeichert. Dann "
                          "braucht SQLite neben der Datei die Dateien „%1-wal“ und „%1-shm“ oder das Recht, sie im "
                          "Ordner „%2“ anzulegen.\nBitte lassen Sie sich Schreibrecht auf diesen Ordner geben, "
                          "oder lassen Sie den Besitzer der Datei einmal „sqlite3 %1 'PRAGMA journal_mode=DELETE'“ "
                          "ausführen; danach kann sie auch ohne Schreibrecht gelesen werden.")
        .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()));
}

void SqliteDialect::afterSchema(QSqlDatabase& db) const {
    // Several programs on one machine may share the file: readers never wait for a writer.
    QSqlQuery(QStringLiteral("PRAGMA journal_mode = WAL"), db);
    // A pass along an index reads the table's pages out of order; 2 MB of page cache (the default)
    // would read most of them from the file again.
    QSqlQuery(QStringLiteral("PRAGMA cache_size = -65536"), db);
}

QString SqliteDialect::listTables() const {
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') "
                          "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
}

QString SqliteDialect::listIndexes() const {
    return QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'");
}

QString SqliteDialect::keyDefinition(const QString& name) const {
    return name + QStringLiteral(" INTEGER PRIMARY KEY");
}

QString SqliteDialect::columnType(ColumnType type) const {
    switch (type) {
    case ColumnType::Text:
    case ColumnType::DateTime: // "YYYY-MM-DD HH:MM:SS", which sorts as it reads
        return QStringLiteral("TEXT");
    case ColumnType::Number:
        return QStringLiteral("REAL");
    }
    return {};
}

QString SqliteDialect::keyType() const {
    return QStringLiteral("INTEGER");
}

QString SqliteDialect::value(ColumnType /*type*/, const QString& placeholder) const {
    return placeholder;
}

QString SqliteDialect::dateAsText(const QString& column) const {
    return column; // stored as text already
}

// Another program may have stored a date without seconds, with a "T" or alone: compared in the canonical
// form too. datetime() without modifiers changes no zone.
QString SqliteDialect::comparableDate(const QString& column) const {
    return QStringLiteral("COALESCE(datetime(%1), %1)").arg(column);
}

QString SqliteDialect::nullSafeEquals() const {
    return QStringLiteral("IS");
}

// SQLite would give a new record the id of the last one deleted, whose history still stands under that
// id and could then never be restored; the engine takes the next id above both tables instead.
QString SqliteDialect::newKey(const TableSpec& table, const TableSpec& history) const {
    return QStringLiteral("(SELECT COALESCE(MAX(m), 0) + 1 FROM (SELECT MAX(%1) AS m FROM %2 UNION ALL "
                          "SELECT MAX(%3) FROM %4))")
        .arg(table.key, table.name, history.owner, history.name);
}

QString SqliteDialect::sealText(const QString& expression, SealValue value) const {
    if (!SqliteSeal::available())
        return {};
    return value == SealValue::Number ? QStringLiteral("kfz_zahl(%1)").arg(expression) : expression;
}

QString SqliteDialect::sealOf(const QStringList& texts, const QString& previous) const {
    if (!SqliteSeal::available())
        return {};
    return QStringLiteral("kfz_siegel(%1)")
        .arg((QStringList{previous.isEmpty() ? QStringLiteral("NULL") : previous} << texts).join(QStringLiteral(", ")));
}

QString SqliteDialect::lockRow() const {
    return {}; // a writer holds the whole file
}

// SQLite starts a plain BEGIN as a reader and cannot wait for the lock when the first write comes: the
// busy timeout would not help. BEGIN IMMEDIATE takes the write lock at once, waiting for it if need be.
QString SqliteDialect::beginWrite() const {
    return QStringLiteral("BEGIN IMMEDIATE");
}

// A read transaction holds the state of its first read until it ends, in WAL mode without blocking a writer.
QStringList SqliteDialect::beginSnapshot() const {
    return {QStringLiteral("BEGIN DEFERRED")};
}

Refusal SqliteDialect::classify(const QSqlError& error, const QSqlDatabase& /*db*/) const {
    const QString text = error.text();
    const QString native = error.nativeErrorCode();
    // SQLITE_BUSY and SQLITE_LOCKED
    if (native == QLatin1String("5") || native == QLatin1String("6") || text.contains(QLatin1String("locked")))
        return Refusal::Locked;
    if (text.contains(QLatin1String("readonly")))
        return Refusal::ReadOnly;
    if (text.contains(QLatin1String("full")))
        return Refusal::DiskFull;
    return Refusal::Other;
}

// 2067: a UNIQUE constraint, 1555: a PRIMARY KEY, both extended codes of SQLITE_CONSTRAINT (19).
bool SqliteDialect::isDuplicateKey(const QSqlError& error) const {
    const int code = error.nativeErrorCode().toInt();
    return code == 2067 || code == 1555 || ((code & 0xff) == 19 && error.text().contains(QLatin1String("UNIQUE")));
}

// The transaction that makes the tables starts with BEGIN IMMEDIATE, which waits for the write lock as
// long as the busy timeout says.
void SqliteDialect::setWriteWait(QSqlDatabase& db, std::chrono::milliseconds wait) const {
    QSqlQuery(QStringLiteral("PRAGMA busy_timeout = %1").arg(wait.count()), db);
}

// VACUUM INTO reads the log in one read transaction: a snapshot, whatever other desks commit meanwhile.
QString SqliteDialect::backupStatement() const {
    return QStringLiteral("VACUUM INTO :file");
}

QString SqliteDialect::backupHint(const QString& /*displayName*/, const QString& /*file*/) const {
    return {};
}

QStringList SqliteDialect::analyzeStatements() const {
    return {QStringLiteral("ANALYZE")};
}

// The journal of a rollback, the write-ahead log and its shared memory lie beside the file.
QStringList SqliteDialect::files(const QString& databaseName) const {
    return {databaseName, databaseName + QStringLiteral("-journal"), databaseName + QStringLiteral("-wal"),
            databaseName + QStringLiteral("-shm")};
}

} // namespace records

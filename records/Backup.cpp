/*
 * Copies an open log into one file that takes its final name only after a check. copyTo() asks the
 * dialect for a copy statement, and without one it returns a hint built from the log's display
 * name and the path. Otherwise it tests the target path, lets the engine fill a temporary file
 * beside it, and passes that file to verify(), which opens it on a second connection and counts
 * the records. A copy that passes is renamed to the requested path. Failures come back as a
 * StoreError, and the temporary file goes away with its object.
 */
#include "records/Backup.h"

#include "records/Schema.h"
#include "records/SystemError.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <atomic>
#include <cstdio>

namespace records::Backup {

namespace {

// Subject of the "ist nicht möglich" sentence, in refused() as well as in engineError().
const QString action = QStringLiteral("Die Sicherung");

StoreError refused(const QString& reason) {
    return {StoreError::Kind::Engine, QStringLiteral("%1 ist nicht möglich.\n%2").arg(action, reason)};
}

// Closes the quotes, adds an escaped quote and opens them again, as a POSIX shell needs: a'b
// becomes 'a'\''b'.
QString quotedForShell(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

StoreError serverHint(const Database& db, const QString& path) {
    return {StoreError::Kind::Engine,
            db.dialect().backupHint(quotedForShell(db.displayName()), quotedForShell(QDir::toNativeSeparators(path)))};
}

// The copy opened on its own connection: it must pass the integrity check and hold the log's table.
std::variant<Copied, StoreError> verify(const QString& path) {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("kfz-backup-check-%1").arg(++counter);
    // Starts as a refusal, so a failed open() returns this text without a branch of its own.
    std::variant<Copied, StoreError> result = refused(QStringLiteral("Die Kopie lässt sich nicht öffnen."));
    {
        // The inner block ends the lives of the connection handle and both queries before
        // removeDatabase(), which must not be called while any are left.
        QSqlDatabase copy = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        copy.setDatabaseName(path);
        copy.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (copy.open()) {
            QSqlQuery check(copy);
            QStringList problems;
            if (check.exec(QStringLiteral("PRAGMA integrity_check"))) {
                // A sound file yields the single row "ok". Comparing with exactly that list also
                // rejects an empty result and the error text of a failed check.
                while (check.next())
                    problems << check.value(0).toString();
            } else {
                problems << check.lastError().text();
            }
            QSqlQuery count(copy);
            if (problems != QStringList{QStringLiteral("ok")})
                result = refused(QStringLiteral("Die Kopie hat die Prüfung nicht bestanden:\n") +
                                 problems.mid(0, 5).join(QLatin1Char('\n')));
            else if (!count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(usageTable().name)) || !count.next())
                result = refused(QStringLiteral("Der Kopie fehlt die Tabelle %1.").arg(usageTable().name));
            else
                result = Copied{count.value(0).toLongLong()};
        }
        copy.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// canonicalFilePath() resolves links and relative parts, but is empty for a missing file. Without
// the exists() tests two missing files would count as the same.
bool isSameFile(const QString& a, const QString& b) {
    const QFileInfo first(a), second(b);
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

} // namespace

std::variant<Copied, StoreError> copyTo(Database& db, const QString& path) {
    const QString copy = db.dialect().backupStatement();
    if (copy.isEmpty())
        return serverHint(db, path);
    const QFileInfo target(path);
    const QString source = db.connection().databaseName();
    if (target.isDir())
        return refused(QStringLiteral("„%1“ ist ein Ordner.").arg(QDir::toNativeSeparators(path)));
    if (!target.dir().exists())
        return refused(
            QStringLiteral("Der Ordner „%1“ existiert nicht.").arg(QDir::toNativeSeparators(target.absolutePath())));
    // The final rename replaces whatever stands at the path, which here would be the open log.
    if (isSameFile(source, path))
        return refused(QStringLiteral("Die Sicherung kann nicht das Fahrtenbuch selbst überschreiben."));

    // Written next to its place and moved there only once checked, so an older copy stays until the new
    // one is known to be good.
    QTemporaryFile partial(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX.partial")));
    if (!partial.open())
        return refused(QStringLiteral("Im Ordner „%1“ kann nicht geschrieben werden: %2")
                           .arg(QDir::toNativeSeparators(target.absolutePath()), SystemError::fileReason(partial)));
    // Closing keeps the file and its name, so the engine can write to it by name.
    partial.close();

    QSqlQuery vacuum(db.connection());
    vacuum.prepare(copy);
    vacuum.bindValue(QStringLiteral(":file"), partial.fileName());
    if (!vacuum.exec())
        return db.engineError(vacuum.lastError(), action);
    vacuum.finish();

    auto checked = verify(partial.fileName());
    if (std::holds_alternative<StoreError>(checked))
        return checked;
    // QTemporaryFile creates its file for the owner alone, so the copy takes over the log's
    // permissions.
    if (const QFileInfo original(source); original.exists())
        QFile::setPermissions(partial.fileName(), original.permissions());
    // QFile::rename() refuses an existing target, while POSIX rename() replaces it in one step.
    if (std::rename(QFile::encodeName(partial.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return refused(QStringLiteral("Die geprüfte Kopie kann nicht nach „%1“ gelegt werden.")
                           .arg(QDir::toNativeSeparators(path)));
    // Switched off only after the move, so that every earlier return still removes the partial
    // file.
    partial.setAutoRemove(false);
    return checked;
}

} // namespace records::Backup

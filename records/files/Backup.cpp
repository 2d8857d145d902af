/*
 * Makes a checked snapshot of a log kept in a file and renames it into place. copyTo() drives it:
 * it resolves the target, clears copies left behind, lets the engine write to the name a Partial
 * holds, has verify() open the result on a second connection, then syncs, renames and syncs the
 * folder. Partial owns the temporary file until placed() is called, so a return before that takes
 * the unfinished copy away. An engine without a backup statement leaves this path at once with a
 * hint.
 */
#include "records/files/Backup.h"

#include "records/base/Schema.h"
#include "records/base/SystemError.h"
#include "records/files/FileTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace records::Backup {

namespace {

const QString action = QStringLiteral("Die Sicherung");

StoreError refused(const QString& reason) {
    return {StoreError::Kind::Engine, QStringLiteral("%1 ist nicht möglich.\n%2").arg(action, reason)};
}

// Inside single quotes a shell gives no other character a meaning, so only the quote needs work:
// it closes the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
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
[[nodiscard]] std::variant<Copied, StoreError> verify(const Dialect& dialect, const QString& path) {
    // Qt keeps connections by name for the whole process and replaces one whose name is used
    // again; the counter keeps two checks apart, also across threads.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("kfz-backup-check-%1").arg(++counter);
    std::variant<Copied, StoreError> result = refused(QStringLiteral("Die Kopie lässt sich nicht öffnen."));
    {
        QSqlDatabase copy = QSqlDatabase::addDatabase(dialect.driverName(), name);
        copy.setDatabaseName(path);
        copy.setConnectOptions(dialect.readOnlyOptions());
        if (copy.open()) {
            QSqlQuery check(copy);
            QStringList problems;
            // Passes only when the rows are exactly one "ok": no row, a second row or the error
            // text of a failed statement counts as a problem.
            if (check.exec(dialect.integrityCheck())) {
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
    // Qt wants no handle or query left on a connection when it is removed; the block above has
    // ended both.
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The copy while it is made: "NAME.XXXXXX.partial" beside its place, with the journal SQLite gives it. Both
// go on every way out; a copy left by a killed backup is removed by the next one. A lock on the file tells
// a copy being made from one left behind.
class Partial {
public:
    // In the target's own folder, because rename() works only within one file system.
    explicit Partial(const QFileInfo& place)
        : m_file(place.absoluteDir().filePath(place.fileName() + QStringLiteral(".XXXXXX.partial"))) {
        // Locked before it has a name, where the file system allows that, so no other backup takes it for
        // one left behind.
        m_open = m_file.open() && ::flock(m_file.handle(), LOCK_EX | LOCK_NB) == 0;
        if (m_open)
            m_name = m_file.fileName();
    }
    // This body runs before m_file goes, so the journal is removed while the lock is still held.
    // The name is empty when the file could not be opened or locked.
    ~Partial() {
        if (!m_name.isEmpty())
            QFile::remove(m_name + QStringLiteral("-journal"));
    }
    bool isOpen() const { return m_open; }
    QTemporaryFile& file() { return m_file; }
    const QString& name() const { return m_name; }
    void placed() { m_file.setAutoRemove(false); }

    static void removeLeftOvers(const QFileInfo& place) {
        const QDir folder = place.absoluteDir();
        const QRegularExpression own(
            QStringLiteral("^%1\\.[^/]{6}\\.partial(-journal)?$").arg(QRegularExpression::escape(place.fileName())));
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!own.match(name).hasMatch())
                continue;
            // The lock lies on the copy, not on its journal, so a journal's name loses the eight
            // characters of "-journal" before the test.
            const QString partial = folder.filePath(name.endsWith(QLatin1String("-journal")) ? name.chopped(8) : name);
            if (isLeftOver(partial)) {
                QFile::remove(partial);
                QFile::remove(partial + QStringLiteral("-journal"));
            }
        }
    }

private:
    // A flock() lock goes when its holder's process ends, however it ends, so a lock that can be
    // had means nobody is making this copy. A missing copy (ENOENT) counts as left over too, which
    // clears a journal standing alone. When opening fails otherwise, as for a link, the file is
    // kept.
    static bool isLeftOver(const QString& partial) {
        const int descriptor = ::open(QFile::encodeName(partial).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor < 0)
            return errno == ENOENT;
        const bool unlocked = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
        ::close(descriptor);
        return unlocked;
    }

    QTemporaryFile m_file;
    QString m_name;
    bool m_open = false;
};

StoreError cannotWrite(const FileTarget& target, int errorNumber) {
    return refused(target.failure(SystemError::reason(errorNumber)));
}

} // namespace

std::variant<Copied, StoreError> copyTo(Database& db, const QString& path) {
    const QString copy = db.dialect().backupStatement();
    if (copy.isEmpty())
        return serverHint(db, path);
    auto resolved = FileTarget::resolve(path, FileTarget::Accepts::FilesOnly, logFiles(db));
    if (const auto* refusal = std::get_if<StoreError>(&resolved))
        return refused(refusal->message);
    const FileTarget& target = std::get<FileTarget>(resolved);
    // With links followed, the rename below replaces the file a link points to and leaves the link
    // itself.
    const QFileInfo place(target.resolved());
    Partial::removeLeftOvers(place);

    // Written next to its place and moved there only once checked, so an older copy stays until the new
    // one is known to be good.
    Partial partial(place);
    if (!partial.isOpen())
        return refused(
            QStringLiteral("Im Ordner „%1“ kann nicht geschrieben werden: %2")
                .arg(QDir::toNativeSeparators(place.absolutePath()), SystemError::fileReason(partial.file())));

    QSqlQuery vacuum(db.connection());
    vacuum.prepare(copy);
    vacuum.bindValue(QStringLiteral(":file"), partial.name());
    if (!vacuum.exec())
        return db.engineError(vacuum.lastError(), QStringLiteral("Die Sicherung nach „%1“").arg(target.shown()));
    vacuum.finish();

    auto checked = verify(db.dialect(), partial.name());
    if (std::holds_alternative<StoreError>(checked))
        return checked;
    // A temporary file is created for its owner alone; the copy takes the log's permissions before
    // it appears under its final name.
    if (const QFileInfo original(db.connection().databaseName()); original.exists())
        QFile::setPermissions(partial.name(), original.permissions());
    // Synced before the rename, or a crash could leave the final name on data that never reached
    // the disk.
    if (::fsync(partial.file().handle()) != 0)
        return cannotWrite(target, errno);
    // std::rename() replaces an older copy in one step, where QFile::rename() refuses an existing
    // target.
    if (std::rename(QFile::encodeName(partial.name()).constData(), QFile::encodeName(place.filePath()).constData()) !=
        0)
        return refused(QStringLiteral("Die geprüfte Kopie kann nicht nach „%1“ gelegt werden: %2")
                           .arg(target.shown(), SystemError::reason(errno)));
    // From here the copy stays, even when the folder's sync fails and an error is returned.
    partial.placed();
    if (const int failed = syncFolder(place.absolutePath()))
        return cannotWrite(target, failed);
    return checked;
}

} // namespace records::Backup

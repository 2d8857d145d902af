/*
 * Finds out where a path really leads and whether the program may write there, before anything is
 * opened for writing. FileTarget::resolve() follows the links with resolvedPath(), refuses the
 * files it is given as the log's own, then sorts what stat() finds into a file, a stream or a
 * refusal. logFiles() supplies the list for that comparison. syncFolder() serves the other end of
 * the job, after a rename.
 */
#include "records/files/FileTarget.h"

#include "records/base/SystemError.h"
#include "records/store/Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace records {

namespace {

StoreError refusedTarget(const QString& message) {
    return StoreError{StoreError::Kind::File, message};
}

// "a.db" gives ".", "/a.db" gives "/" and "/x/a.db" gives "/x"; without its own case the root
// would come out empty.
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// realpath() fails for a file that does not exist yet, so std::nullopt is an ordinary answer and
// sends resolvedPath() on to read the link itself.
std::optional<QByteArray> realPath(const QByteArray& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer))
        return std::nullopt;
    return QByteArray(buffer);
}

// Where the link at `path` points, read from its folder; std::nullopt when `path` is no link.
std::optional<QByteArray> linkTarget(const QByteArray& path) {
    struct stat link;
    if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return std::nullopt;
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    // readlink() adds no final zero and cuts a long target without an error, so a full buffer is
    // taken as cut.
    const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return target.startsWith('/') ? target : folderOf(path) + '/' + target;
}

bool sameFile(const QString& a, const QString& b) {
    struct stat first, second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The path comparison also covers a journal that does not exist at the moment; device and inode
// catch a hard link under another name.
bool isLogFile(const QString& resolved, const QStringList& logFiles) {
    for (const QString& file : logFiles) {
        if (resolvedPath(file) == resolved || sameFile(file, resolved))
            return true;
    }
    return false;
}

} // namespace

// Links are taken one at a time only where realpath() fails. If "/x/link" points to "new.db",
// which does not exist, the first round makes current "/x/new.db", the second finds neither a real
// path nor a link, and the folder "/x" is resolved alone and gets the name back.
QString resolvedPath(const QString& path) {
    QByteArray current = QFile::encodeName(path.isEmpty() ? QStringLiteral(".") : path);
    // A link may point at a file that does not exist yet; the kernel gives up after 40 links as well.
    for (int links = 0; links < 40; ++links) {
        if (const auto real = realPath(current))
            return QFile::decodeName(*real);
        const auto target = linkTarget(current);
        if (!target)
            break;
        current = *target;
    }
    const qsizetype slash = current.lastIndexOf('/');
    const QByteArray name = current.mid(slash + 1);
    if (const auto folder = realPath(folderOf(current)))
        return QFile::decodeName(folder->endsWith('/') ? *folder + name : *folder + '/' + name);
    // The folder cannot be resolved either, so "." and ".." are worked out in the text alone.
    return QDir::cleanPath(QFileInfo(QFile::decodeName(current)).absoluteFilePath());
}

std::variant<FileTarget, StoreError> FileTarget::resolve(const QString& path, Accepts accepts,
                                                         const QStringList& logFiles) {
    FileTarget target;
    target.m_path = path;
    // Under the other two settings "-" is an ordinary file name. For standard output m_resolved
    // stays empty.
    if (path == QLatin1String("-") && accepts == Accepts::StandardOutput) {
        target.m_kind = Kind::StandardOutput;
        return target;
    }
    target.m_resolved = resolvedPath(path);
    const QString shown = target.shown();
    if (isLogFile(target.m_resolved, logFiles))
        return refusedTarget(
            QStringLiteral("„%1“ gehört zum Fahrtenbuch selbst und wird nicht überschrieben.").arg(shown));
    // QFileInfo may change errno, so the refusal below names ENOENT itself. Other failures of
    // stat() pass here as a file and are left for the writing to meet.
    struct stat found;
    if (::stat(QFile::encodeName(target.m_resolved).constData(), &found) != 0) {
        // Nothing there yet: a new file, if its folder exists.
        if (errno == ENOENT && !QFileInfo(QFileInfo(target.m_resolved).absolutePath()).isDir())
            return refusedTarget(target.failure(SystemError::reason(ENOENT)));
        return target;
    }
    if (S_ISREG(found.st_mode))
        return target;
    if (S_ISDIR(found.st_mode))
        return refusedTarget(QStringLiteral("„%1“ ist ein Ordner.").arg(shown));
    if (S_ISBLK(found.st_mode))
        return refusedTarget(
            QStringLiteral("„%1“ ist ein Datenträger (ein Blockgerät); darauf wird nichts geschrieben.").arg(shown));
    if (S_ISSOCK(found.st_mode))
        return refusedTarget(QStringLiteral("„%1“ ist ein Socket, keine Datei.").arg(shown));
    // Only a character device or a pipe gets this far; a rename would put a file in its place.
    if (accepts == Accepts::FilesOnly)
        return refusedTarget(
            QStringLiteral("„%1“ ist keine gewöhnliche Datei, sondern ein Gerät oder eine Pipe; geschrieben wird "
                           "nur in eine Datei.")
                .arg(shown));
    target.m_kind = Kind::Stream;
    return target;
}

QString FileTarget::shown() const {
    return m_kind == Kind::StandardOutput ? QStringLiteral("die Standardausgabe") : QDir::toNativeSeparators(m_path);
}

QString FileTarget::failure(const QString& reason) const {
    if (m_kind == Kind::StandardOutput)
        return QStringLiteral("Die Standardausgabe kann nicht geschrieben werden: %1").arg(reason);
    return QStringLiteral("Die Datei „%1“ kann nicht geschrieben werden: %2").arg(shown(), reason);
}

QStringList logFiles(const Database& db) {
    // An empty first list means a server and must stay empty, since resolving its database name
    // would invent a local path. For a log opened through a link, the names beside the link and
    // beside its target are both listed.
    const QString name = db.connection().databaseName();
    QStringList files = db.dialect().files(name);
    // The engine may name its journals after the file a link points to.
    if (!files.isEmpty())
        files += db.dialect().files(resolvedPath(name));
    files.removeDuplicates();
    return files;
}

int syncFolder(const QString& folder) {
    // A rename changes the folder, which the file's own fsync() need not cover. The result is
    // stored before close() can change errno.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    // EINVAL: a file system that keeps no folder to sync.
    const int synced = ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
    ::close(descriptor);
    return synced;
}

} // namespace records

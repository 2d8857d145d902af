#pragma once

#include "records/store/StoreError.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace records {

class Database;

// Where a file the program writes goes, looked at before anything is written: the path with its links
// followed, what stands there now, and whether it is one of the log's own files.
class FileTarget {
public:
    enum class Kind {
        File,           // a regular file, or nothing yet: written beside it and renamed into place once whole
        Stream,         // a character device or a named pipe: written in place, as a shell redirection would
        StandardOutput, // "-"
    };
    enum class Accepts {
        FilesOnly,     // a copy that must be a file of its own (backup, a PDF that is written with seeks)
        Streams,       // a listing that may go to a device or a pipe too
        StandardOutput // as Streams, and "-" for standard output
    };

    // Refused (kind File) when nothing may be written there: a folder, a socket, a block device, a folder
    // that does not exist, or one of `logFiles`, compared by path with every link and ".." resolved and by
    // device and inode.
    [[nodiscard]] static std::variant<FileTarget, StoreError> resolve(const QString& path, Accepts accepts,
                                                                      const QStringList& logFiles = {});

    Kind kind() const { return m_kind; }
    // As the user gave it, for messages.
    const QString& path() const { return m_path; }
    // With its links followed: where the rename puts a file.
    const QString& resolved() const { return m_resolved; }
    // The path for messages: "die Standardausgabe" for "-".
    QString shown() const;
    // "Die Datei „…“ kann nicht geschrieben werden: <reason>"
    QString failure(const QString& reason) const;

private:
    FileTarget() = default;
    Kind m_kind = Kind::File;
    QString m_path, m_resolved;
};

// The files the engine keeps the open log in, with its journals; empty for a log on a server.
QStringList logFiles(const Database& db);

// `path` with every link and ".." resolved, also where the file itself does not exist yet.
QString resolvedPath(const QString& path);

// The folder's entries made durable: after a rename, before the file is reported as written. The errno
// value when that fails, or 0.
int syncFolder(const QString& folder);

} // namespace records

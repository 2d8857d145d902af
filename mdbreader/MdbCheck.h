#pragma once

#include <QString>

#include <variant>

namespace records {

// Why an Access file or one of its tables cannot be read. The message is German and names the file,
// table, column or record at fault.
struct MdbError {
    enum class Kind {
        Unreadable,    // missing, a folder, a pipe or device, no permission
        NotAccess,     // not a Jet database at all
        Unsupported,   // an Access 2007 or later file
        Password,      // protected by a database password
        Encrypted,     // encoded in a way that cannot be read
        Damaged,       // cut short, pages or rows that cannot be read, rows missing
        TooLarge,      // sound as far as read, but more than the reader's memory limit allows
        NoTables,      // a valid file without any tables
        MissingTable,  //
        MissingColumn, //
        ColumnType,    // a column whose type does not fit the log's column
        Value,         // a stored value that cannot be converted
    };

    Kind kind;
    QString message;
};

QString mdbQuoted(const QString& text); // „text“

// The message for a damaged file: "Die Datei „…“ ist beschädigt: <what>".
MdbError mdbDamaged(const QString& shownFile, const QString& what);

// What the header page of a Jet 3 or Jet 4 file tells, read without libmdb.
struct MdbFileFacts {
    int version = 0; // as libmdb numbers it: MDB_VER_JET3 (0) or MDB_VER_JET4 (1)
    int pageSize = 0;
    qint64 pages = 0;
    bool encoded = false;
};

// The checks made before libmdb sees a file: a regular file (a pipe, device or folder is refused at
// once, never waited on), a Jet header of a version we read, no database password, a size of whole
// pages. Reads the first page only.
std::variant<MdbFileFacts, MdbError> checkAccessFile(const QString& path, const QString& shownFile);

} // namespace records

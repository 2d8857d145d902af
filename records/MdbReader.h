#pragma once

#include "records/Schema.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <variant>

namespace records {

// Why an Access file or one of its tables cannot be read. The message is German and names the file,
// table, column or record at fault.
struct MdbError {
    enum class Kind {
        Unreadable,    // missing, a folder, no permission, cut short
        NotAccess,     // not a Jet database at all
        Unsupported,   // an Access 2007 or later file
        Password,      // protected by a database password
        Encrypted,     // encoded in a way that cannot be read
        NoTables,      // a valid file without any tables
        MissingTable,  //
        MissingColumn, //
        ColumnType,    // a column whose type does not fit the log's column
        Value,         // a stored value that cannot be converted
    };

    Kind kind;
    QString message;
};

// Reads tables of a Jet 3 (Access 97) or Jet 4 (Access 2000 to 2003) file through libmdb. Values are
// converted from what is stored, not from libmdb's texts: dates from the stored day count into
// "YYYY-MM-DD HH:MM:SS" whatever the year, numbers as doubles whatever the process locale, Text and
// Memo in full as QString. NULL stays apart from the empty text. One table is open at a time.
class MdbReader {
public:
    explicit MdbReader(const QString& path);
    ~MdbReader();
    MdbReader(const MdbReader&) = delete;
    MdbReader& operator=(const MdbReader&) = delete;

    // Set when the file cannot be read at all.
    const std::optional<MdbError>& error() const { return m_error; }
    QString formatName() const; // "Jet 3 (Access 97)", "Jet 4 (Access 2000–2003)"
    // The user tables, in the order of the file's catalog.
    QStringList tableNames() const;

    // Opens `table` and picks `columns` from it, matching names case-insensitively; closes the table
    // open before. Refuses a missing table or column and a column of a type that does not fit.
    std::optional<MdbError> openTable(const QString& table, const QList<Column>& columns);
    // The number of rows the table's definition records.
    qint64 rowCount() const;
    // The next row of the open table, one value per picked column: QString for Text, double for
    // Number, QString "YYYY-MM-DD HH:MM:SS" for DateTime, QVariant() for NULL. False at the end.
    std::variant<bool, MdbError> next(QVariantList& values);

private:
    struct File;
    struct OpenTable;

    std::optional<MdbError> check(const QString& path);

    QString m_displayName;
    std::unique_ptr<File> m_file;
    std::unique_ptr<OpenTable> m_table;
    std::optional<MdbError> m_error;
};

// The text of a stored Jet date (days since 1899-12-30, the fraction the time of that day counted
// forwards even before 1899), rounded to the second; std::nullopt outside the years 100 to 9999.
std::optional<QString> jetDateText(double days);

} // namespace records

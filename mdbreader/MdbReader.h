#pragma once

#include "mdbreader/MdbFile.h"
#include "records/base/Schema.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <variant>

namespace records {

// Reads tables of a Jet 3 (Access 97) or Jet 4 (Access 2000 to 2003) file through libmdb, in this
// process: the importer runs it in a child process of its own (see ReaderProcess). Rows are found page
// by page from the table's usage map, deleted rows are passed over and rows Access moved to another page
// are followed there; a table reads as complete only when every page could be read and the rows found
// are as many as its definition records. One table is open at a time.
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
    // Number, QString "YYYY-MM-DD HH:MM:SS" for DateTime, QVariant() for NULL. False at the end. A value
    // that cannot be converted is an error of kind Value, after which the rest stays readable; any
    // other error ends the table.
    std::variant<bool, MdbError> next(QVariantList& values);

    class Scan;

private:
    struct OpenTable;

    std::optional<MdbError> readCatalog();

    QString m_displayName;
    std::unique_ptr<MdbFile> m_file;
    std::unique_ptr<OpenTable> m_table;
    std::optional<MdbError> m_error;
};

} // namespace records

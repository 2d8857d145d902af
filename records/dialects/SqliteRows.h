#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace records {

// A statement read through SQLite's own interface on the handle of Qt's SQLite connection: a long listing
// reads each value it needs straight from the engine's row, where Qt's driver would convert every column of
// every row to UTF-16 and keep it. The values it gives have the types Qt's driver gives them, so code that
// reads a log through either shows the same. Not for servers: handleOf() says whether the connection is one.
class SqliteRows {
public:
    // The SQLite handle under `connection`; nullptr for a connection to a server.
    static sqlite3* handleOf(const QSqlDatabase& connection);

    SqliteRows(sqlite3* handle, const QString& statement);
    ~SqliteRows();
    SqliteRows(const SqliteRows&) = delete;
    SqliteRows& operator=(const SqliteRows&) = delete;

    // Binds a named placeholder (":edit"); false when the statement has none of that name.
    bool bind(const char* placeholder, const QString& value);
    bool bind(const char* placeholder, qint64 value);

    // The next row; false at the end and on a failure, which error() then tells.
    bool next();
    // The failure of preparing, binding or stepping; invalid when there was none.
    const QSqlError& error() const { return m_error; }

    qint64 integer(int column) const;
    bool isNull(int column) const;
    // The column as the engine keeps it, for a reader that takes its bytes as they are.
    enum class Storage { Integer, Real, Text, Blob, Null };
    Storage storage(int column) const;
    double real(int column) const;
    // A text column's UTF-8 bytes as stored, valid until the next row.
    QByteArrayView bytes(int column) const;
    // Whether a column holds exactly these UTF-8 bytes.
    bool holds(int column, QByteArrayView text) const;
    // The column as Qt's driver gives it: a number as qint64 or double, a text as QString, NULL as a null
    // QString.
    QVariant value(int column) const;
    // Sets `value` to the column's, leaving it as it is when it already holds the same: the listing reads
    // the same names and registrations again and again.
    void read(int column, QVariant& value) const;
    // The same for a column read as text; NULL as a null QString.
    void readText(int column, QString& text) const;

private:
    QString text(int column) const;
    bool holdsText(int column, const QString& text) const;
    void fail(int code, const QString& what);

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
    QSqlError m_error;
};

} // namespace records

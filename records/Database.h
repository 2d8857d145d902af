#pragma once

#include "records/Schema.h"
#include "records/StoreError.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace records {

class Transaction;

struct OpenOptions {
    // How long a write waits for another program's lock before it is refused.
    std::chrono::milliseconds lockWait{5000};
};

// One named connection to a log: a SQLite file or a PostgreSQL database. Opening creates the tables in a
// new or empty database and refuses, without touching it, a database that holds other tables.
class Database {
public:
    enum class Engine { SQLite, PostgreSQL };

    // A file path, or a libpq URI "postgresql://[user[:password]@]host[:port]/dbname[?options]".
    static Database open(const QString& location, const OpenOptions& options = {});
    // fahrten.sqlite in the user's data folder, which is created when missing.
    static QString defaultLocation();
    static bool isServerLocation(const QString& location);

    Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool isOpen() const { return !m_connectionName.isEmpty() && !m_openError; }
    const MaybeError& openError() const { return m_openError; }
    Engine engine() const { return m_engine; }
    QSqlDatabase connection() const;
    // The location as messages may show it: never with a password.
    const QString& displayName() const { return m_displayName; }

    // A date column as SQL that reads it as text, "YYYY-MM-DD HH:MM:SS", in every engine: no driver then
    // turns a stored clock time into a time of the local zone, which may not have it.
    QString dateAsText(const QString& column) const;
    // The table's columns for a SELECT, dates read as text and named as their column.
    QString selectList(const TableSpec& table) const;

    // SQL for "a equals b, NULL equal to NULL" in this engine.
    QString nullSafeEquals() const;
    // Turns an engine error into a message for the user, naming what was being done.
    StoreError engineError(const QSqlError& error, const QString& action) const;

    // The server went away: true when the connection could be opened again.
    bool reconnect();

private:
    friend class Transaction;
    struct WriteStatements;

    // Only through Transaction.
    [[nodiscard]] std::optional<QSqlError> beginWrite();
    [[nodiscard]] std::optional<QSqlError> commitWrite();
    void rollbackWrite();
    WriteStatements& writeStatements();

    MaybeError openSqlite(const QString& path);
    MaybeError openPostgres(const QString& uri);
    MaybeError prepareSchema();
    MaybeError runInTransaction(const QStringList& statements);
    void addMissingIndexes();
    void release();
    bool isConnectionLost(const QSqlError& error) const;
    bool limitLockWaits();
    QString withoutSecret(QString text) const;

    QString m_connectionName;
    QString m_displayName;
    Engine m_engine = Engine::SQLite;
    MaybeError m_openError;
    QString m_secret; // a password from the location, kept only to open the connection again
    OpenOptions m_options;
    std::unique_ptr<WriteStatements> m_writeStatements;
};

} // namespace records

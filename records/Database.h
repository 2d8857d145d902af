#pragma once

#include "records/Dialect.h"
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
    // Only reads: the log is opened read-only, must exist, and nothing in it is created or changed.
    bool readOnly = false;
};

// One named connection to a log: a SQLite file, or a database on a PostgreSQL or MariaDB server. Opening
// creates the tables in a new or empty database and refuses, without touching it, a database that holds
// other tables.
class Database {
public:
    // A file path, a libpq URI "postgresql://[user[:password]@]host[:port]/dbname[?options]", or
    // "mariadb://[user[:password]@]host[:port]/dbname[?socket=path]".
    static Database open(const QString& location, const OpenOptions& options = {});
    // fahrten.sqlite in the user's data folder, which is created when missing.
    static QString defaultLocation();
    // True for the address of a database on a server, false for a file path.
    static bool isServerLocation(const QString& location);

    Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool isOpen() const { return !m_connectionName.isEmpty() && !m_openError; }
    const MaybeError& openError() const { return m_openError; }
    // False for a log from before the change history, opened read-only: it is read as one without history.
    bool hasHistory() const { return m_hasHistory; }
    // What differs between the engines, for building statements.
    const Dialect& dialect() const { return *m_dialect; }
    QSqlDatabase connection() const;
    // The location as messages may show it: never with a password.
    const QString& displayName() const { return m_displayName; }

    // A date column as SQL that reads it as text, "YYYY-MM-DD HH:MM:SS", in every engine: no driver then
    // turns a stored clock time into a time of the local zone, which may not have it.
    QString dateAsText(const QString& column) const;
    // The table's columns for a SELECT, dates read as text and named as their column.
    QString selectList(const TableSpec& table) const;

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

    struct Catalog;

    MaybeError connect(const QString& location);
    MaybeError prepareSchema();
    MaybeError readCatalog(Catalog* catalog);
    MaybeError describe(const QString& statement, Catalog* catalog);
    MaybeError checkColumns(const Catalog& catalog);
    MaybeError probeColumns(const TableSpec& table);
    MaybeError runInTransaction(const QStringList& statements);
    void addMissingIndexes(const Catalog& catalog);
    void release();
    QString withoutSecret(QString text) const;

    QString m_connectionName;
    QString m_displayName;
    const Dialect* m_dialect = &Dialect::forLocation(QString());
    MaybeError m_openError;
    PasswordMask m_mask; // the location's passwords, which no message may show
    OpenOptions m_options;
    bool m_hasHistory = true;
    std::unique_ptr<WriteStatements> m_writeStatements;
};

} // namespace records

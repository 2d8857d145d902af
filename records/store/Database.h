#pragma once

#include "records/base/Schema.h"
#include "records/dialects/Dialects.h"
#include "records/store/StoreError.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace records {

class SerialLock;
class Transaction;

// How far opening has come in adding the tables and indexes a log from an earlier version of the
// program lacks: step `done` of `steps` begins (`done` == `steps`: all is done); `what` names it in German.
struct UpgradeStep {
    int done = 0;
    int steps = 0;
    QString what;
};

// 30 s, or the whole seconds (1 to 3600) that the environment's KFZ_ANSWER_WAIT gives.
std::chrono::milliseconds defaultAnswerWait();

struct OpenOptions {
    // How long a write waits for another program's lock before it is refused.
    std::chrono::milliseconds lockWait{5000};
    // How long opening waits, beyond the lock wait, for another program that makes or changes the
    // log's tables: adding the indexes to a log of a million records takes seconds.
    std::chrono::milliseconds schemaWait{60000};
    // Only reads: the log is opened read-only, must exist, and nothing in it is created or changed.
    bool readOnly = false;
    // Told each step when opening adds tables or indexes to a log that already has its records.
    std::function<void(const UpgradeStep&)> onUpgrade = {};
    // How long the program waits for a server's answer to a statement or a commit, beyond which it says
    // what it knows instead of waiting on: 30 s, or the seconds in KFZ_ANSWER_WAIT. Never below lockWait.
    std::chrono::milliseconds answerWait = defaultAnswerWait();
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
    [[nodiscard]] const MaybeError& openError() const { return m_openError; }
    // False for a log from before the change history, opened read-only: it is read as one without history.
    bool hasHistory() const { return m_hasHistory; }
    // False for a log from before the seal of its history, opened read-only: its entries have no seals.
    bool hasSeal() const { return m_hasSeal; }
    // What differs between the engines, for building statements.
    const Dialect& dialect() const { return *m_dialect; }
    QSqlDatabase connection() const;
    // How long a write waits for another program's lock.
    std::chrono::milliseconds lockWait() const { return m_options.lockWait; }
    // The location as messages may show it: never with a password.
    const QString& displayName() const { return m_displayName; }
    // "PostgreSQL 15.6", "MariaDB 10.11.6"; empty for a file.
    const QString& serverVersion() const { return m_serverVersion; }

    // A date column as SQL that reads it as text, "YYYY-MM-DD HH:MM:SS", in every engine: no driver then
    // turns a stored clock time into a time of the local zone, which may not have it.
    QString dateAsText(const QString& column) const;
    // The table's columns for a SELECT, dates read as text and named as their column.
    QString selectList(const TableSpec& table) const;

    // An index of this version of the program that the log lacks, with the statement that makes it.
    struct MissingIndex {
        QString name;
        QString statement;
    };
    // The indexes the log lacks, which make reading a long log slow: a log some other program made, or
    // one this program only ever read. Empty when the engine cannot list them.
    QList<MissingIndex> missingIndexes();
    // Has the engine gather what it knows of the tables' contents anew, so that it plans reads well.
    [[nodiscard]] MaybeError analyze();

    // Turns an engine error into a message for the user, naming what was being done.
    [[nodiscard]] StoreError engineError(const QSqlError& error, const QString& action) const;

    std::chrono::milliseconds answerWait() const { return m_options.answerWait; }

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

    // What the database holds, read before anything in it is created or changed.
    struct Catalog {
        QStringList tables;
        // Known only where the dialect tells all in one statement (Dialect::describeSchema): each table's
        // columns by its name in lower case.
        bool described = false;
        QHash<QString, QStringList> columns;
        bool indexesKnown = false; // with describeSchema, or once listIndexes has been read
        QStringList indexes;
        // The history's later columns it lacks, and whether the chain of seals stands (its head's row).
        QStringList laterMissing;
        bool chained = false;
    };
    struct SchemaStep;

    [[nodiscard]] static StoreError refusedOpen(const QString& where, const QString& reason);
    [[nodiscard]] MaybeError connect(const QString& location);
    [[nodiscard]] MaybeError readCatalog(Catalog* catalog);
    [[nodiscard]] MaybeError describe(const QString& statement, Catalog* catalog);
    [[nodiscard]] MaybeError checkColumns(const Catalog& catalog);
    [[nodiscard]] MaybeError probeColumns(const TableSpec& table);
    // In SchemaUpgrade.cpp: creating and upgrading the tables.
    [[nodiscard]] MaybeError prepareSchema();
    [[nodiscard]] MaybeError readIndexes(Catalog* catalog);
    void readChain(Catalog* catalog);
    bool hasColumn(const Catalog& catalog, const TableSpec& table, const QString& column);
    QList<SchemaStep> missingSteps(const Catalog& catalog);
    [[nodiscard]] MaybeError makeSchema(Catalog* catalog);
    [[nodiscard]] MaybeError lockedMakeSchema(Catalog* catalog, SerialLock& serial);
    [[nodiscard]] MaybeError sealHistory(bool afterSchemaChanges);
    [[nodiscard]] StoreError schemaBusy() const;
    void release();
    QString withoutSecret(QString text) const;
    QString engineDetail(const QSqlError& error) const;
    QString unreadableReason(const QSqlError& error) const;
    QString noRightReason(const QString& action) const;

    QString m_connectionName;
    QString m_displayName;
    const Dialect* m_dialect = &dialectFor(QString());
    MaybeError m_openError;
    PasswordMask m_mask; // the location's passwords, which no message may show
    OpenOptions m_options;
    bool m_hasHistory = true;
    bool m_hasSeal = true;
    QString m_serverVersion; // "PostgreSQL 15.6", as every server error names it; empty for a file
    std::unique_ptr<WriteStatements> m_writeStatements;
};

} // namespace records

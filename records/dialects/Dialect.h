#pragma once

#include "records/base/Schema.h"
#include "records/dialects/ConnectProblem.h"
#include "records/dialects/PasswordMask.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace records {

// Where a log lives, as one engine reads the location given.
struct Address {
    QString displayName; // as messages may show it: never with a password
    PasswordMask mask;   // the passwords in the location, which no message may show
    QString refusal;     // German, when the location cannot be used
};

// A change of one record with its history entry, for a dialect that sends it as one statement: the pieces
// the store builds from the table definitions. The record's key column is `id`, bound as :id.
struct RecordChange {
    QString table;
    QString columns;     // the table's columns, "a, b, c"
    QString shown;       // the key and the columns as a read of the record returns them
    QString history;     // "INSERT … SELECT … FROM %1": the entry for the row of %1; empty where none is kept
    QString assignments; // an edit's "a = :v0, …"
    QString checks;      // an edit's conditions on the columns as they stand: "a IS NOT DISTINCT FROM :o0 AND …"
    QString insert;      // a new record's "INSERT INTO table …" without a RETURNING
    bool sealed = false; // the entry is sealed to the history's chain (sealOf()), which it advances
};

// What a field of the history's seal (records::Seal) is, for its text form in SQL.
enum class SealValue { Key, Text, Number, Date, DateAsText };

// Held around a request that may go unanswered: the engine's way to stop waiting for it after a while.
class AnswerWatch {
public:
    virtual ~AnswerWatch() = default;
};

// A statement with its values, bound in order.
struct BoundStatement {
    QString sql;
    QVariantList values;
};

// What the store makes of an engine's refusal. NoRight: the user lacks the right (a GRANT) for it.
enum class Refusal { Locked, ReadOnly, DiskFull, ConnectionLost, NoRight, Other };

// The server's version as messages name it, and whether the program works with it.
struct ServerVersion {
    QString name;   // "PostgreSQL 15.6"; empty where it could not be read
    QString tooOld; // the oldest version supported, "PostgreSQL 13", when the server is older
};

// Everything that differs between the engines a log can live on: how to connect, the column types, the
// casts a bound text needs, how new records get their ids, how a write transaction starts, and what an
// engine's error codes mean. Every statement of the store is built from the table definitions with these
// pieces; nothing else in the store knows which engine it speaks to.
class Dialect {
public:
    virtual ~Dialect() = default;

    // Whether this engine can build `index`, and the statement that does:
    // "CREATE INDEX IF NOT EXISTS name ON table (a, b)".
    bool builds(const IndexSpec& index) const;
    QString createIndex(const IndexSpec& index) const;

    // True when this dialect's engine runs on a server and `location` is an address of one.
    virtual bool handles(const QString& location) const = 0;
    // True where the log is a file of its own, which opening creates when it is missing.
    virtual bool isFile() const { return false; }
    virtual QString driverName() const = 0;
    // Sets up a connection that is not yet open. `lockWait` is how long a write may wait for a lock;
    // `answerWait`, longer, how long any statement or commit may go unanswered before the program stops
    // waiting for it.
    virtual Address configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds lockWait,
                              std::chrono::milliseconds answerWait) const = 0;
    // Why the connection to `location` did not open, for the user.
    virtual QString connectFailure(const QSqlDatabase& db, const QString& location) const {
        Q_UNUSED(location);
        return db.lastError().text();
    }
    // The engine's name in messages: "PostgreSQL".
    virtual QString engineName() const = 0;
    // Where the engine's client looks for a password, in German; empty for a file.
    virtual QString passwordPlaces() const { return {}; }
    // Asks the open connection which server version it speaks to.
    virtual ServerVersion serverVersion(QSqlDatabase& /*db*/) const { return {}; }
    // Runs after every opening of the connection, also after a reconnect: lock waits, isolation.
    [[nodiscard]] virtual bool startSession(QSqlDatabase& db, std::chrono::milliseconds lockWait) const = 0;
    // Makes a connection that is not yet open one that can only read.
    virtual void openReadOnly(QSqlDatabase& /*db*/) const {}
    // Why the first look at a connected database failed, for the user.
    virtual QString unreadable(const QSqlError& error, const QSqlDatabase& /*db*/) const { return error.text(); }
    // Run once the log's tables stand.
    virtual void afterSchema(QSqlDatabase& /*db*/) const {}

    // The names of the tables and views of the database connected to, and of its indexes; asked only
    // where describeSchema() is empty.
    virtual QString listTables() const { return {}; }
    virtual QString listIndexes() const { return {}; }
    // Where one statement can tell it all: the tables and views, their columns and the indexes as rows
    // (kind, table, name), kind being 'table', 'column' or 'index', in any letter case; the statement reads
    // each of `tables` (the program's own names) as a read does, waiting for a lock against readers as
    // a read would. Empty where the store lists tables, tries each table's columns and lists indexes in
    // statements of their own.
    virtual QString describeSchema(const QStringList& /*tables*/) const { return {}; }
    // A column as an index names it.
    virtual QString indexedColumn(const Column& column) const { return column.name; }
    // Whether an index may have an expression as a key.
    virtual bool indexesExpressions() const { return true; }
    // The key column `name` of a table: an integer the engine fills in when none is given.
    virtual QString keyDefinition(const QString& name) const = 0;
    virtual QString columnType(ColumnType type) const = 0;
    // An integer column wide enough for a key.
    virtual QString keyType() const = 0;
    // Appended to CREATE TABLE: storage engine, character set.
    virtual QString tableOptions() const { return {}; }

    // A bound value in SQL, with the cast the engine needs to store or compare a text as `type`.
    virtual QString value(ColumnType type, const QString& placeholder) const = 0;
    // A date column read as text, "YYYY-MM-DD HH:MM:SS": no driver then turns a stored clock time into a
    // time of the local zone.
    virtual QString dateAsText(const QString& column) const = 0;
    // A date column as a comparison with a bound date needs it.
    virtual QString comparableDate(const QString& column) const { return column; }
    // "a equals b, NULL equal to NULL".
    virtual QString nullSafeEquals() const = 0;

    // What a new record of `table` takes as its id: an expression above every id that `table` and
    // `history` hold, or empty where the engine's own key never hands out an id twice.
    virtual QString newKey(const TableSpec& /*table*/, const TableSpec& /*history*/) const { return {}; }
    // The statement that hands out the key of a new record of `table` before it is inserted, where the
    // engine's own key does that (a sequence, which never hands out a key twice), or empty.
    virtual QString keyAhead(const TableSpec& /*table*/) const { return {}; }
    // Appended to an INSERT so that insertedKey() can read the new id.
    virtual QString returningKey() const { return QStringLiteral(" RETURNING id"); }
    // The id of the record the executed INSERT stored.
    virtual std::optional<qint64> insertedKey(QSqlQuery& query) const;
    // The VALUES part of an INSERT that gives no column.
    virtual QString defaultValues() const { return QStringLiteral("DEFAULT VALUES"); }
    // Appended to a SELECT of a row that is about to change, so that no one else changes it first;
    // empty where a writer holds the whole database.
    virtual QString lockRow() const { return QStringLiteral(" FOR UPDATE"); }
    // The database user as SQL, or empty where the program names the user (the login name).
    virtual QString currentUser() const { return {}; }

    // True where a statement without bound values is better sent as it stands each time than prepared:
    // where preparing is a round trip of its own and the engine plans such a read at once.
    virtual bool preparesOnlyWithValues() const { return false; }

    // A change of one record as one statement, where the engine runs such a statement as a transaction of
    // its own that locks the record, writes the history entry and makes the change, all or nothing: no
    // BEGIN, no COMMIT, no read afterwards. Empty where the store sends the change as a transaction of
    // statements. An edit answers one row: the record as shown() (all NULL when nothing was changed), then
    // the number of records with the id (0: gone). A new record answers the record as shown(). A
    // deletion answers the number of records deleted.
    virtual bool sendsChangeAsOne() const { return false; } // true where the three below are not empty
    virtual QString checkedEdit(const RecordChange& /*change*/) const { return {}; }
    virtual QString loggedInsert(const RecordChange& /*change*/) const { return {}; }
    virtual QString loggedDeletion(const RecordChange& /*change*/) const { return {}; }
    // Where the engine seals an entry in SQL (those statements, or on SQLite the INSERT of the entry): the
    // text form of `expression` in the seal, and the SHA-256 of the encoding of `texts` (SQL texts, NULL for
    // NULL) followed, where `previous` is given, by that seal (SQL of 64 hex digits) as raw bytes, as 64 hex
    // digits. Empty where the store seals.
    virtual QString sealText(const QString& /*expression*/, SealValue /*value*/) const { return {}; }
    virtual QString sealOf(const QStringList& /*texts*/, const QString& /*previous*/) const { return {}; }
    // True when a connection lost with `error` is known not to have stored the statement it answered:
    // the server ended the session between statements, or by aborting the one that ran.
    virtual bool lostBeforeCommit(const QSqlError& /*error*/) const { return false; }

    // True where a commit that was answered only after the answer wait had its wait for a synchronous
    // standby cancelled (statement_timeout): it is kept on this server, but the standby has not
    // confirmed it.
    virtual bool cancelsStandbyWait() const { return false; }
    // Watches the request about to be sent on `db` (a commit, a change that is its own commit) for as
    // long as the answer lives: after `wait` it is no longer waited for. None where the connection's
    // own limits do that (MariaDB's read timeout) or nothing can hold an answer (SQLite).
    virtual std::unique_ptr<AnswerWatch> watch(const QSqlDatabase& /*db*/, std::chrono::milliseconds /*wait*/) const {
        return nullptr;
    }

    // The statement that starts a write transaction, or empty for the driver's own transaction().
    virtual QString beginWrite() const { return {}; }
    // The statements that start a transaction which only reads and sees one state of the log throughout,
    // whatever other desks commit meanwhile: a check that reads the log in several passes. ROLLBACK ends it.
    virtual QStringList beginSnapshot() const = 0;
    // True where a column keeps a bound text, number or NULL just as it was bound, so that a value written
    // reads back the same without a read: no conversion to the column's type, no rounding.
    virtual bool storesValuesAsBound() const { return false; }
    // True where a change of a table's definition (CREATE, ALTER) commits the transaction it is made in.
    virtual bool commitsSchemaChanges() const { return false; }

    virtual Refusal classify(const QSqlError& error, const QSqlDatabase& db) const = 0;
    // True for a deadlock or a serialization failure: the engine rolled the transaction back, and the
    // same write tried again a moment later may go through.
    virtual bool isPassingConflict(const QSqlError& /*error*/) const { return false; }
    // True when `error` refuses a row because another row has the same value in a unique key.
    virtual bool isDuplicateKey(const QSqlError& error) const = 0;

    // Desks that open a log at the same moment make or change its tables one after the other, each in a
    // transaction of its own. Set before that transaction begins, and back to the lock wait after it:
    // how long the connection waits for a lock, where the start of a write transaction waits by a
    // setting of the connection.
    virtual void setWriteWait(QSqlDatabase& /*db*/, std::chrono::milliseconds /*wait*/) const {}
    // A lock of the program's own, named `name`, for the database connected to: taken in a write
    // transaction, it makes desks that do the same at the same moment do it one after the other. The
    // statements wait at most `wait`; the last answers 1 when the lock was granted.
    // Held until the transaction ends, or where it is the session's until the unlock statements run,
    // once the transaction has ended. None where a write transaction holds the whole database already.
    virtual QList<BoundStatement> lockStatements(const QString& /*name*/, std::chrono::milliseconds /*wait*/) const {
        return {};
    }
    virtual QList<BoundStatement> unlockStatements(const QString& /*name*/) const { return {}; }

    // Statements that have the engine gather its statistics of the log's tables anew.
    virtual QStringList analyzeStatements() const = 0;
    // The statement that writes a consistent copy of the log to the file bound as :file, or empty where
    // the engine's own tool does that; backupHint() then says how, in German.
    virtual QString backupStatement() const { return {}; }
    // How a copy written by backupStatement() is opened only to be read (connect options of driverName()),
    // and the statement whose rows say whether it is sound: the single row "ok".
    virtual QString readOnlyOptions() const { return {}; }
    virtual QString integrityCheck() const { return {}; }
    // A server address as it may stay visible in the program's command line, without its passwords
    // (an address that cannot be taken apart: only its scheme); empty when it holds none.
    virtual QString withoutSecrets(const QString& /*address*/) const { return {}; }
    // Where a password for this engine is kept safer than in an address, in German, ending the sentence
    // "sicherer steht es …".
    virtual QString saferPasswordPlace() const { return {}; }
    // The file of Qt's driver plugin in its plugin folder, where loading it early pays (a file's engine,
    // whose plugin the first frame waits for); empty where it does not.
    virtual QString driverPluginFile() const { return {}; }
    virtual QString backupHint(const QString& displayName, const QString& file) const = 0;
    // The files the engine keeps the log `databaseName` in, its journals with it; empty on a server.
    virtual QStringList files(const QString& /*databaseName*/) const { return {}; }
};

} // namespace records

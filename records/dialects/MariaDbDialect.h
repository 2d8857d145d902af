/*
 * Supplies the SQL fragments, connection settings and error readings for MariaDB and MySQL, as
 * overrides of Dialect. The class adds no data members and its overrides are const, so a call
 * works from its arguments: an address, a database handle, an error. Some methods return SQL as
 * text or as lists of statements, others work on the handle itself. connectProblem() and
 * describeVersion() are static and need neither an object nor an open connection.
 */
#pragma once

#include "records/dialects/Dialect.h"

namespace records {

// A log in a MariaDB (or MySQL) database on InnoDB, shared by several desks.
class MariaDbDialect : public Dialect {
public:
    // The oldest series still in the distributions in use, 10.6.
    static constexpr int oldestMajor = 10;
    // Counts only where the major number equals oldestMajor: 11.4 is newer than 10.6 although its
    // minor number is smaller.
    static constexpr int oldestMinor = 6;

    // Why the MariaDB client did not connect, from its error number.
    static ConnectProblem connectProblem(const QSqlError& error);
    // The version as VERSION() says it.
    static ServerVersion describeVersion(const QString& text);

    bool handles(const QString& location) const override;
    QString driverName() const override;
    QString engineName() const override { return QStringLiteral("MariaDB"); }
    QString passwordPlaces() const override;
    ServerVersion serverVersion(QSqlDatabase& db) const override;
    bool isPassingConflict(const QSqlError& error) const override;
    Address configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds lockWait,
                      std::chrono::milliseconds answerWait) const override;
    QString connectFailure(const QSqlDatabase& db, const QString& location) const override;
    bool startSession(QSqlDatabase& db, std::chrono::milliseconds lockWait) const override;

    QString listTables() const override;
    QString listIndexes() const override;
    QString indexedColumn(const Column& column) const override;
    bool indexesExpressions() const override { return false; }
    QString keyDefinition(const QString& name) const override;
    QString columnType(ColumnType type) const override;
    QString keyType() const override;
    QString tableOptions() const override;

    QString value(ColumnType type, const QString& placeholder) const override;
    QString nullSafeEquals() const override;
    QString dateAsText(const QString& column) const override;
    QString returningKey() const override;
    std::optional<qint64> insertedKey(QSqlQuery& query) const override;
    QString defaultValues() const override;
    QString currentUser() const override;
    // The server commits implicitly at CREATE, ALTER and DROP TABLE, so a rollback cannot take
    // back a schema made halfway.
    bool commitsSchemaChanges() const override { return true; }

    QStringList beginSnapshot() const override;

    Refusal classify(const QSqlError& error, const QSqlDatabase& db) const override;
    bool isDuplicateKey(const QSqlError& error) const override;
    QList<BoundStatement> lockStatements(const QString& name, std::chrono::milliseconds wait) const override;
    // A schema change ends the transaction here, so a lock tied to the transaction would not
    // outlast the first one; the release needs statements of its own.
    QList<BoundStatement> unlockStatements(const QString& name) const override;
    QStringList analyzeStatements() const override;
    QString withoutSecrets(const QString& address) const override;
    QString saferPasswordPlace() const override;
    QString backupHint(const QString& displayName, const QString& file) const override;
};

} // namespace records

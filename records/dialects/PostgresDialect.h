/*
 * Declares how the program talks to PostgreSQL, as one implementation of the Dialect interface.
 * The class adds no data members and its overrides are const, so what a call depends on comes in
 * through its arguments: a location, a database handle, an error or a change. Methods that take no
 * handle and return text or statements leave running them to the caller. The two static functions
 * work from a text alone, so they can be used without a dialect object or an open connection.
 */
#pragma once

#include "records/dialects/Dialect.h"

namespace records {

// A log in a PostgreSQL database, shared by several desks.
class PostgresDialect : public Dialect {
public:
    static constexpr int oldestSupported = 13; // the oldest major version its makers still support

    // Why libpq did not connect, from its words.
    static ConnectProblem connectProblem(const QString& text);
    // The version as the server's setting server_version says it.
    static ServerVersion describeVersion(const QString& text);

    bool handles(const QString& location) const override;
    QString driverName() const override;
    QString engineName() const override { return QStringLiteral("PostgreSQL"); }
    QString passwordPlaces() const override;
    ServerVersion serverVersion(QSqlDatabase& db) const override;
    Address configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds lockWait,
                      std::chrono::milliseconds answerWait) const override;
    QString connectFailure(const QSqlDatabase& db, const QString& location) const override;
    bool startSession(QSqlDatabase& db, std::chrono::milliseconds lockWait) const override;

    QString describeSchema(const QStringList& tables) const override;
    QString keyDefinition(const QString& name) const override;
    QString columnType(ColumnType type) const override;
    QString keyType() const override;
    QString keyAhead(const TableSpec& table) const override;

    QString value(ColumnType type, const QString& placeholder) const override;
    QString nullSafeEquals() const override;
    QString dateAsText(const QString& column) const override;
    QString currentUser() const override;
    // Answered with a constant, as are the other inline overrides: the reply depends neither on
    // the server's version nor on the state of a connection.
    bool preparesOnlyWithValues() const override { return true; }
    bool sendsChangeAsOne() const override { return true; }
    QString checkedEdit(const RecordChange& change) const override;
    QString loggedInsert(const RecordChange& change) const override;
    QString loggedDeletion(const RecordChange& change) const override;
    QString sealText(const QString& expression, SealValue value) const override;
    QString sealOf(const QStringList& texts, const QString& previous) const override;
    bool lostBeforeCommit(const QSqlError& error) const override;
    bool cancelsStandbyWait() const override { return true; }
    bool isPassingConflict(const QSqlError& error) const override;
    // The caller owns the returned watch and must keep it for as long as the guarded call runs;
    // dropping the result destroys it at once.
    std::unique_ptr<AnswerWatch> watch(const QSqlDatabase& db, std::chrono::milliseconds wait) const override;

    QStringList beginSnapshot() const override;

    // Gets the database handle besides the error, unlike the other error tests here, which have to
    // decide from the QSqlError alone.
    Refusal classify(const QSqlError& error, const QSqlDatabase& db) const override;
    bool isDuplicateKey(const QSqlError& error) const override;
    QList<BoundStatement> lockStatements(const QString& name, std::chrono::milliseconds wait) const override;
    QStringList analyzeStatements() const override;
    QString withoutSecrets(const QString& address) const override;
    QString saferPasswordPlace() const override;
    QString backupHint(const QString& displayName, const QString& file) const override;
};

} // namespace records

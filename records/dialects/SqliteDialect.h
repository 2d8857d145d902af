#pragma once

#include "records/dialects/Dialect.h"

namespace records {

// A log in a SQLite file, which several programs on one machine may share.
class SqliteDialect : public Dialect {
public:
    bool handles(const QString& location) const override;
    bool isFile() const override { return true; }
    QString driverName() const override;
    QString readOnlyOptions() const override { return QStringLiteral("QSQLITE_OPEN_READONLY"); }
    QString integrityCheck() const override { return QStringLiteral("PRAGMA integrity_check"); }
    QString driverPluginFile() const override { return QStringLiteral("libqsqlite.so"); }
    QString engineName() const override { return QStringLiteral("SQLite"); }
    Address configure(QSqlDatabase& db, const QString& location, std::chrono::milliseconds lockWait,
                      std::chrono::milliseconds answerWait) const override;
    bool startSession(QSqlDatabase& db, std::chrono::milliseconds lockWait) const override;
    QString connectFailure(const QSqlDatabase& db, const QString& location) const override;
    // Appends to the connect options, so it must come after configure(), which replaces them, and
    // before the connection is opened, when Qt reads them. unreadable() later looks for the same
    // option.
    void openReadOnly(QSqlDatabase& db) const override;
    QString unreadable(const QSqlError& error, const QSqlDatabase& db) const override;
    void afterSchema(QSqlDatabase& db) const override;

    QString listTables() const override;
    QString listIndexes() const override;
    QString keyDefinition(const QString& name) const override;
    QString columnType(ColumnType type) const override;
    QString keyType() const override;

    QString value(ColumnType type, const QString& placeholder) const override;
    QString nullSafeEquals() const override;
    QString dateAsText(const QString& column) const override;
    QString comparableDate(const QString& column) const override;
    // With 7 as the highest key in the table and 9 as the highest owner in the history, the
    // expression gives 10; with both empty it gives 1.
    QString newKey(const TableSpec& table, const TableSpec& history) const override;
    QString lockRow() const override;
    QString beginWrite() const override;
    // The program binds texts to text columns and numbers to the number column, which SQLite keeps as bound.
    bool storesValuesAsBound() const override { return true; }
    // The seal through the program's functions on the connection (SqliteSeal), where it could register them.
    QString sealText(const QString& expression, SealValue value) const override;
    // An empty `previous` is written as NULL: the texts a and b give kfz_siegel(NULL, a, b).
    QString sealOf(const QStringList& texts, const QString& previous) const override;

    QStringList beginSnapshot() const override;

    Refusal classify(const QSqlError& error, const QSqlDatabase& db) const override;
    bool isDuplicateKey(const QSqlError& error) const override;
    void setWriteWait(QSqlDatabase& db, std::chrono::milliseconds wait) const override;
    QString backupStatement() const override;
    QStringList analyzeStatements() const override;
    QString backupHint(const QString& displayName, const QString& file) const override;
    QStringList files(const QString& databaseName) const override;
};

} // namespace records

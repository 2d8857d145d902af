#pragma once

#include "records/base/Schema.h"
#include "records/store/Database.h"
#include "records/store/History.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <optional>
#include <variant>

namespace records {

// The statements that change one table, each prepared when first needed and then kept for the connection:
// a save then costs the engine's work, not Qt's parsing and preparing, and a session never prepares what it
// does not run. Columns are chosen by a bit set, bit n for column n.
class ChangeStatements {
public:
    ChangeStatements(Database& db, const TableSpec& table);

    // UPDATE of the chosen columns (:vN) where each still holds what was read (:oN), by :id.
    QSqlQuery& update(unsigned columns);
    // INSERT of the chosen columns (:vN); the dialect's insertedKey() reads the new id.
    QSqlQuery& insert(unsigned columns);
    QSqlQuery& remove(); // by :id
    QSqlQuery& exists(); // by :id
    // The record by :id as a read of the cursor returns it: the key, then the columns.
    QSqlQuery& row();
    // The number of history entries of record :id for change :change stamped :since or later.
    QSqlQuery& entries();

    // Where the engine hands out a new record's key ahead (Dialect::keyAhead), takes one: the INSERTs
    // then store it as :id, so that the record can be looked for when the answer is lost. Nothing where
    // the key is known only once the insert was answered.
    std::variant<std::optional<qint64>, QSqlError> takeKey();

    // The same changes with their history entries as one statement each, where the dialect sends them so
    // (Dialect::checkedEdit and the like); nullptr where a change is a transaction of the statements
    // above. The entry's values are bound by History::bindEntry().
    QSqlQuery* checkedEdit(unsigned columns);
    QSqlQuery* loggedInsert(unsigned columns);
    QSqlQuery* loggedDeletion();
    // The table's history, where it has one.
    History::Logger* history();

    // SQL for the id of a new record where the engine must be told (SQLite): above every id in the
    // table and in its history, so no record takes a deleted one's id. Empty where the engine's own rule
    // holds.
    static QString newKeyExpression(const Database& db, const TableSpec& table);

private:
    QSqlQuery prepared(const QString& sql) const;
    QString placeholder(const Column& column, const QString& name) const;
    QString newKey() const;
    QString assignments(unsigned columns) const;
    QString checks(unsigned columns) const;
    QString insertStatement(unsigned columns) const;
    RecordChange recordChange() const;
    // By the columns written; none where the dialect sends no such statement.
    using OneStatements = QHash<unsigned, std::optional<QSqlQuery>>;
    QSqlQuery* asOne(OneStatements& cache, unsigned columns, const std::function<QString()>& statement);

    Database& m_db;
    const TableSpec& m_table;
    QHash<unsigned, QSqlQuery> m_updates;
    QHash<unsigned, QSqlQuery> m_inserts;
    std::optional<QSqlQuery> m_remove;
    std::optional<QSqlQuery> m_exists;
    std::optional<QSqlQuery> m_row;
    std::optional<QSqlQuery> m_entries;
    std::optional<QSqlQuery> m_key;
    OneStatements m_edits, m_addings, m_deletion;
    std::optional<History::Logger> m_history;
};

} // namespace records

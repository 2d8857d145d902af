#pragma once

#include "records/base/Schema.h"
#include "records/store/Database.h"

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace records {

// One read of a table: which rows (conditions on bound values), in which order, from which place on (a
// keyset: the rows after or before the order keys of a row already read, so a long log is paged by index
// look-ups, never by counting rows off), and how many. Every read of the log is built here, for each
// engine by its dialect, so a new filter or order needs no new SQL elsewhere.
class LogQuery {
public:
    // One key of the order: a column or an expression of columns; `type` tells the dialect how to bind
    // a keyset value for it.
    struct Key {
        QString expression;
        std::optional<ColumnType> type = std::nullopt; // none: an integer or a flag
    };
    enum class Direction { Ascending, Descending };
    // Where a keyset read starts, relative to the keyset values bound by bindPlace().
    enum class From { Start, After, AtOrAfter };

    LogQuery(const Database& db, const TableSpec& table);

    // The columns read after the key; all of the table's when never called.
    LogQuery& columns(const QList<Column>& columns);
    // Adds "AND condition"; `condition` names its values with placeholders from bind().
    LogQuery& where(const QString& condition);
    // Reads an expression after the columns, e.g. a flag from another table; its values from bind().
    LogQuery& also(const QString& expression);
    // A placeholder for `value`, for a condition.
    QString bind(const QVariant& value);
    // Rows ordered by these keys; the last key must tell every two rows apart (the key column).
    LogQuery& orderBy(const QList<Key>& keys, Direction direction = Direction::Ascending);
    // Rows after (or at and after) a place in the order, given later by bindPlace().
    LogQuery& from(From place);
    LogQuery& limit(int rows);

    QString sql() const;
    // Binds the conditions' values, and the place when from() asked for one: one value per order key.
    void bindValues(QSqlQuery& query) const;
    static void bindPlace(QSqlQuery& query, const QVariantList& keyValues);

    // The order keys of a use by start: uses without one last, then by id.
    static QList<Key> byStart();
    // A column of the usage table as an order key. A bare name there would mean the column read, which the
    // servers read as text (Dialect::dateAsText): they would sort that text instead of following an index.
    static QString stored(const QString& column);
    static QList<Key> byId();

private:
    QString placeCondition() const;

    const Database& m_db;
    const TableSpec& m_table;
    QList<Column> m_columns;
    QStringList m_also;
    QStringList m_conditions;
    QVariantList m_values;
    QList<Key> m_order;
    Direction m_direction = Direction::Ascending;
    From m_from = From::Start;
    int m_limit = 0;
};

} // namespace records

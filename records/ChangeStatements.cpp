#include "records/ChangeStatements.h"

#include <QStringList>

namespace records {

ChangeStatements::ChangeStatements(Database& db, const TableSpec& table)
    : m_db(db)
    , m_table(table)
    , m_remove(prepared(QStringLiteral("DELETE FROM %1 WHERE id = :id").arg(table.name)))
    , m_exists(prepared(QStringLiteral("SELECT 1 FROM %1 WHERE id = :id").arg(table.name))) {
    if (&table == &usageTable())
        m_history.emplace(db);
}

QSqlQuery ChangeStatements::prepared(const QString& sql) const {
    QSqlQuery query(m_db.connection());
    query.prepare(sql);
    return query;
}

// A bound value in SQL; PostgreSQL is told the type where text would not compare or store as it must.
QString ChangeStatements::placeholder(const Column& column, const QString& name) const {
    if (m_db.engine() != Database::Engine::PostgreSQL)
        return name;
    switch (column.type) {
    case ColumnType::DateTime:
        return QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(name);
    case ColumnType::Number:
        return QStringLiteral("CAST(%1 AS DOUBLE PRECISION)").arg(name);
    case ColumnType::Text:
        break;
    }
    return name;
}

// SQLite would give a new record the id of the last one deleted, whose history still stands under
// that id and could then never be restored; the engine takes the next id above both tables instead.
// PostgreSQL's identity column never hands out an id twice.
QString ChangeStatements::newKeyExpression(const Database& db, const TableSpec& table) {
    if (db.engine() != Database::Engine::SQLite || &table != &usageTable())
        return {};
    return QStringLiteral("(SELECT COALESCE(MAX(m), 0) + 1 FROM (SELECT MAX(id) AS m FROM %1 UNION ALL "
                          "SELECT MAX(id) FROM %2))")
        .arg(table.name, History::tableName);
}

QString ChangeStatements::newKey() const {
    return newKeyExpression(m_db, m_table);
}

QSqlQuery& ChangeStatements::update(unsigned columns) {
    auto found = m_updates.find(columns);
    if (found != m_updates.end())
        return *found;
    QStringList assignments, checks;
    for (int i = 0; i < m_table.columns.size(); ++i) {
        if (!(columns & (1u << i)))
            continue;
        const Column& column = m_table.columns[i];
        assignments << QStringLiteral("%1 = %2").arg(column.name, placeholder(column, QStringLiteral(":v%1").arg(i)));
        // A date is compared as it was read: as text, to the second.
        const bool date = column.type == ColumnType::DateTime;
        checks << QStringLiteral("%1 %2 %3")
                      .arg(date ? m_db.dateAsText(column.name) : column.name, m_db.nullSafeEquals(),
                           date ? QStringLiteral(":o%1").arg(i) : placeholder(column, QStringLiteral(":o%1").arg(i)));
    }
    return *m_updates.insert(columns, prepared(QStringLiteral("UPDATE %1 SET %2 WHERE id = :id AND %3")
                                                   .arg(m_table.name, assignments.join(QStringLiteral(", ")),
                                                        checks.join(QStringLiteral(" AND ")))));
}

QSqlQuery& ChangeStatements::insert(unsigned columns) {
    auto found = m_inserts.find(columns);
    if (found != m_inserts.end())
        return *found;
    QStringList names, values;
    if (const QString key = newKey(); !key.isEmpty()) {
        names << QStringLiteral("id");
        values << key;
    }
    for (int i = 0; i < m_table.columns.size(); ++i) {
        if (!(columns & (1u << i)))
            continue;
        names << m_table.columns[i].name;
        values << placeholder(m_table.columns[i], QStringLiteral(":v%1").arg(i));
    }
    const QString sql =
        names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING id").arg(m_table.name)
                        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING id")
                              .arg(m_table.name, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
    return *m_inserts.insert(columns, prepared(sql));
}

QSqlQuery& ChangeStatements::remove() {
    return m_remove;
}

QSqlQuery& ChangeStatements::exists() {
    return m_exists;
}

} // namespace records

#include "records/store/ChangeStatements.h"

#include "records/store/Chain.h"

#include <QStringList>

namespace records {

ChangeStatements::ChangeStatements(Database& db, const TableSpec& table)
    : m_db(db)
    , m_table(table) {}

QSqlQuery ChangeStatements::prepared(const QString& sql) const {
    QSqlQuery query(m_db.connection());
    query.prepare(sql);
    return query;
}

QString ChangeStatements::placeholder(const Column& column, const QString& name) const {
    return m_db.dialect().value(column.type, name);
}

// The id rule for new records, shared by every writer that adds them.
QString ChangeStatements::newKeyExpression(const Database& db, const TableSpec& table) {
    return &table == &usageTable() ? db.dialect().newKey(table, historyTable()) : QString();
}

QString ChangeStatements::newKey() const {
    return newKeyExpression(m_db, m_table);
}

QString ChangeStatements::assignments(unsigned columns) const {
    QStringList assignments;
    for (int i = 0; i < m_table.columns.size(); ++i) {
        if (columns & (1u << i))
            assignments << QStringLiteral("%1 = %2").arg(
                m_table.columns[i].name, placeholder(m_table.columns[i], QStringLiteral(":v%1").arg(i)));
    }
    return assignments.join(QStringLiteral(", "));
}

QString ChangeStatements::checks(unsigned columns) const {
    QStringList checks;
    for (int i = 0; i < m_table.columns.size(); ++i) {
        if (!(columns & (1u << i)))
            continue;
        const Column& column = m_table.columns[i];
        // A date is compared as it was read: as text, to the second.
        const bool date = column.type == ColumnType::DateTime;
        checks << QStringLiteral("%1 %2 %3")
                      .arg(date ? m_db.dateAsText(column.name) : column.name, m_db.dialect().nullSafeEquals(),
                           date ? QStringLiteral(":o%1").arg(i) : placeholder(column, QStringLiteral(":o%1").arg(i)));
    }
    return checks.join(QStringLiteral(" AND "));
}

QSqlQuery& ChangeStatements::update(unsigned columns) {
    auto found = m_updates.find(columns);
    if (found != m_updates.end())
        return *found;
    return *m_updates.insert(columns, prepared(QStringLiteral("UPDATE %1 SET %2 WHERE id = :id AND %3")
                                                   .arg(m_table.name, assignments(columns), checks(columns))));
}

QString ChangeStatements::insertStatement(unsigned columns) const {
    QStringList names, values;
    if (const QString key = newKey(); !key.isEmpty()) {
        names << QStringLiteral("id");
        values << key;
    } else if (!m_db.dialect().keyAhead(m_table).isEmpty()) {
        names << QStringLiteral("id");
        values << QStringLiteral(":id");
    }
    for (int i = 0; i < m_table.columns.size(); ++i) {
        if (!(columns & (1u << i)))
            continue;
        names << m_table.columns[i].name;
        values << placeholder(m_table.columns[i], QStringLiteral(":v%1").arg(i));
    }
    return names.isEmpty()
               ? QStringLiteral("INSERT INTO %1 %2").arg(m_table.name, m_db.dialect().defaultValues())
               : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                     .arg(m_table.name, names.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")));
}

QSqlQuery& ChangeStatements::insert(unsigned columns) {
    auto found = m_inserts.find(columns);
    if (found != m_inserts.end())
        return *found;
    return *m_inserts.insert(columns, prepared(insertStatement(columns) + m_db.dialect().returningKey()));
}

RecordChange ChangeStatements::recordChange() const {
    RecordChange change;
    change.table = m_table.name;
    change.columns = m_table.columnList();
    change.shown = QStringLiteral("id, ") + m_db.selectList(m_table);
    // Also where the log lacks its history: a change without its entry is refused then, as the engine
    // refuses the entry.
    if (&m_table == &usageTable())
        change.history = History::insertStatement(m_db.dialect(), QStringLiteral("%1"));
    change.sealed = Chain::sealing();
    return change;
}

QSqlQuery* ChangeStatements::asOne(OneStatements& cache, unsigned columns, const std::function<QString()>& statement) {
    auto found = cache.find(columns);
    if (found == cache.end()) {
        const QString sql = statement();
        found = cache.insert(columns, sql.isEmpty() ? std::nullopt : std::optional(prepared(sql)));
    }
    return *found ? &**found : nullptr;
}

QSqlQuery* ChangeStatements::checkedEdit(unsigned columns) {
    return asOne(m_edits, columns, [&] {
        RecordChange change = recordChange();
        change.assignments = assignments(columns);
        change.checks = checks(columns);
        return m_db.dialect().checkedEdit(change);
    });
}

QSqlQuery* ChangeStatements::loggedInsert(unsigned columns) {
    return asOne(m_addings, columns, [&] {
        RecordChange change = recordChange();
        change.insert = insertStatement(columns);
        return m_db.dialect().loggedInsert(change);
    });
}

QSqlQuery* ChangeStatements::loggedDeletion() {
    return asOne(m_deletion, 0, [&] { return m_db.dialect().loggedDeletion(recordChange()); });
}

QSqlQuery& ChangeStatements::remove() {
    if (!m_remove)
        m_remove = prepared(QStringLiteral("DELETE FROM %1 WHERE id = :id").arg(m_table.name));
    return *m_remove;
}

QSqlQuery& ChangeStatements::exists() {
    if (!m_exists)
        m_exists = prepared(QStringLiteral("SELECT 1 FROM %1 WHERE id = :id").arg(m_table.name));
    return *m_exists;
}

QSqlQuery& ChangeStatements::row() {
    if (!m_row)
        m_row = prepared(
            QStringLiteral("SELECT id, %1 FROM %2 WHERE id = :id").arg(m_db.selectList(m_table), m_table.name));
    return *m_row;
}

QSqlQuery& ChangeStatements::entries() {
    if (!m_entries) {
        const TableSpec& history = historyTable();
        m_entries = prepared(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = :id AND Aenderung = :change AND "
                                            "%3 >= :since")
                                 .arg(history.name, history.owner, m_db.dateAsText(QStringLiteral("Zeitpunkt"))));
    }
    return *m_entries;
}

std::variant<std::optional<qint64>, QSqlError> ChangeStatements::takeKey() {
    const QString sql = m_db.dialect().keyAhead(m_table);
    if (sql.isEmpty())
        return std::optional<qint64>();
    if (!m_key)
        m_key = prepared(sql);
    if (!m_key->exec() || !m_key->next())
        return m_key->lastError();
    const qint64 key = m_key->value(0).toLongLong();
    m_key->finish();
    return std::optional<qint64>(key);
}

History::Logger* ChangeStatements::history() {
    if (&m_table != &usageTable())
        return nullptr;
    if (!m_history)
        m_history.emplace(m_db);
    return &*m_history;
}

} // namespace records

#include "records/store/LogQuery.h"

namespace records {

namespace {

QString placeName(int key) {
    return QStringLiteral(":k%1").arg(key);
}

} // namespace

LogQuery::LogQuery(const Database& db, const TableSpec& table)
    : m_db(db)
    , m_table(table)
    , m_columns(table.columns)
    , m_order(byId()) {}

LogQuery& LogQuery::columns(const QList<Column>& columns) {
    m_columns = columns;
    return *this;
}

LogQuery& LogQuery::where(const QString& condition) {
    m_conditions << condition;
    return *this;
}

LogQuery& LogQuery::also(const QString& expression) {
    m_also << expression;
    return *this;
}

QString LogQuery::bind(const QVariant& value) {
    m_values << value;
    return QStringLiteral(":p%1").arg(m_values.size() - 1);
}

LogQuery& LogQuery::orderBy(const QList<Key>& keys, Direction direction) {
    m_order = keys;
    m_direction = direction;
    return *this;
}

LogQuery& LogQuery::from(From place) {
    m_from = place;
    return *this;
}

LogQuery& LogQuery::limit(int rows) {
    m_limit = rows;
    return *this;
}

QList<LogQuery::Key> LogQuery::byStart() {
    const QString start = stored(QStringLiteral("Nutzung_Beginn"));
    return {{start + QStringLiteral(" IS NULL")}, {start, ColumnType::DateTime}, {QStringLiteral("id")}};
}

QString LogQuery::stored(const QString& column) {
    return usageTable().name + QLatin1Char('.') + column;
}

QList<LogQuery::Key> LogQuery::byId() {
    return {{QStringLiteral("id")}};
}

// The rows after the place, key by key: a greater first key, or an equal one and a greater second, and so
// on. Equal is NULL-safe, so a key that is NULL on both sides hands the decision on to the next; a key that
// may be NULL needs a flag before it ("x IS NULL"), as in byStart(), so that NULL never meets a value.
QString LogQuery::placeCondition() const {
    const Dialect& dialect = m_db.dialect();
    const QString beyond = m_direction == Direction::Ascending ? QStringLiteral(">") : QStringLiteral("<");
    QString condition;
    for (int i = int(m_order.size()) - 1; i >= 0; --i) {
        const Key& key = m_order[i];
        const QString value = key.type ? dialect.value(*key.type, placeName(i)) : placeName(i);
        const bool last = i == m_order.size() - 1;
        const QString compare = last && m_from == From::AtOrAfter ? beyond + QLatin1Char('=') : beyond;
        const QString operand = QLatin1Char('(') + key.expression + QLatin1Char(')'); // "x IS NULL" too
        const QString here = QStringLiteral("%1 %2 %3").arg(operand, compare, value);
        condition = last ? here
                         : QStringLiteral("(%1 OR (%2 %3 %4 AND %5))")
                               .arg(here, operand, dialect.nullSafeEquals(), value, condition);
    }
    return condition;
}

QString LogQuery::sql() const {
    TableSpec selected{m_table.name, m_columns};
    QString list = m_db.selectList(selected);
    for (const QString& expression : m_also)
        list += QStringLiteral(", ") + expression;
    QString sql = QStringLiteral("SELECT %1, %2 FROM %3").arg(m_table.key, list, m_table.name);
    QStringList conditions = m_conditions;
    if (m_from != From::Start)
        conditions << placeCondition();
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    QStringList keys;
    for (const Key& key : m_order)
        keys << key.expression + (m_direction == Direction::Descending ? QStringLiteral(" DESC") : QString());
    sql += QStringLiteral(" ORDER BY ") + keys.join(QStringLiteral(", "));
    if (m_limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(m_limit);
    return sql;
}

void LogQuery::bindValues(QSqlQuery& query) const {
    for (qsizetype i = 0; i < m_values.size(); ++i)
        query.bindValue(QStringLiteral(":p%1").arg(i), m_values[i]);
}

void LogQuery::bindPlace(QSqlQuery& query, const QVariantList& keyValues) {
    for (qsizetype i = 0; i < keyValues.size(); ++i)
        query.bindValue(placeName(int(i)), keyValues[i]);
}

} // namespace records

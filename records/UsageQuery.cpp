/*
 * Reads the log of vehicle uses row by row, filtered and sorted by the engine. forEach() turns the
 * filter into conditions with bound values and hands each row to a callback; uses() collects the
 * rows in a list ordered by start. Values stay as the driver delivered them until Use::dateTime()
 * or Use::number() converts them, since either may find text.
 */
#include "records/UsageQuery.h"

#include "records/FieldFormat.h"
#include "records/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace records {

QDateTime Use::dateTime(int column) const {
    return UsageQuery::toDateTime(values.at(column));
}

// NULL gives no number rather than 0, so a missing value stays distinct from a real zero.
std::optional<double> Use::number(int column) const {
    const QVariant& value = values.at(column);
    if (value.isNull())
        return std::nullopt;
    if (value.typeId() == QMetaType::QString)
        return FieldFormat::parseNumber(value.toString());
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

namespace UsageQuery {

namespace {

// A condition on one column with its value, bound as :p0, :p1, ...
struct Condition {
    QString sql;
    QVariant value;
};

// Unset parts of the filter add no condition, so an empty list means the whole log. Both bounds
// are inclusive, and either one leaves out rows whose start is NULL.
QList<Condition> conditions(const UsageFilter& filter, bool server) {
    const QString date = server ? QStringLiteral("CAST(%1 AS TIMESTAMP)") : QStringLiteral("%1");
    QList<Condition> list;
    if (filter.from.isValid())
        list.append({QStringLiteral("Nutzung_Beginn >= ") + date, FieldFormat::storedDateTime(filter.from)});
    if (filter.until.isValid())
        list.append({QStringLiteral("Nutzung_Beginn <= ") + date, FieldFormat::storedDateTime(filter.until)});
    if (!filter.vehicle.isEmpty())
        list.append({QStringLiteral("kfz = %1"), filter.vehicle});
    if (!filter.employee.isEmpty())
        list.append({QStringLiteral("Mitarbeiter = %1"), filter.employee});
    return list;
}

} // namespace

QDateTime periodStart(const QString& text) {
    return FieldFormat::parseDateTime(text);
}

QDateTime periodEnd(const QString& text) {
    const QDateTime value = FieldFormat::parseDateTime(text);
    // A colon marks a given time, which is kept. A day alone runs to 23:59:59, so that the upper
    // bound takes in the uses of that day.
    if (!value.isValid() || text.contains(QLatin1Char(':')))
        return value;
    return QDateTime(value.date(), QTime(23, 59, 59));
}

MaybeError forEach(Database& db, const UsageFilter& filter, Order order, const std::function<void(const Use&)>& take) {
    const TableSpec& table = usageTable();
    const QList<Condition> where = conditions(filter, db.engine() == Database::Engine::PostgreSQL);
    QStringList sql;
    // With a start bound and a vehicle, the placeholders are :p0 and :p1. The binding loop below
    // must count the same way.
    for (int i = 0; i < where.size(); ++i)
        sql << where[i].sql.arg(QStringLiteral(":p%1").arg(i));
    // The passes by vehicle and by employee follow the indexes on (kfz, Nutzung_Beginn, id) and
    // (Mitarbeiter, Nutzung_Beginn, id), so the engine never sorts the whole log for them.
    QString orderBy;
    switch (order) {
    case Order::ByStart:
        // The first key is false for rows with a start and true for those without, so the latter
        // come last wherever the engine itself would sort NULL.
        orderBy = QStringLiteral("Nutzung_Beginn IS NULL, Nutzung_Beginn, id");
        break;
    case Order::ByVehicle:
        orderBy = QStringLiteral("kfz, Nutzung_Beginn, id");
        break;
    case Order::ByEmployee:
        orderBy = QStringLiteral("Mitarbeiter, Nutzung_Beginn, id");
        break;
    }
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, %1 FROM %2 %3 ORDER BY %4")
                      .arg(table.columnList(), table.name,
                           sql.isEmpty() ? QString() : QStringLiteral("WHERE ") + sql.join(QStringLiteral(" AND ")),
                           orderBy));
    for (int i = 0; i < where.size(); ++i)
        query.bindValue(QStringLiteral(":p%1").arg(i), where[i].value);
    if (!query.exec())
        return db.engineError(query.lastError(), QStringLiteral("Das Lesen des Fahrtenbuchs"));
    const int columns = int(table.columns.size());
    // One object serves all rows: a callback that keeps a row must copy it, as uses() does.
    Use use;
    while (query.next()) {
        use.id = query.value(0).toLongLong();
        use.values.resize(columns);
        // Result column 0 is the id, so values[3] (km) comes from result column 4.
        for (int i = 0; i < columns; ++i)
            use.values[i] = query.value(i + 1);
        take(use);
    }
    // next() returns false at the end and on a failure alike. By then the callback may have seen
    // some rows; uses() drops them and returns the error.
    if (query.lastError().isValid())
        return db.engineError(query.lastError(), QStringLiteral("Das Lesen des Fahrtenbuchs"));
    return std::nullopt;
}

std::variant<QList<Use>, StoreError> uses(Database& db, const UsageFilter& filter) {
    QList<Use> list;
    if (auto error = forEach(db, filter, Order::ByStart, [&list](const Use& use) { list << use; }))
        return *error;
    return list;
}

QDateTime toDateTime(const QVariant& stored) {
    if (stored.isNull())
        return {};
    if (stored.typeId() == QMetaType::QDateTime)
        return stored.toDateTime();
    return FieldFormat::parseDateTime(stored.toString());
}

} // namespace UsageQuery
} // namespace records

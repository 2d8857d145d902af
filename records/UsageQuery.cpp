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
    if (!value.isValid() || text.contains(QLatin1Char(':')))
        return value;
    return QDateTime(value.date(), QTime(23, 59, 59));
}

std::variant<QList<Use>, StoreError> uses(Database& db, const UsageFilter& filter) {
    const TableSpec& table = usageTable();
    const QList<Condition> where = conditions(filter, db.engine() == Database::Engine::PostgreSQL);
    QStringList sql;
    for (int i = 0; i < where.size(); ++i)
        sql << where[i].sql.arg(QStringLiteral(":p%1").arg(i));
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, %1 FROM %2 %3 ORDER BY Nutzung_Beginn IS NULL, Nutzung_Beginn, id")
                      .arg(table.columnList(), table.name,
                           sql.isEmpty() ? QString() : QStringLiteral("WHERE ") + sql.join(QStringLiteral(" AND "))));
    for (int i = 0; i < where.size(); ++i)
        query.bindValue(QStringLiteral(":p%1").arg(i), where[i].value);
    if (!query.exec())
        return db.engineError(query.lastError(), QStringLiteral("Das Lesen des Fahrtenbuchs"));
    QList<Use> list;
    while (query.next()) {
        Use use{query.value(0).toLongLong(), {}};
        for (int i = 0; i < table.columns.size(); ++i)
            use.values << query.value(i + 1);
        list << use;
    }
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

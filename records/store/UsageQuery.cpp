#include "records/store/UsageQuery.h"

#include "records/base/Schema.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/LogQuery.h"
#include "records/store/TextMatch.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <tuple>

namespace records {

QDateTime Use::dateTime(int column) const {
    return FieldFormat::readStored(values.at(column));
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

// For a read of the log built with `query`: an expression that is true for a record with an edit in the
// history, asked of the engine row by row through the history's index on the record's id.
QString editedFlag(const Database& db, LogQuery& query) {
    if (!db.hasHistory())
        return QStringLiteral("1 = 0");
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 WHERE %1.id = %2.id AND %1.Aenderung = %3)")
        .arg(History::tableName, usageTable().name, query.bind(History::changeName(History::Change::Geaendert)));
}

const QString reading = QStringLiteral("Das Lesen des Fahrtenbuchs");

// A list of matched values up to this length narrows the read in the engine; a longer one is checked
// row by row, as engines limit how many values one statement may bind.
constexpr qsizetype maxBoundValues = 200;

void addValues(LogQuery& where, const QString& column, const std::optional<QStringList>& values) {
    if (!values || values->size() > maxBoundValues)
        return;
    if (values->isEmpty()) {
        where.where(QStringLiteral("1 = 0"));
        return;
    }
    QStringList marks;
    for (const QString& value : *values)
        marks << where.bind(value);
    where.where(QStringLiteral("%1 IN (%2)").arg(column, marks.join(QStringLiteral(", "))));
}

void addConditions(LogQuery& where, const UsageFilter& filter, const Dialect& dialect) {
    const QString date = dialect.value(ColumnType::DateTime, QStringLiteral("%1"));
    const QString start = dialect.comparableDate(QStringLiteral("Nutzung_Beginn"));
    if (filter.from.isValid())
        where.where(start + QStringLiteral(" >= ") + date.arg(where.bind(FieldFormat::storedDateTime(filter.from))));
    if (filter.until.isValid())
        where.where(start + QStringLiteral(" <= ") + date.arg(where.bind(FieldFormat::storedDateTime(filter.until))));
    addValues(where, QStringLiteral("kfz"), filter.vehicles);
    addValues(where, QStringLiteral("Mitarbeiter"), filter.employees);
}

// Dates by the table's column (LogQuery::stored), which the indexes hold, not as they are read.
QList<LogQuery::Key> keysOf(Order order) {
    switch (order) {
    case Order::ByStart:
        return LogQuery::byStart();
    case Order::ByVehicle:
        return {{QStringLiteral("kfz"), ColumnType::Text},
                {LogQuery::stored(QStringLiteral("Nutzung_Beginn")), ColumnType::DateTime},
                {QStringLiteral("id")}};
    case Order::ByEmployee:
        return {{QStringLiteral("Mitarbeiter"), ColumnType::Text},
                {LogQuery::stored(QStringLiteral("Nutzung_Beginn")), ColumnType::DateTime},
                {LogQuery::stored(QStringLiteral("Nutzung_Ende")), ColumnType::DateTime},
                {QStringLiteral("id")}};
    }
    return LogQuery::byId();
}

// The distinct stored values of a column that contain `part` as TextMatch compares.
[[nodiscard]] std::variant<QStringList, StoreError> matching(Database& db, const QString& column, const QString& part) {
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %1 IS NOT NULL").arg(column, usageTable().name)))
        return db.engineError(query.lastError(), reading);
    QStringList values;
    while (query.next()) {
        const QString value = query.value(0).toString();
        if (TextMatch::contains(value, part))
            values << value;
    }
    return values;
}

// Whether a use's registration and name are among the matched ones, where the engine did not check it.
bool passes(const UsageFilter& filter, const Use& use) {
    const std::pair<const std::optional<QStringList>*, int> texts[] = {{&filter.vehicles, usage::kfz},
                                                                       {&filter.employees, usage::Mitarbeiter}};
    for (const auto& [values, column] : texts) {
        if (*values && (*values)->size() > maxBoundValues &&
            (use.values.at(column).isNull() || !(*values)->contains(use.text(column))))
            return false;
    }
    return true;
}

} // namespace

QDateTime periodStart(const QString& text) {
    return FieldFormat::parseDateTime(text);
}

QDateTime periodEnd(const QString& text) {
    const QDateTime value = FieldFormat::parseDateTime(text);
    if (!value.isValid() || text.contains(QLatin1Char(':')))
        return value;
    return FieldFormat::clockTime(value.date(), QTime(23, 59, 59));
}

MaybeError resolve(Database& db, UsageFilter& filter) {
    const std::tuple<QString, const QString*, std::optional<QStringList>*> texts[] = {
        {QStringLiteral("kfz"), &filter.vehicle, &filter.vehicles},
        {QStringLiteral("Mitarbeiter"), &filter.employee, &filter.employees}};
    for (const auto& [column, part, values] : texts) {
        if (part->isEmpty() || *values)
            continue;
        auto found = matching(db, column, *part);
        if (const auto* error = std::get_if<StoreError>(&found))
            return *error;
        *values = std::get<QStringList>(std::move(found));
    }
    return std::nullopt;
}

namespace {

// A read of the filtered log; `refine` may add conditions and expressions read after the columns, which
// land in Use::values after the table's columns.
[[nodiscard]] MaybeError read(Database& db, const UsageFilter& given, const QList<LogQuery::Key>& keys,
                              const std::function<void(const Use&)>& take, QList<int> columns,
                              const std::function<int(LogQuery&)>& refine) {
    UsageFilter filter = given;
    if (auto error = resolve(db, filter))
        return error;
    const TableSpec& table = usageTable();
    if (columns.isEmpty()) {
        for (int i = 0; i < table.columns.size(); ++i)
            columns << i;
    }
    for (const auto& [values, column] :
         {std::pair(filter.vehicles, int(usage::kfz)), std::pair(filter.employees, int(usage::Mitarbeiter))}) {
        if (values && !columns.contains(column))
            columns << column; // passes() may need to look at it
    }
    QList<Column> selected;
    for (const int column : columns)
        selected << table.columns.at(column);
    LogQuery read(db, table);
    read.columns(selected);
    addConditions(read, filter, db.dialect());
    const int extra = refine ? refine(read) : 0;
    read.orderBy(keys);
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    // PostgreSQL plans the statement when it is prepared: a table locked by another session fails here.
    if (!query.prepare(read.sql()))
        return db.engineError(query.lastError(), reading);
    read.bindValues(query);
    if (!query.exec())
        return db.engineError(query.lastError(), reading);
    Use use;
    use.values.resize(table.columns.size() + extra);
    while (query.next()) {
        use.id = query.value(0).toLongLong();
        for (int i = 0; i < columns.size(); ++i)
            use.values[columns[i]] = query.value(i + 1);
        for (int i = 0; i < extra; ++i)
            use.values[table.columns.size() + i] = query.value(int(columns.size()) + 1 + i);
        if (passes(filter, use))
            take(use);
    }
    if (query.lastError().isValid())
        return db.engineError(query.lastError(), reading);
    return std::nullopt;
}

} // namespace

MaybeError forEach(Database& db, const UsageFilter& filter, Order order, const std::function<void(const Use&)>& take,
                   QList<int> columns) {
    // The passes by vehicle and by employee follow the indexes on (kfz, Nutzung_Beginn, id) and
    // (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, id), so the engine never sorts the whole log for them.
    return read(db, filter, keysOf(order), take, std::move(columns), {});
}

MaybeError forEachOfVehicle(Database& db, const UsageFilter& filter, const QString& vehicle,
                            const std::function<void(const Use&, bool edited)>& take) {
    const int editedAt = int(usageTable().columns.size());
    return read(
        db, filter, LogQuery::byStart(),
        [&take, editedAt](const Use& use) { take(use, use.values.at(editedAt).toBool()); }, {},
        [&db, &vehicle](LogQuery& query) {
            // The index on (kfz, Nutzung_Beginn, id) finds one vehicle's uses.
            query.where(vehicle.isEmpty()
                            ? QStringLiteral("(kfz IS NULL OR kfz = %1)").arg(query.bind(QStringLiteral("")))
                            : QStringLiteral("kfz = %1").arg(query.bind(vehicle)));
            query.also(editedFlag(db, query));
            return 1;
        });
}

std::variant<QStringList, StoreError> vehicleTexts(Database& db, const UsageFilter& given) {
    UsageFilter filter = given;
    if (auto error = resolve(db, filter))
        return *error;
    QStringList texts;
    if (filter.vehicles) {
        texts = *filter.vehicles;
    } else {
        QSqlQuery query(db.connection());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT DISTINCT kfz FROM %1").arg(usageTable().name)))
            return db.engineError(query.lastError(), reading);
        while (query.next())
            texts << query.value(0).toString();
        if (query.lastError().isValid())
            return db.engineError(query.lastError(), reading);
    }
    texts.removeDuplicates();
    return texts;
}

std::variant<qint64, StoreError> count(Database& db, const UsageFilter& filter) {
    LogQuery read(db, usageTable());
    read.columns({usageTable().columns.at(usage::kfz)});
    addConditions(read, filter, db.dialect());
    read.orderBy(LogQuery::byId());
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM (%1) counted").arg(read.sql())))
        return db.engineError(query.lastError(), reading);
    read.bindValues(query);
    if (!query.exec() || !query.next())
        return db.engineError(query.lastError(), reading);
    return query.value(0).toLongLong();
}

std::variant<QList<Use>, StoreError> uses(Database& db, const UsageFilter& filter) {
    QList<Use> list;
    if (auto error = forEach(db, filter, Order::ByStart, [&list](const Use& use) { list << use; }))
        return *error;
    return list;
}

} // namespace UsageQuery
} // namespace records

#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

namespace records {

// Which uses a listing takes; an empty part lets every use through.
struct UsageFilter {
    QDateTime from;   // uses that start at or after this time
    QDateTime until;  // uses that start at or before this time
    QString vehicle;  // registrations that contain this text (TextMatch::contains)
    QString employee; // names that contain this text

    // The stored registrations and names the two texts match, once resolve() has looked them up.
    std::optional<QStringList> vehicles, employees;

    bool hasPeriod() const { return from.isValid() || until.isValid(); }
};

// One usage record as stored.
struct Use {
    qint64 id = 0;
    QVariantList values; // one for each column of usageTable()

    QString text(int column) const { return values.at(column).toString(); }
    // Invalid when the field is empty or holds a text that is no date.
    QDateTime dateTime(int column) const;
    std::optional<double> number(int column) const;
};

namespace UsageQuery {

// Bounds of a period as users type them (FieldFormat::parseDateTime). A date alone starts at the day's
// beginning and, as the end of a period, takes in the whole day. Invalid for a text that is no date.
QDateTime periodStart(const QString& text);
QDateTime periodEnd(const QString& text);

enum class Order {
    ByStart,    // by start (uses without one last), then by id
    ByVehicle,  // by registration, then by start, then by id
    ByEmployee, // by employee, then by start, then by end, then by id
};

// Looks up which stored registrations and names the filter's texts match. forEach() and uses() do it
// themselves for a filter that has not been resolved.
[[nodiscard]] MaybeError resolve(Database& db, UsageFilter& filter);

// Hands each use the filter lets through to `take`, one at a time in the given order, holding no more
// than one in memory. With `columns` (usage::ColumnIndex) only those are read, the others are NULL.
[[nodiscard]] MaybeError forEach(Database& db, const UsageFilter& filter, Order order,
                                 const std::function<void(const Use&)>& take, QList<int> columns = {});

// One vehicle's uses the filter lets through, by start (uses without one last), then by id, each with
// whether the history shows it edited. A registration is compared as stored; "" takes in the uses
// without one (NULL) as well.
[[nodiscard]] MaybeError forEachOfVehicle(Database& db, const UsageFilter& filter, const QString& vehicle,
                                          const std::function<void(const Use&, bool edited)>& take);
// The registrations the filter's uses may have, as texts (NULL as ""), each once, in no order.
[[nodiscard]] std::variant<QStringList, StoreError> vehicleTexts(Database& db, const UsageFilter& filter);

// How many uses the filter's period and texts take in, as the engine counts them: with a long list of
// matched texts (checked row by row) it may count more than forEach() hands on.
[[nodiscard]] std::variant<qint64, StoreError> count(Database& db, const UsageFilter& filter);

// The uses the filter lets through, by start (uses without one last), then by id.
[[nodiscard]] std::variant<QList<Use>, StoreError> uses(Database& db, const UsageFilter& filter);

} // namespace UsageQuery
} // namespace records

/*
 * Finds implausible uses by reading the log twice through one Checker. check() turns each use into
 * a Trip and hands it to byVehicle() in the first pass and to byEmployee() in the second; both
 * write partial findings under the use's id into m_findings, which joins them. Duplicates and
 * overlaps are found by comparing a trip with state kept from the trips just before it, so the
 * rows must arrive sorted as the query orders them. reasons() later puts a joined finding into
 * words.
 */
#include "records/checks/Plausibility.h"

#include "records/base/Schema.h"
#include "records/store/FieldFormat.h"
#include "records/store/Vehicles.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace records::Plausibility {

namespace {

// A stored date as seconds on its clock: stored times carry no zone, so neither does a check.
std::optional<qint64> wallSeconds(const QVariant& stored) {
    // Differences between two such values are what counts: 23:30 to 00:15 on the next day is 87300
    // - 84600 = 2700 seconds, counted from the first midnight. Fractions of a second are cut off.
    const QDateTime value = FieldFormat::readStored(stored);
    if (!value.isValid())
        return std::nullopt;
    return value.date().toJulianDay() * 86400 + value.time().msecsSinceStartOfDay() / 1000;
}

// Whole values print without decimals, others with one: 12 gives "12", 12.5 gives "12,5".
QString kmText(double km) {
    return QLocale(QLocale::German, QLocale::Germany).toString(km, 'f', km == std::floor(km) ? 0 : 1);
}

// Seconds are cut off, not rounded: 5459 seconds are 90 minutes, "1:30 Std.".
QString durationText(qint64 seconds) {
    const qint64 minutes = seconds / 60;
    return QStringLiteral("%1:%2 Std.").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// An end equal to the start is valid and gives a use of length 0.
bool isValidInterval(const Trip& trip) {
    return trip.start && trip.end && *trip.end >= *trip.start;
}

} // namespace

// A finding can carry several kinds at once, so these are separate tests, and their order is the
// order of the list. A detail such as f.km has a meaning only together with a kind that sets it.
QStringList reasons(const Finding& f) {
    QStringList list;
    if (f.kinds & StartMissing)
        list << QStringLiteral("Beginn fehlt oder ist kein Datum");
    if (f.kinds & EndMissing)
        list << QStringLiteral("Ende fehlt oder ist kein Datum");
    if (f.kinds & EndBeforeStart)
        list << QStringLiteral("Ende vor Beginn");
    if (f.kinds & KmMissing)
        list << QStringLiteral("Kilometer fehlen");
    if (f.kinds & KmNotPositive)
        list << QStringLiteral("Kilometer nicht größer als 0 (%1 km)").arg(kmText(f.km));
    if (f.kinds & TooFar)
        list << QStringLiteral("mehr als %1 km in einer Nutzung (%2 km)").arg(kmText(maxKmPerUse), kmText(f.km));
    if (f.kinds & TooFast)
        list << QStringLiteral("mehr als %1 km je Stunde (%2 km in %3)")
                    .arg(kmText(maxKmPerHour), kmText(f.km), durationText(f.seconds));
    if (f.kinds & VehicleOverlap)
        list << QStringLiteral("überschneidet sich mit Nr. %1 (gleiches Kfz)").arg(f.vehicleOverlapWith);
    if (f.kinds & EmployeeOverlap)
        list << QStringLiteral("überschneidet sich mit Nr. %1 (gleicher Mitarbeiter)").arg(f.employeeOverlapWith);
    if (f.kinds & UnknownVehicle)
        list << (f.vehicle.isEmpty() ? QStringLiteral("ohne Kfz-Kennzeichen")
                                     : QStringLiteral("Kfz „%1“ steht nicht in der Fahrzeugliste").arg(f.vehicle));
    if (f.kinds & Duplicate)
        list << QStringLiteral("doppelt erfasst (wie Nr. %1)").arg(f.duplicateOf);
    return list;
}

Trip Trip::from(const Use& use) {
    Trip trip;
    trip.id = use.id;
    trip.employee = use.text(usage::Mitarbeiter);
    trip.start = wallSeconds(use.values.at(usage::Nutzung_Beginn));
    trip.end = wallSeconds(use.values.at(usage::Nutzung_Ende));
    trip.km = use.number(usage::km);
    // Taken from the stored value itself, so that restOf() can tell a NULL from a text in this
    // column.
    trip.vehicleMissing = use.values.at(usage::kfz).isNull();
    trip.vehicle = use.text(usage::kfz);
    return trip;
}

Checker::Checker(const QStringList& registrations, qsizetype piecesInMemory)
    : m_findings(piecesInMemory) {
    // Stored in the form Vehicles::key() gives; checkAlone() has to look up with the same
    // function, or known vehicles would be reported.
    for (const QString& registration : registrations)
        m_registrations.insert(Vehicles::key(registration));
}

void Checker::byVehicle(const Trip& trip) {
    // Counted in this pass alone: the second pass reads the same uses again.
    ++m_checked;
    Finding mine;
    checkAlone(trip, mine);
    checkDuplicate(trip, mine);
    // Uses without a vehicle have nothing in common that could overlap, so they skip the sweep but
    // not the other checks.
    if (!trip.vehicle.trimmed().isEmpty())
        sweep(m_vehicle, trip, trip.vehicle, VehicleOverlap, mine);
    if (mine.kinds != 0)
        m_findings.add(trip.id, mine);
}

// check() reads only the employee and the two times for this pass, so nothing that needs
// kilometres or the vehicle may be tested here.
void Checker::byEmployee(const Trip& trip) {
    Finding mine;
    if (!trip.employee.trimmed().isEmpty())
        sweep(m_employee, trip, trip.employee, EmployeeOverlap, mine);
    if (mine.kinds != 0)
        m_findings.add(trip.id, mine);
}

void Checker::checkAlone(const Trip& trip, Finding& f) {
    quint32 kinds = 0;
    if (!trip.start)
        kinds |= StartMissing;
    if (!trip.end)
        kinds |= EndMissing;
    if (trip.start && trip.end && *trip.end < *trip.start)
        kinds |= EndBeforeStart;
    if (!trip.km)
        kinds |= KmMissing;
    else if (*trip.km <= 0)
        kinds |= KmNotPositive;
    const qint64 seconds = isValidInterval(trip) ? *trip.end - *trip.start : 0;
    if (trip.km && *trip.km > maxKmPerUse)
        kinds |= TooFar;
    // Multiplied out instead of divided, so a use of length 0 needs no special case: any positive
    // distance then exceeds 0 and is too fast. 100 km in 1800 seconds compares 360000 with 1800
    // times the limit, so it is reported when the limit is below 200.
    if (trip.km && *trip.km > 0 && isValidInterval(trip) && *trip.km * 3600 > maxKmPerHour * double(seconds))
        kinds |= TooFast;
    if (!m_registrations.contains(Vehicles::key(trip.vehicle)))
        kinds |= UnknownVehicle;
    if (kinds == 0)
        return;
    // The three details are stored with every kind found here, even if its sentence does not print
    // them, because mergeInto() copies them together.
    f.kinds |= kinds;
    f.km = trip.km.value_or(0);
    f.seconds = seconds;
    f.vehicle = trip.vehicle;
}

namespace {

// The vehicle and the start are the group's; the other three fields tell its uses apart.
QString restOf(const Trip& trip) {
    // 17 significant digits tell any two different doubles apart. The zero character between the
    // parts keeps an end of 12 with 3 km from reading like an end of 1 with 23 km.
    return QStringList{trip.employee, trip.end ? QString::number(*trip.end) : QStringLiteral("-"),
                       trip.km ? QString::number(*trip.km, 'g', 17) : QStringLiteral("-"),
                       trip.vehicleMissing ? QStringLiteral("null") : QStringLiteral("text")}
        .join(QChar(0));
}

} // namespace

void Checker::checkDuplicate(const Trip& trip, Finding& f) {
    // m_groupActive covers the very first trip: with no vehicle and no start it would otherwise
    // match the empty initial group. Two missing starts compare equal, so such uses of one vehicle
    // form a group too.
    if (!m_groupActive || trip.vehicle != m_groupVehicle || trip.start != m_groupStart) {
        // Most groups hold one use: its key is only made once a second one joins it.
        m_group.clear();
        m_groupActive = true;
        m_groupVehicle = trip.vehicle;
        m_groupStart = trip.start;
        m_groupFirst = trip;
        return;
    }
    if (m_group.isEmpty())
        m_group.insert(restOf(m_groupFirst), m_groupFirst.id);
    const QString rest = restOf(trip);
    const auto first = m_group.constFind(rest);
    // The map keeps the first id for each key: of three equal uses 5, 8 and 9, both 8 and 9 point
    // to 5, and 5 itself is not marked.
    if (first == m_group.cend()) {
        m_group.insert(rest, trip.id);
        return;
    }
    f.kinds |= Duplicate;
    f.duplicateOf = *first;
}

// The uses of one key arrive ordered by start. A use overlaps an earlier one exactly when it starts before
// the latest end so far; the use holding that end is marked with it, so both sides of every overlap are found.
void Checker::sweep(Sweep& state, const Trip& trip, const QString& key, Kind kind, Finding& mine) {
    if (!state.keyed || state.key != key)
        state = Sweep{key, true, false, 0, 0, 0};
    // Comes after the reset, so the key is right for the next trip; an unusable interval must not
    // move the latest end.
    if (!isValidInterval(trip))
        return;
    qint64 with = 0;
    // A start exactly at the latest end is no overlap. Take use 1 from 8 to 12, use 2 from 9 to 10
    // and use 3 from 11 to 13: use 2 is marked with 1 and 1 with 2; use 3 is marked with 1, which
    // is not marked again. Use 3 then holds the latest end, 13.
    if (state.hasEnd && *trip.start < state.latestEnd) {
        with = state.latestId;
        mine.kinds |= kind;
        (kind == VehicleOverlap ? mine.vehicleOverlapWith : mine.employeeOverlapWith) = with;
        // One that already overlaps another is marked so: it keeps the first it was found with.
        if (state.latestWith == 0) {
            state.latestWith = trip.id;
            Finding theirs;
            theirs.kinds = kind;
            (kind == VehicleOverlap ? theirs.vehicleOverlapWith : theirs.employeeOverlapWith) = trip.id;
            m_findings.add(state.latestId, theirs);
        }
    }
    if (!state.hasEnd || *trip.end > state.latestEnd) {
        state.hasEnd = true;
        state.latestEnd = *trip.end;
        state.latestId = trip.id;
        // The new holder may just have been marked itself; 0 means it still needs a mark when a
        // later use overlaps it.
        state.latestWith = with;
    }
}

// Stops at the first error and returns it instead of a Checker. Uses held back by the filter are
// not seen, so an overlap with one of them is not reported.
std::variant<Checker, StoreError> check(Database& db, const UsageFilter& filter,
                                        const std::function<void(Pass)>& read) {
    const auto registrations = Vehicles::registrations(db);
    if (const auto* error = std::get_if<StoreError>(&registrations))
        return *error;
    Checker checker(std::get<QStringList>(registrations));
    // Calling an empty std::function throws, hence the test.
    const auto heard = [&read](Pass pass) {
        if (read)
            read(pass);
    };
    if (auto error = UsageQuery::forEach(db, filter, UsageQuery::Order::ByVehicle, [&checker, &heard](const Use& use) {
            checker.byVehicle(Trip::from(use));
            heard(Pass::ByVehicle);
        }))
        return *error;
    // The pass by employee reads only what the index on employee and times holds, so it never visits the table.
    if (auto error = UsageQuery::forEach(db, filter, UsageQuery::Order::ByEmployee,
                                         [&checker, &heard](const Use& use) {
                                             checker.byEmployee(Trip::from(use));
                                             heard(Pass::ByEmployee);
                                         },
                                         {usage::Mitarbeiter, usage::Nutzung_Beginn, usage::Nutzung_Ende}))
        return *error;
    return checker;
}

} // namespace records::Plausibility

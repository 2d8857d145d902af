#pragma once

#include "records/UsageQuery.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace records::Plausibility {

// Beyond these a use's distance is implausible: no company car covers more in an hour of use or in one use.
inline constexpr double maxKmPerHour = 250;
inline constexpr double maxKmPerUse = 2000;

enum Kind : quint32 {
    EndBeforeStart = 1 << 0,
    StartMissing = 1 << 1,
    EndMissing = 1 << 2,
    KmMissing = 1 << 3,
    KmNotPositive = 1 << 4,
    TooFast = 1 << 5,
    TooFar = 1 << 6,
    VehicleOverlap = 1 << 7,
    EmployeeOverlap = 1 << 8,
    UnknownVehicle = 1 << 9,
    Duplicate = 1 << 10,
};

// What is wrong with one record, with what the reasons name.
struct Finding {
    quint32 kinds = 0;
    double km = 0;
    qint64 seconds = 0; // the time used, for TooFast
    QString vehicle;    // for UnknownVehicle
    qint64 vehicleOverlapWith = 0;
    qint64 employeeOverlapWith = 0;
    qint64 duplicateOf = 0;
};

// The reasons in German, in a fixed order: "Ende vor Beginn", "überschneidet sich mit Nr. 18 (gleiches Kfz)", ...
QStringList reasons(const Finding& finding);

// One use as the checks read it; times as seconds on the wall clock, so a check never depends on a zone.
struct Trip {
    qint64 id = 0;
    QString employee;
    std::optional<qint64> start, end;
    std::optional<double> km;
    QString vehicle;
    bool vehicleMissing = false;

    static Trip from(const Use& use);
};

// Finds the implausible records in two ordered passes over the log: one by vehicle, then by start, then
// by id, which also does the checks of single records and finds duplicates; one by employee, then by
// start, then by id. Each pass keeps the state of one vehicle or one employee only, so the memory
// needed grows with the findings, not with the log.
class Checker {
public:
    explicit Checker(const QStringList& registrations);

    void byVehicle(const Trip& trip);
    void byEmployee(const Trip& trip);

    const QHash<qint64, Finding>& findings() const { return m_findings; }
    // The findings' record numbers in ascending order.
    QList<qint64> ids() const;
    qint64 checked() const { return m_checked; }

private:
    // The latest end seen so far in one vehicle's or one employee's uses, and whose it is.
    struct Sweep {
        QString key;
        bool keyed = false;
        bool hasEnd = false;
        qint64 latestEnd = 0;
        qint64 latestId = 0;
    };
    void checkAlone(const Trip& trip);
    void checkDuplicate(const Trip& trip);
    void sweep(Sweep& state, const Trip& trip, const QString& key, Kind kind);
    Finding& finding(qint64 id) { return m_findings[id]; }

    QSet<QString> m_registrations;
    QHash<qint64, Finding> m_findings;
    qint64 m_checked = 0;
    Sweep m_vehicle, m_employee;
    // The uses of the current vehicle with the current start: a duplicate can only be among them.
    QString m_groupVehicle;
    std::optional<qint64> m_groupStart;
    bool m_groupActive = false;
    Trip m_groupFirst;
    QHash<QString, qint64> m_group;
};

// Runs both passes over the uses the filter lets through.
[[nodiscard]] std::variant<Checker, StoreError> check(Database& db, const UsageFilter& filter);

} // namespace records::Plausibility

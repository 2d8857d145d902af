#pragma once

#include "records/checks/PlausibilityFindings.h"
#include "records/store/UsageQuery.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

namespace records::Plausibility {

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
// start, then by id. Each pass keeps the state of one vehicle or one employee only, and the findings go
// to a store of bounded size, so the memory needed grows with neither the log nor the findings.
class Checker {
public:
    explicit Checker(const QStringList& registrations, qsizetype piecesInMemory = 16384);

    void byVehicle(const Trip& trip);
    void byEmployee(const Trip& trip);

    qint64 checked() const { return m_checked; }
    // Each implausible record's finding in ascending id order, once, after both passes; kind File when
    // the findings could not be kept.
    [[nodiscard]] MaybeError forEachFinding(const std::function<void(qint64 id, const Finding& finding)>& take) {
        return m_findings.forEach(take);
    }

private:
    // The use with the latest end so far in one vehicle's or one employee's uses: only it can still be
    // found to overlap a later one.
    struct Sweep {
        QString key;
        bool keyed = false;
        bool hasEnd = false;
        qint64 latestEnd = 0;
        qint64 latestId = 0;
        qint64 latestWith = 0; // whom the latest one is already said to overlap
    };
    void checkAlone(const Trip& trip, Finding& mine);
    void checkDuplicate(const Trip& trip, Finding& mine);
    void sweep(Sweep& state, const Trip& trip, const QString& key, Kind kind, Finding& mine);

    QSet<QString> m_registrations;
    Findings m_findings;
    qint64 m_checked = 0;
    Sweep m_vehicle, m_employee;
    // The uses of the current vehicle with the current start: a duplicate can only be among them.
    QString m_groupVehicle;
    std::optional<qint64> m_groupStart;
    bool m_groupActive = false;
    Trip m_groupFirst;
    QHash<QString, qint64> m_group;
};

// The two passes of check(), in the order they run.
enum class Pass { ByVehicle, ByEmployee };

// Runs both passes over the uses the filter lets through; `read`, when given, hears of each use as it is
// read, with the pass that read it.
[[nodiscard]] std::variant<Checker, StoreError> check(Database& db, const UsageFilter& filter,
                                                      const std::function<void(Pass)>& read = {});

} // namespace records::Plausibility

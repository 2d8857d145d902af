#pragma once

#include "records/store/StoreError.h"

#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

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

// A temporary file opened for writing and reading, named after `name` in the system's folder for them
// (TMPDIR). When there is no such folder or the file cannot be made, kind File with the German reason as
// its message, for the caller to say what the file was for.
[[nodiscard]] std::variant<std::unique_ptr<QTemporaryFile>, StoreError> scratchFile(const QString& name);

// The findings of the passes, in pieces as they are found (the checks of one record, the other side of an
// overlap), handed back merged per record in ascending id order. At most `piecesInMemory` pieces are held:
// beyond that they go sorted to temporary files, which are merged at the end, so a log where every record
// is implausible needs no more memory than a clean one.
class Findings {
public:
    explicit Findings(qsizetype piecesInMemory = 16384);

    void add(qint64 id, const Finding& piece);

    // Every record's finding, merged, in ascending id order; once only. Kind File when a temporary file
    // could not be written or read.
    [[nodiscard]] MaybeError forEach(const std::function<void(qint64 id, const Finding& finding)>& take);

private:
    struct Piece {
        qint64 id = 0;
        Finding finding;
    };
    using Run = std::unique_ptr<QTemporaryFile>;
    // A temporary file, or nullptr with the reason kept for forEach().
    Run scratch();
    [[nodiscard]] bool spill();
    [[nodiscard]] bool mergeRuns(std::vector<Run> runs, const std::function<void(const Piece&)>& take);

    qsizetype m_limit;
    QList<Piece> m_pieces;
    std::vector<Run> m_runs;
    QString m_error;
};

} // namespace records::Plausibility

/*
 * Collects pieces of findings in any order and gives them back as one finding per record, sorted
 * by id, within a fixed amount of memory. add() fills m_pieces; when that is full, spill() sorts
 * it and writes it to a temporary file, a run. forEach() merges the runs, and a Gathering joins
 * neighbouring pieces of the same id. The first failure stays in m_error: from then on pieces are
 * dropped, and forEach() returns the error.
 */
#include "records/checks/PlausibilityFindings.h"

#include "records/base/SystemError.h"

#include <QDataStream>
#include <QDir>

#include <algorithm>

namespace records::Plausibility {

namespace {

// How many sorted files one merge reads at once: far below the limit on open files.
constexpr std::size_t mergeFanIn = 32;

// The kinds set by Checker::checkAlone(). One added there has to be added here as well, or its
// kilometres, seconds and vehicle are lost in the merge.
constexpr quint32 singleRecordKinds =
    EndBeforeStart | StartMissing | EndMissing | KmMissing | KmNotPositive | TooFast | TooFar | UnknownVehicle;

// Each detail is found by one check only, so pieces merge in any order.
void mergeInto(Finding& into, const Finding& piece) {
    if (piece.kinds & singleRecordKinds) {
        into.km = piece.km;
        into.seconds = piece.seconds;
        into.vehicle = piece.vehicle;
    }
    for (auto [mine, theirs] : {std::pair(&into.vehicleOverlapWith, piece.vehicleOverlapWith),
                                std::pair(&into.employeeOverlapWith, piece.employeeOverlapWith),
                                std::pair(&into.duplicateOf, piece.duplicateOf)}) {
        // 0 means no partner yet, and the first one found stays. A use that is too fast and also
        // overlaps use 18 arrives as two pieces and leaves with both details.
        if (*mine == 0)
            *mine = theirs;
    }
    into.kinds |= piece.kinds;
}

// Writes the fields in the order in which operator>> reads them; a change to one needs the same
// change in the other.
QDataStream& operator<<(QDataStream& out, const Finding& f) {
    return out << f.kinds << f.km << f.seconds << f.vehicle << f.vehicleOverlapWith << f.employeeOverlapWith
               << f.duplicateOf;
}

QDataStream& operator>>(QDataStream& in, Finding& f) {
    return in >> f.kinds >> f.km >> f.seconds >> f.vehicle >> f.vehicleOverlapWith >> f.employeeOverlapWith >>
           f.duplicateOf;
}

// Gathers consecutive pieces of one record into one finding and hands it on when the next record begins.
class Gathering {
public:
    explicit Gathering(std::function<void(qint64, const Finding&)> take)
        : m_take(std::move(take)) {}
    void add(qint64 id, const Finding& piece) {
        if (m_active && id != m_id)
            flush();
        if (!m_active) {
            m_active = true;
            m_id = id;
        }
        mergeInto(m_finding, piece);
    }
    // The last record has no successor to push it out, so every user calls this after its last
    // add(); without it that record would be missing.
    void flush() {
        if (!m_active)
            return;
        m_take(m_id, m_finding);
        m_active = false;
        m_finding = {};
    }

private:
    std::function<void(qint64, const Finding&)> m_take;
    bool m_active = false;
    qint64 m_id = 0;
    Finding m_finding;
};

} // namespace

std::variant<std::unique_ptr<QTemporaryFile>, StoreError> scratchFile(const QString& name) {
    // QDir::tempPath() is empty when TMPDIR names no folder: the file would land in the working folder.
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return StoreError{StoreError::Kind::File,
                          QStringLiteral("Der Ordner für Zwischendateien (TMPDIR) existiert nicht.")};
    // Qt replaces the X's to make the name unique. The file comes back open and is deleted
    // together with its object.
    auto file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(name + QStringLiteral("-XXXXXX")));
    if (!file->open())
        return StoreError{StoreError::Kind::File, SystemError::fileReason(*file)};
    return file;
}

Findings::Findings(qsizetype piecesInMemory)
    : m_limit(std::max<qsizetype>(piecesInMemory, 1)) {}

void Findings::add(qint64 id, const Finding& piece) {
    if (!m_error.isEmpty())
        return;
    m_pieces.append({id, piece});
    // After a failed spill the pieces are of no more use, as forEach() will report the error; this
    // releases them.
    if (m_pieces.size() >= m_limit && !spill())
        m_pieces.clear();
}

Findings::Run Findings::scratch() {
    auto made = scratchFile(QStringLiteral("kfz-befunde"));
    if (auto* error = std::get_if<StoreError>(&made)) {
        m_error = error->message;
        return nullptr;
    }
    return std::get<Run>(std::move(made));
}

bool Findings::spill() {
    // Stable, so pieces of one record keep the order in which they were added, and the first
    // partner found still wins in mergeInto().
    std::stable_sort(m_pieces.begin(), m_pieces.end(), [](const Piece& a, const Piece& b) { return a.id < b.id; });
    Run run = scratch();
    if (!run)
        return false;
    QDataStream out(run.get());
    Gathering gathering([&out](qint64 id, const Finding& finding) { out << id << finding; });
    for (const Piece& piece : std::as_const(m_pieces))
        gathering.add(piece.id, piece.finding);
    gathering.flush();
    m_pieces.clear();
    // Written data can still sit in a buffer, so a full disk may show only at flush(); a run
    // counts as written after both tests.
    if (out.status() != QDataStream::Ok || !run->flush()) {
        m_error = SystemError::fileReason(*run);
        return false;
    }
    // The file stays in place while its object lives; mergeRuns() opens it again and reads from
    // the start.
    run->close();
    m_runs.push_back(std::move(run));
    return true;
}

// Holds one piece per run in memory and hands on the smallest id each time; this works because
// each run is sorted. The runs are passed by value, so their files are deleted when the merge
// returns.
bool Findings::mergeRuns(std::vector<Run> runs, const std::function<void(const Piece&)>& take) {
    struct Head {
        QDataStream in;
        Piece piece;
        bool valid = false;
    };
    std::vector<std::unique_ptr<Head>> heads;
    const auto advance = [](Head& head) {
        // A run at its end just becomes invalid; a record cut off in the middle sets the stream's
        // status and counts as an error.
        head.valid = !head.in.atEnd();
        if (head.valid)
            head.in >> head.piece.id >> head.piece.finding;
        return head.in.status() == QDataStream::Ok;
    };
    for (const Run& run : runs) {
        if (!run->open()) {
            m_error = SystemError::fileReason(*run);
            return false;
        }
        heads.push_back(std::make_unique<Head>());
        heads.back()->in.setDevice(run.get());
        if (!advance(*heads.back())) {
            m_error = SystemError::fileReason(*run);
            return false;
        }
    }
    for (;;) {
        Head* next = nullptr;
        for (const auto& head : heads) {
            if (head->valid && (!next || head->piece.id < next->piece.id))
                next = head.get();
        }
        if (!next)
            return true;
        // Handed on before advance(), which overwrites the piece.
        take(next->piece);
        if (!advance(*next)) {
            m_error = QStringLiteral("Eine Zwischendatei ist nicht lesbar.");
            return false;
        }
    }
}

// Uses up what was collected, so a second call finds nothing. If reading fails during the final
// merge, `take` may already have received some findings: after an error the caller must not treat
// them as complete.
MaybeError Findings::forEach(const std::function<void(qint64 id, const Finding& finding)>& take) {
    if (m_runs.empty() && m_error.isEmpty()) {
        std::stable_sort(m_pieces.begin(), m_pieces.end(), [](const Piece& a, const Piece& b) { return a.id < b.id; });
        Gathering gathering(take);
        for (const Piece& piece : std::as_const(m_pieces))
            gathering.add(piece.id, piece.finding);
        gathering.flush();
        m_pieces.clear();
        return std::nullopt;
    }
    if (!m_pieces.isEmpty() && m_error.isEmpty())
        (void)spill();
    // Many sorted files are merged in rounds, a few at a time, into fewer and longer ones.
    while (m_error.isEmpty() && m_runs.size() > mergeFanIn) {
        // Each round replaces the 32 runs at the front with one at the back: 100 runs become 69,
        // then 38, then 7.
        std::vector<Run> round(std::make_move_iterator(m_runs.begin()),
                               std::make_move_iterator(m_runs.begin() + mergeFanIn));
        m_runs.erase(m_runs.begin(), m_runs.begin() + mergeFanIn);
        Run merged = scratch();
        if (!merged)
            break;
        QDataStream out(merged.get());
        Gathering gathering([&out](qint64 id, const Finding& finding) { out << id << finding; });
        if (!mergeRuns(std::move(round), [&gathering](const Piece& piece) { gathering.add(piece.id, piece.finding); }))
            break;
        // Has to come before the status test, as it writes the last record of the merged run.
        gathering.flush();
        if (out.status() != QDataStream::Ok || !merged->flush()) {
            m_error = SystemError::fileReason(*merged);
            break;
        }
        merged->close();
        m_runs.push_back(std::move(merged));
    }
    if (m_error.isEmpty()) {
        Gathering gathering(take);
        if (mergeRuns(std::move(m_runs), [&gathering](const Piece& piece) { gathering.add(piece.id, piece.finding); }))
            gathering.flush();
    }
    m_runs.clear();
    if (m_error.isEmpty())
        return std::nullopt;
    return StoreError{StoreError::Kind::File,
                      QStringLiteral("Die Befunde können nicht zwischengespeichert werden: %1").arg(m_error)};
}

} // namespace records::Plausibility

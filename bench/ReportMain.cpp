// Writes bench/RESULTS.md from one run's figures: kfz-bench's JSON and kfz-bench-program's JSON.
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

const QStringList sizes{QStringLiteral("1000"), QStringLiteral("100000"), QStringLiteral("1000000")};
const QString largest = sizes.last();
constexpr double stepsPerMoveNext = 1000;
// "Flat": a command's peak on the largest log stays within a few MiB of its peak on the smallest.
constexpr double flatMiB = 5;

struct Operation {
    QString name;
    QString title;
    QString raw, ours, peer; // what each family does
};

const QList<Operation> operations{
    {QStringLiteral("Open"), QStringLiteral("Open"),
     QStringLiteral("`sqlite3_open_v2`, prepare the statements, read the first record"),
     QStringLiteral("`Database::open` (schema check) and `RecordSet::open` (first record)"),
     QStringLiteral("open the connection, `select()`, map five line edits, `toFirst()`")},
    {QStringLiteral("MoveFirst"), QStringLiteral("MoveFirst"), QStringLiteral("`SELECT … ORDER BY id LIMIT 1`"),
     QStringLiteral("`RecordSet::moveFirst`"), QStringLiteral("`QDataWidgetMapper::toFirst`")},
    {QStringLiteral("MoveLast"), QStringLiteral("MoveLast"), QStringLiteral("`SELECT … ORDER BY id DESC LIMIT 1`"),
     QStringLiteral("`RecordSet::moveLast`"),
     QStringLiteral("first move to the end after `select()`: `fetchMore()` to the end, then `toLast()`")},
    {QStringLiteral("MoveNext"), QStringLiteral("MoveNext (per step, 1000 in a row from the first record)"),
     QStringLiteral("`SELECT … WHERE id > ? ORDER BY id LIMIT 1`"), QStringLiteral("`RecordSet::moveNext`"),
     QStringLiteral("`toNext()`, with `fetchMore()` when the fetched rows end")},
    {QStringLiteral("SaveField"), QStringLiteral("Save one edited field (km of the last record) including its reload"),
     QStringLiteral("`BEGIN`, `UPDATE … SET km = ? WHERE id = ?`, `COMMIT` (no reload)"),
     QStringLiteral("`RecordSet::write` (history row, checked UPDATE, commit) then `requery`, as the window's reload"),
     QStringLiteral("type into the field, `submit()`, `submitAll()` with its re-select")},
    {QStringLiteral("AddNew"), QStringLiteral("AddNew + Update (five fields)"),
     QStringLiteral("`BEGIN`, `INSERT`, `COMMIT`"),
     QStringLiteral("`RecordSet::addNew` + `update` (insert, history row, commit, read back)"),
     QStringLiteral("`insertRow()`, type five fields, `submit()`, `submitAll()` with its re-select")},
    {QStringLiteral("DeleteThenLast"), QStringLiteral("Delete + MoveLast"),
     QStringLiteral("`BEGIN`, `DELETE … WHERE id = ?`, `COMMIT`, then the last-row look-up"),
     QStringLiteral("`RecordSet::deleteCurrent` (history row, delete, commit) + `moveLast`"),
     QStringLiteral("`removeRow()`, `submitAll()` with its re-select, `fetchMore()` to the end, `toLast()`")},
};

struct Figure {
    double microseconds = 0;
    double cpuMicroseconds = 0;
    int repetitions = 0;
    long long iterations = 0;
    QString error;
};

// "MoveLast/ours/1000000/…" → its median.
QMap<QString, Figure> readRecordStore(const QJsonObject& root) {
    QMap<QString, Figure> figures;
    for (const QJsonValue& value : root.value(QStringLiteral("benchmarks")).toArray()) {
        const QJsonObject b = value.toObject();
        const QString key = b.value(QStringLiteral("run_name")).toString().section(QLatin1Char('/'), 0, 2);
        if (b.value(QStringLiteral("error_occurred")).toBool()) {
            figures[key].error = b.value(QStringLiteral("error_message")).toString();
            continue;
        }
        if (b.value(QStringLiteral("aggregate_name")).toString() != QLatin1String("median"))
            continue;
        const QString unit = b.value(QStringLiteral("time_unit")).toString();
        const double scale = unit == QLatin1String("ns")   ? 1e-3
                             : unit == QLatin1String("ms") ? 1e3
                             : unit == QLatin1String("s")  ? 1e6
                                                           : 1.0;
        Figure& figure = figures[key];
        figure.microseconds = b.value(QStringLiteral("real_time")).toDouble() * scale;
        figure.cpuMicroseconds = b.value(QStringLiteral("cpu_time")).toDouble() * scale;
        figure.repetitions = b.value(QStringLiteral("repetitions")).toInt();
        figure.iterations = b.value(QStringLiteral("iterations")).toInteger();
        if (key.startsWith(QLatin1String("MoveNext/"))) {
            figure.microseconds /= stepsPerMoveNext;
            figure.cpuMicroseconds /= stepsPerMoveNext;
        }
    }
    return figures;
}

double median(QList<double> values) {
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct ProgramFigure {
    double ms = std::nan("");
    double peakMiB = std::nan("");
    double cpuMs = std::nan("");
    double firstFrameMs = std::nan("");
    double stepHandlerUs = std::nan(""), stepPaintedUs = std::nan("");
    int runs = 0;
    int failures = 0;
};

// "startup/ours/1000000", "command-export/sqlite3/1000" → medians of its runs.
QMap<QString, ProgramFigure> readPrograms(const QList<QJsonObject>& roots) {
    QMap<QString, QMap<QString, QList<double>>> values; // key → field → runs
    QMap<QString, ProgramFigure> figures;
    for (const QJsonObject& root : roots) {
        for (const QJsonValue& value : root.value(QStringLiteral("runs")).toArray()) {
            const QJsonObject run = value.toObject();
            QString kind = run.value(QStringLiteral("kind")).toString();
            if (run.contains(QStringLiteral("command")))
                kind += QLatin1Char('-') + run.value(QStringLiteral("command")).toString();
            const QString key = QStringLiteral("%1/%2/%3")
                                    .arg(kind, run.value(QStringLiteral("program")).toString())
                                    .arg(run.value(QStringLiteral("rows")).toInt());
            ++figures[key].runs;
            if (run.value(QStringLiteral("status")).toInt() != 0) {
                ++figures[key].failures;
                continue;
            }
            for (const QString& field : run.keys()) {
                if (run.value(field).isDouble())
                    values[key][field] << run.value(field).toDouble();
            }
        }
    }
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        const auto& runs = values[it.key()];
        it->ms = median(runs.value(QStringLiteral("ms")));
        it->peakMiB = median(runs.value(QStringLiteral("peak_kib"))) / 1024;
        it->cpuMs = median(runs.value(QStringLiteral("cpu_ms")));
        it->firstFrameMs = median(runs.value(QStringLiteral("first_frame_ms")));
        it->stepHandlerUs = median(runs.value(QStringLiteral("step_handler_ns"))) / 1000;
        it->stepPaintedUs = median(runs.value(QStringLiteral("step_painted_ns"))) / 1000;
    }
    return figures;
}

QString rowsText(const QString& rows) {
    QString text = rows;
    for (qsizetype i = text.size() - 3; i > 0; i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

QString timeText(double us) {
    if (std::isnan(us))
        return QStringLiteral("—");
    if (us >= 10000)
        return QStringLiteral("%1 ms").arg(us / 1000, 0, 'f', 0);
    if (us >= 1000)
        return QStringLiteral("%1 ms").arg(us / 1000, 0, 'f', 2);
    if (us >= 100)
        return QStringLiteral("%1 µs").arg(us, 0, 'f', 0);
    return QStringLiteral("%1 µs").arg(us, 0, 'f', 2);
}

QString ratioText(double ratio) {
    return std::isnan(ratio) ? QStringLiteral("—") : QStringLiteral("%1 ×").arg(ratio, 0, 'f', 2);
}

QString verdict(bool holds) {
    return holds ? QStringLiteral("**holds**") : QStringLiteral("**missed**");
}

class Report {
public:
    Report(QMap<QString, Figure> store, QMap<QString, ProgramFigure> programs, QJsonObject context)
        : m_store(std::move(store))
        , m_programs(std::move(programs))
        , m_context(std::move(context)) {}

    void write(QTextStream& out) const {
        header(out);
        targets(out);
        recordStore(out);
        wholeProgram(out);
        errors(out);
    }

private:
    double us(const QString& operation, const QString& family, const QString& rows, bool cpu = false) const {
        const auto it = m_store.find(operation + QLatin1Char('/') + family + QLatin1Char('/') + rows);
        if (it == m_store.end() || !it->error.isEmpty() || it->repetitions == 0)
            return std::nan("");
        return cpu ? it->cpuMicroseconds : it->microseconds;
    }
    ProgramFigure program(const QString& kind, const QString& name, const QString& rows) const {
        return m_programs.value(kind + QLatin1Char('/') + name + QLatin1Char('/') + rows);
    }
    QString context(const char* key) const { return m_context.value(QLatin1String(key)).toVariant().toString(); }
    QString loadAverage() const {
        QStringList values;
        for (const QJsonValue& value : m_context.value(QStringLiteral("load_avg")).toArray())
            values << QString::number(value.toDouble(), 'f', 2);
        return values.join(QStringLiteral(", "));
    }

    void header(QTextStream& out) const {
        out << "# Benchmark results\n\n"
            << "Written by `bench/run` from the figures of one run; do not edit, run it again. Run of "
            << context("date") << " on " << context("host_name") << " (" << context("num_cpus") << " CPUs, "
            << context("mhz_per_cpu") << " MHz), Qt " << context("qt_version") << ", SQLite "
            << context("sqlite_version") << ", Release build. Logs of 1,000, 100,000 and 1,000,000 generated uses "
            << "(25 vehicles) as SQLite files in WAL mode, as the program keeps them; every write commits with "
            << "SQLite's default `synchronous = FULL`, i.e. with its fsync.\n\n"
            << "Families: **raw** is the sqlite3 C API with every statement prepared once and every record found by "
            << "its key — the limit; **ours** is this program's record store, `records::RecordSet`; **peer** is "
            << "the window a Qt developer writes first, a `QSqlTableModel` with a `QDataWidgetMapper` "
            << "(`bench/PeerWindow.cpp`). Times are medians of the repetitions, wall-clock, per operation; "
            << "the last column compares the CPU time the process spent, which leaves out waiting for the disk. "
            << "Load average when the run began: " << loadAverage() << ".\n\n";
    }

    void targetRow(QTextStream& out, const QString& what, const QString& limit, const QString& measured,
                   std::optional<bool> holds) const {
        out << "| " << what << " | " << limit << " | " << measured << " | "
            << (holds ? verdict(*holds) : QStringLiteral("no figure")) << " |\n";
    }

    void storeTarget(QTextStream& out, const QString& operation, const QString& what, double limit) const {
        const double ours = us(operation, QStringLiteral("ours"), largest);
        const double raw = us(operation, QStringLiteral("raw"), largest);
        const double ratio = ours / raw;
        targetRow(out, what, QStringLiteral("≤ %1 × raw").arg(limit),
                  QStringLiteral("%1 × (ours %2, raw %3)").arg(ratio, 0, 'f', 2).arg(timeText(ours), timeText(raw)),
                  std::isnan(ratio) ? std::nullopt : std::optional<bool>(ratio <= limit));
    }

    void targets(QTextStream& out) const {
        out << "## Targets at 1,000,000 rows\n\n| Target | Limit | Measured | |\n|---|---|---|---|\n";
        const ProgramFigure ours = program(QStringLiteral("startup"), QStringLiteral("ours"), largest);
        const ProgramFigure empty = program(QStringLiteral("startup"), QStringLiteral("empty"), largest);
        const ProgramFigure floor = program(QStringLiteral("startup"), QStringLiteral("floor"), largest);
        const ProgramFigure peer = program(QStringLiteral("startup"), QStringLiteral("peer"), largest);
        ratioTarget(out, QStringLiteral("Start to first record shown, whole process"), QStringLiteral("text floor"),
                    1.10, ours.ms, floor.ms, QStringLiteral("ms"),
                    QStringLiteral("; %1 × the empty window").arg(ours.ms / empty.ms, 0, 'f', 2));
        ratioTarget(out, QStringLiteral("The same against the empty window"), QStringLiteral("empty window"), 1.25,
                    ours.ms, empty.ms, QStringLiteral("ms"),
                    QStringLiteral("; peer %1 ×").arg(peer.ms / empty.ms, 0, 'f', 2));
        storeTarget(out, QStringLiteral("MoveFirst"), QStringLiteral("MoveFirst"), 2);
        storeTarget(out, QStringLiteral("MoveLast"), QStringLiteral("MoveLast"), 2);
        storeTarget(out, QStringLiteral("MoveNext"), QStringLiteral("MoveNext"), 2);
        storeTarget(out, QStringLiteral("SaveField"), QStringLiteral("Save one edited field including its reload"),
                    1.5);
        memoryTargets(out);
        storeTarget(out, QStringLiteral("DeleteThenLast"),
                    QStringLiteral("Delete (raw: DELETE + commit + last-row look-up)"), 2);
        const ProgramFigure step = program(QStringLiteral("step"), QStringLiteral("ours"), largest);
        targetRow(
            out, QStringLiteral("A click on \"next\" until the fields show the record, CPU"), QStringLiteral("≤ 30 µs"),
            QStringLiteral("%1 (with the repaint %2)").arg(timeText(step.stepHandlerUs), timeText(step.stepPaintedUs)),
            std::isnan(step.stepHandlerUs) ? std::nullopt : std::optional<bool>(step.stepHandlerUs <= 30));
        commandTargets(out);
        out << "\n";
    }

    void ratioTarget(QTextStream& out, const QString& what, const QString& yardstick, double limit, double value,
                     double base, const QString& unit, const QString& extra = {}) const {
        const double ratio = value / base;
        const auto number = [&](double x) {
            return unit == QLatin1String("ms") ? QStringLiteral("%1 ms").arg(x, 0, 'f', 1) : timeText(x);
        };
        targetRow(
            out, what, QStringLiteral("≤ %1 × %2").arg(limit, 0, 'f', 2).arg(yardstick),
            QStringLiteral("%1 × (%2 against %3%4)").arg(ratio, 0, 'f', 2).arg(number(value), number(base), extra),
            std::isnan(ratio) ? std::nullopt : std::optional<bool>(ratio <= limit));
    }

    ProgramFigure command(const QString& name, const QString& who, const QString& rows) const {
        return program(QStringLiteral("command-") + name, who, rows);
    }

    void commandTargets(QTextStream& out) const {
        const QString ours = QStringLiteral("ours"), sqlite3 = QStringLiteral("sqlite3");
        const ProgramFigure exported = command(QStringLiteral("export"), ours, largest);
        ratioTarget(out, QStringLiteral("`export`"), QStringLiteral("`sqlite3 -csv`"), 1.5, exported.ms,
                    command(QStringLiteral("export"), sqlite3, largest).ms, QStringLiteral("ms"));
        ratioTarget(out, QStringLiteral("`history` over as many history entries"), QStringLiteral("`sqlite3`"), 3,
                    command(QStringLiteral("history"), ours, largest).ms,
                    command(QStringLiteral("history"), sqlite3, largest).ms, QStringLiteral("ms"));
        ratioTarget(out, QStringLiteral("`report`"), QStringLiteral("`export`"), 3,
                    command(QStringLiteral("report"), ours, largest).ms, exported.ms, QStringLiteral("ms"));
        for (const char* name : {"export", "history", "report", "check"}) {
            const QString what = QLatin1String(name);
            const ProgramFigure large = command(what, ours, largest);
            if (large.runs == 0)
                continue;
            const double small = command(what, ours, sizes.first()).peakMiB;
            const double limit = what == QLatin1String("report") ? 128 : 64;
            targetRow(out, QStringLiteral("Peak memory of `%1`").arg(what), QStringLiteral("≤ %1 MiB").arg(limit),
                      QStringLiteral("%1 MiB").arg(large.peakMiB, 0, 'f', 1),
                      std::isnan(large.peakMiB) ? std::nullopt : std::optional<bool>(large.peakMiB <= limit));
            targetRow(out, QStringLiteral("… and flat from 1,000 to 1,000,000 rows"),
                      QStringLiteral("within %1 MiB").arg(flatMiB),
                      QStringLiteral("%1 MiB and %2 MiB").arg(small, 0, 'f', 1).arg(large.peakMiB, 0, 'f', 1),
                      std::isnan(large.peakMiB - small) ? std::nullopt
                                                        : std::optional<bool>(large.peakMiB - small <= flatMiB));
        }
    }

    void memoryTargets(QTextStream& out) const {
        const double empty = program(QStringLiteral("startup"), QStringLiteral("empty"), largest).peakMiB;
        const double large = program(QStringLiteral("session"), QStringLiteral("ours"), largest).peakMiB;
        const double small = program(QStringLiteral("session"), QStringLiteral("ours"), sizes.first()).peakMiB;
        targetRow(out, QStringLiteral("Peak memory (VmHWM) after last/first/next ×1000/edit"),
                  QStringLiteral("≤ empty window + 10 MiB"),
                  QStringLiteral("ours %1 MiB, empty window %2 MiB: +%3 MiB")
                      .arg(large, 0, 'f', 1)
                      .arg(empty, 0, 'f', 1)
                      .arg(large - empty, 0, 'f', 1),
                  std::isnan(large - empty) ? std::nullopt : std::optional<bool>(large <= empty + 10));
        const double change = (large - small) / small * 100;
        targetRow(out, QStringLiteral("The same peak at 1,000 and 1,000,000 rows"), QStringLiteral("within 5 %"),
                  QStringLiteral("%1 MiB and %2 MiB: %3 %")
                      .arg(small, 0, 'f', 1)
                      .arg(large, 0, 'f', 1)
                      .arg(change, 0, 'f', 1),
                  std::isnan(change) ? std::nullopt : std::optional<bool>(std::abs(change) <= 5));
    }

    void recordStore(QTextStream& out) const {
        out << "## Record store: time per operation\n\n";
        for (const Operation& operation : operations) {
            out << "### " << operation.title << "\n\n"
                << "raw: " << operation.raw << ". ours: " << operation.ours << ". peer: " << operation.peer << ".\n\n"
                << "| Rows | raw | ours | peer | ours/raw | peer/ours | CPU time ours/raw |\n"
                << "|---:|---:|---:|---:|---:|---:|---:|\n";
            for (const QString& rows : sizes) {
                const double raw = us(operation.name, QStringLiteral("raw"), rows);
                const double ours = us(operation.name, QStringLiteral("ours"), rows);
                const double peer = us(operation.name, QStringLiteral("peer"), rows);
                out << "| " << rowsText(rows) << " | " << timeText(raw) << " | " << timeText(ours) << " | "
                    << timeText(peer) << " | " << ratioText(ours / raw) << " | " << ratioText(peer / ours) << " | "
                    << ratioText(us(operation.name, QStringLiteral("ours"), rows, true) /
                                 us(operation.name, QStringLiteral("raw"), rows, true))
                    << " |\n";
            }
            out << "\n";
        }
    }

    void wholeProgram(QTextStream& out) const {
        startup(out);
        steps(out);
        sessions(out);
        commands(out);
    }

    void startup(QTextStream& out) const {
        out << "## Start-up\n\n"
            << "Offscreen (`QT_QPA_PLATFORM=offscreen`), median of the runs; the programs take turns. Three windows: "
            << "**empty**, an empty maximised `QWidget` (`bench/EmptyWindow.cpp`); **text floor**, the window's "
            << "widgets with the window's geometry, fonts, style, texts and Qt's German translation, filled with "
            << "fixed texts and linking no SQL (`bench/TextFloor.cpp`); **ours**, the program. What ours needs "
            << "beyond the floor is its own work: Qt SQL and its driver, opening the log, the first record, the "
            << "vehicle list.\n\n"
            << "*First frame*: from starting the process until the first frame has been flushed, as the child "
            << "reports it on the monotonic clock. For ours this is `kfz-bench-our-window --first-frame`, which "
            << "builds the window from the program's own libraries as `kfz-nutzung` does. *Whole process*: until "
            << "the process has quit after its first frame (`kfz-nutzung --database FILE --exit-after-first-paint`; "
            << "**peer** is `bench/PeerWindow.cpp`); this includes Qt's teardown.\n\n"
            << "| Rows | | empty | text floor | ours | peer | ours/floor | ours/empty | floor/empty | runs |\n"
            << "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const QString& rows : sizes) {
            const auto figure = [&](const char* kind, const char* name) {
                return program(QLatin1String(kind), QLatin1String(name), rows);
            };
            const double empty = figure("first-frame", "empty").firstFrameMs;
            const double floor = figure("first-frame", "floor").firstFrameMs;
            const double ours = figure("first-frame", "ours").firstFrameMs;
            out << "| " << rowsText(rows) << " | first frame | " << msText(empty) << " | " << msText(floor) << " | "
                << msText(ours) << " | | " << ratioText(ours / floor) << " | " << ratioText(ours / empty) << " | "
                << ratioText(floor / empty) << " | " << figure("first-frame", "ours").runs << " |\n";
            const ProgramFigure e = figure("startup", "empty"), f = figure("startup", "floor"),
                                o = figure("startup", "ours"), p = figure("startup", "peer");
            out << "| " << rowsText(rows) << " | whole process | " << msText(e.ms) << " | " << msText(f.ms) << " | "
                << msText(o.ms) << " | " << msText(p.ms) << " | " << ratioText(o.ms / f.ms) << " | "
                << ratioText(o.ms / e.ms) << " | " << ratioText(f.ms / e.ms) << " | " << o.runs << " |\n";
        }
        out << "\n";
    }

    void steps(QTextStream& out) const {
        out << "## A step to the next record, CPU time\n\n"
            << "CPU time of the GUI thread per step, median of five rounds of 180 steps, one after the other from the "
               "first record, so every step shows a record not shown before. "
            << "**ours**: `click()` on the bar's \"next\" button in the program's window (store, conversions, the "
            << "five fields filled); *with repaint*: then the update request it posted (layout, paint, flush). "
            << "**text floor**: the floor's five plain line edits given the next generated record's texts by "
            << "`setText` (names and registrations repeating, dates and distances new each time; no tooltip, the "
            << "cursor left at the end), the toolkit's share of any step. "
               "**store**: `RecordSet::moveNext` alone (from the record store's benchmark).\n\n"
            << "| Rows | store | ours | ours with repaint | text floor | floor with repaint | ours − floor − store |\n"
            << "|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const QString& rows : sizes) {
            const ProgramFigure ours = program(QStringLiteral("step"), QStringLiteral("ours"), rows);
            const ProgramFigure floor = program(QStringLiteral("step"), QStringLiteral("floor"), rows);
            const double store = us(QStringLiteral("MoveNext"), QStringLiteral("ours"), rows, true);
            out << "| " << rowsText(rows) << " | " << timeText(store) << " | " << timeText(ours.stepHandlerUs) << " | "
                << timeText(ours.stepPaintedUs) << " | " << timeText(floor.stepHandlerUs) << " | "
                << timeText(floor.stepPaintedUs) << " | " << timeText(ours.stepHandlerUs - floor.stepHandlerUs - store)
                << " |\n";
        }
        out << "\n";
    }

    void sessions(QTextStream& out) const {
        out << "## Peak memory of the window\n\n"
            << "The kernel's high-water mark of the resident set when the process ended "
            << "(`ru_maxrss`, the same counter as VmHWM). For **ours** and **peer** the window goes to the last, the "
            << "first and 1000 × the next record and saves one edited field after its first paint "
            << "(`bench/OurWindowMain.cpp` builds the program's own window as `kfz-nutzung` does; the peer uses "
            << "`--operations`); the empty window and the text floor only paint. At start-up, `kfz-nutzung` itself "
            << "peaks at the figure in the last column.\n\n"
            << "| Rows | empty window | text floor | ours | peer | ours − empty | kfz-nutzung at start-up |\n"
            << "|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const QString& rows : sizes) {
            const double empty = program(QStringLiteral("startup"), QStringLiteral("empty"), rows).peakMiB;
            const double floor = program(QStringLiteral("startup"), QStringLiteral("floor"), rows).peakMiB;
            const double ours = program(QStringLiteral("session"), QStringLiteral("ours"), rows).peakMiB;
            const double peer = program(QStringLiteral("session"), QStringLiteral("peer"), rows).peakMiB;
            const double start = program(QStringLiteral("startup"), QStringLiteral("ours"), rows).peakMiB;
            out << "| " << rowsText(rows) << " | " << mibText(empty) << " | " << mibText(floor) << " | "
                << mibText(ours) << " | " << mibText(peer) << " | " << mibText(ours - empty) << " | " << mibText(start)
                << " |\n";
        }
        out << "\n";
    }

    void commands(QTextStream& out) const {
        out << "## Subcommands over the whole log\n\n"
            << "Each run is a process of its own on a log with one history entry per use; wall-clock time, CPU "
            << "time (user + system) and peak memory (`ru_maxrss`) of the child, medians of the runs (one run on "
            << "the largest log unless `KFZ_BENCH_LARGE_ROUNDS` says more). The yardstick is `sqlite3` doing the "
            << "same reading into a file: for `export` `sqlite3 -readonly -csv -header` of the same columns in the "
            << "same order, for `history` `sqlite3 -readonly` printing the same history rows newest first; "
            << "`report` is set against `export`, which reads the same rows.\n\n"
            << "| Command | Rows | ours | yardstick | ours/yardstick | CPU ours | peak ours | peak yardstick |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const char* name : {"export", "history", "report", "check"}) {
            const QString what = QLatin1String(name);
            for (const QString& rows : sizes) {
                const ProgramFigure ours = command(what, QStringLiteral("ours"), rows);
                if (ours.runs == 0)
                    continue;
                const bool againstExport = what == QLatin1String("report") || what == QLatin1String("check");
                const ProgramFigure yardstick = againstExport
                                                    ? command(QStringLiteral("export"), QStringLiteral("ours"), rows)
                                                    : command(what, QStringLiteral("sqlite3"), rows);
                out << "| `" << what << "`" << (againstExport ? QStringLiteral(" (against `export`)") : QString())
                    << " | " << rowsText(rows) << " | " << msText(ours.ms) << " | " << msText(yardstick.ms) << " | "
                    << ratioText(ours.ms / yardstick.ms) << " | " << msText(ours.cpuMs) << " | "
                    << mibText(ours.peakMiB) << " | " << mibText(yardstick.peakMiB) << " |\n";
            }
        }
        out << "\n";
    }

    static QString msText(double ms) {
        if (std::isnan(ms))
            return QStringLiteral("—");
        return ms >= 10000 ? QStringLiteral("%1 s").arg(ms / 1000, 0, 'f', 1)
                           : QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
    }
    static QString mibText(double mib) {
        return std::isnan(mib) ? QStringLiteral("—") : QStringLiteral("%1 MiB").arg(mib, 0, 'f', 1);
    }

    void errors(QTextStream& out) const {
        QStringList lines;
        for (auto it = m_store.begin(); it != m_store.end(); ++it)
            if (!it->error.isEmpty())
                lines << QStringLiteral("- `%1`: %2").arg(it.key(), it->error);
        for (auto it = m_programs.begin(); it != m_programs.end(); ++it)
            if (it->failures)
                lines << QStringLiteral("- `%1`: %2 of %3 runs did not quit with status 0")
                             .arg(it.key())
                             .arg(it->failures)
                             .arg(it->runs);
        if (lines.isEmpty())
            return;
        out << "## Failed runs\n\n" << lines.join(QLatin1Char('\n')) << "\n\n";
    }

    QMap<QString, Figure> m_store;
    QMap<QString, ProgramFigure> m_programs;
    QJsonObject m_context;
};

std::optional<QJsonObject> readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        QTextStream(stderr) << "usage: kfz-bench-report RECORDS.json PROGRAM.json COMMANDS.json RESULTS.md" << Qt::endl;
        return 2;
    }
    const auto store = readJson(QString::fromLocal8Bit(argv[1]));
    const auto programs = readJson(QString::fromLocal8Bit(argv[2]));
    const auto commands = readJson(QString::fromLocal8Bit(argv[3]));
    QFile out(QString::fromLocal8Bit(argv[4]));
    if (!store || !programs || !commands || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream(stderr) << "kfz-bench-report: cannot read the figures or write the report" << Qt::endl;
        return 2;
    }
    QTextStream stream(&out);
    Report(readRecordStore(*store), readPrograms({*programs, *commands}),
           store->value(QStringLiteral("context")).toObject())
        .write(stream);
    return 0;
}

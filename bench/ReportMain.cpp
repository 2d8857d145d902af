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
    int runs = 0;
    int failures = 0;
};

// "startup/ours/1000000" → medians of its runs.
QMap<QString, ProgramFigure> readPrograms(const QJsonObject& root) {
    QMap<QString, QList<double>> times, peaks;
    QMap<QString, ProgramFigure> figures;
    for (const QJsonValue& value : root.value(QStringLiteral("runs")).toArray()) {
        const QJsonObject run = value.toObject();
        const QString key =
            QStringLiteral("%1/%2/%3")
                .arg(run.value(QStringLiteral("kind")).toString(), run.value(QStringLiteral("program")).toString())
                .arg(run.value(QStringLiteral("rows")).toInt());
        ++figures[key].runs;
        if (run.value(QStringLiteral("status")).toInt() != 0) {
            ++figures[key].failures;
            continue;
        }
        times[key] << run.value(QStringLiteral("ms")).toDouble();
        peaks[key] << run.value(QStringLiteral("peak_kib")).toDouble() / 1024;
    }
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        it->ms = median(times.value(it.key()));
        it->peakMiB = median(peaks.value(it.key()));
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
        const ProgramFigure peer = program(QStringLiteral("startup"), QStringLiteral("peer"), largest);
        const double startRatio = ours.ms / empty.ms;
        targetRow(out, QStringLiteral("Start to first record shown"), QStringLiteral("≤ 1.25 × empty window"),
                  QStringLiteral("%1 × (kfz-nutzung %2 ms, empty window %3 ms; peer %4 ×)")
                      .arg(startRatio, 0, 'f', 2)
                      .arg(ours.ms, 0, 'f', 1)
                      .arg(empty.ms, 0, 'f', 1)
                      .arg(peer.ms / empty.ms, 0, 'f', 2),
                  std::isnan(startRatio) ? std::nullopt : std::optional<bool>(startRatio <= 1.25));
        storeTarget(out, QStringLiteral("MoveFirst"), QStringLiteral("MoveFirst"), 2);
        storeTarget(out, QStringLiteral("MoveLast"), QStringLiteral("MoveLast"), 2);
        storeTarget(out, QStringLiteral("MoveNext"), QStringLiteral("MoveNext"), 2);
        storeTarget(out, QStringLiteral("SaveField"), QStringLiteral("Save one edited field including its reload"),
                    1.5);
        memoryTargets(out);
        storeTarget(out, QStringLiteral("DeleteThenLast"),
                    QStringLiteral("Delete (raw: DELETE + commit + last-row look-up)"), 2);
        out << "\n";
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
        out << "## Whole program\n\n"
            << "Start-up: from starting the process until it has quit, offscreen "
            << "(`QT_QPA_PLATFORM=offscreen`), median of the runs; the programs take turns. **kfz-nutzung** is the "
            << "program itself with `--database FILE --exit-after-first-paint`, which quits right after the window "
            << "with its first record has been painted; **empty window** is an empty maximised `QWidget` that "
            << "quits after its first paint (`bench/EmptyWindow.cpp`); **peer** is `bench/PeerWindow.cpp` quitting "
            << "after its first paint.\n\n"
            << "| Rows | empty window | kfz-nutzung | peer | kfz-nutzung/empty | peer/empty | runs |\n"
            << "|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const QString& rows : sizes) {
            const ProgramFigure empty = program(QStringLiteral("startup"), QStringLiteral("empty"), rows);
            const ProgramFigure ours = program(QStringLiteral("startup"), QStringLiteral("ours"), rows);
            const ProgramFigure peer = program(QStringLiteral("startup"), QStringLiteral("peer"), rows);
            out << "| " << rowsText(rows) << " | " << msText(empty.ms) << " | " << msText(ours.ms) << " | "
                << msText(peer.ms) << " | " << ratioText(ours.ms / empty.ms) << " | " << ratioText(peer.ms / empty.ms)
                << " | " << ours.runs << " |\n";
        }
        out << "\nPeak memory: the kernel's high-water mark of the resident set when the process ended "
            << "(`ru_maxrss`, the same counter as VmHWM). For **ours** and **peer** the window goes to the last, the "
            << "first and 1000 × the next record and saves one edited field after its first paint "
            << "(`bench/OurWindowMain.cpp` builds the program's own window as `kfz-nutzung` does; the peer uses "
            << "`--operations`); the empty window only paints. At start-up, `kfz-nutzung` itself peaks at the "
            << "figure in the last column.\n\n"
            << "| Rows | empty window | ours | peer | ours − empty | kfz-nutzung at start-up |\n"
            << "|---:|---:|---:|---:|---:|---:|\n";
        for (const QString& rows : sizes) {
            const double empty = program(QStringLiteral("startup"), QStringLiteral("empty"), rows).peakMiB;
            const double ours = program(QStringLiteral("session"), QStringLiteral("ours"), rows).peakMiB;
            const double peer = program(QStringLiteral("session"), QStringLiteral("peer"), rows).peakMiB;
            const double start = program(QStringLiteral("startup"), QStringLiteral("ours"), rows).peakMiB;
            out << "| " << rowsText(rows) << " | " << mibText(empty) << " | " << mibText(ours) << " | " << mibText(peer)
                << " | " << mibText(ours - empty) << " | " << mibText(start) << " |\n";
        }
        out << "\n";
    }

    static QString msText(double ms) {
        return std::isnan(ms) ? QStringLiteral("—") : QStringLiteral("%1 ms").arg(ms, 0, 'f', 1);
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
    if (argc != 4) {
        QTextStream(stderr) << "usage: kfz-bench-report RECORDS.json PROGRAM.json RESULTS.md" << Qt::endl;
        return 2;
    }
    const auto store = readJson(QString::fromLocal8Bit(argv[1]));
    const auto programs = readJson(QString::fromLocal8Bit(argv[2]));
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!store || !programs || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream(stderr) << "kfz-bench-report: cannot read the figures or write the report" << Qt::endl;
        return 2;
    }
    QTextStream stream(&out);
    Report(readRecordStore(*store), readPrograms(*programs), store->value(QStringLiteral("context")).toObject())
        .write(stream);
    return 0;
}

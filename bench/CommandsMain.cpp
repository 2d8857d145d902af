// The subcommands that read the whole log, against sqlite3 doing the same reading into a file: time and peak
// memory of each as a child process, on logs of 1,000 to 1,000,000 uses with one history entry per use.
//   kfz-bench-commands ROUNDS OUT.json    (the largest log gets $KFZ_BENCH_LARGE_ROUNDS rounds, default 1)
#include "GeneratedLog.h"
#include "Launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cstdio>

namespace {

using Command = std::vector<std::string>;

// One measured command line. When toStdout is set, make ignores the out path and main has launch
// redirect the output there; otherwise the program receives the path as an argument and writes the
// file itself.
struct Way {
    const char* command; // the subcommand measured
    const char* program; // "ours" or "sqlite3"
    const char* output;  // the file name written in the work folder
    bool toStdout;       // the output is what the program prints
    Command (*make)(const std::string& log, const std::string& out, const std::string& sqlite3);
};

// The same rows in the same order as the program reads them.
constexpr const char* exportQuery = "SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz FROM kfz_Nutzung "
                                    "ORDER BY Nutzung_Beginn IS NULL, Nutzung_Beginn, id";
constexpr const char* historyQuery = "SELECT Historie_id, id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, "
                                     "Aenderung, Zeitpunkt, Benutzer FROM kfz_Nutzung_Historie "
                                     "ORDER BY Historie_id DESC";

// Within a round the entries run in this order, which puts the program and sqlite3 next to each
// other for export and history. The report and check entries have no sqlite3 counterpart.
const Way ways[] = {
    {"export", "ours", "export.csv", false,
     [](const std::string& log, const std::string& out, const std::string&) {
         return Command{KFZ_PROGRAM, "--database", log, "export", out};
     }},
    {"export", "sqlite3", "export-sqlite3.csv", true,
     [](const std::string& log, const std::string&, const std::string& sqlite3) {
         // SQLite sorts NULL before other values, so the IS NULL key in the query is what moves
         // uses without a begin to the end.
         return Command{sqlite3, "-readonly", "-csv", "-header", log, exportQuery};
     }},
    {"history", "ours", "history.txt", true,
     [](const std::string& log, const std::string&, const std::string&) {
         return Command{KFZ_PROGRAM, "--database", log, "history"};
     }},
    {"history", "sqlite3", "history-sqlite3.txt", true,
     [](const std::string& log, const std::string&, const std::string& sqlite3) {
         return Command{sqlite3, "-readonly", log, historyQuery};
     }},
    {"report", "ours", "report.pdf", false,
     [](const std::string& log, const std::string& out, const std::string&) {
         return Command{KFZ_PROGRAM, "--database", log, "report", out};
     }},
    {"check", "ours", "check.txt", true,
     [](const std::string& log, const std::string&, const std::string&) {
         return Command{KFZ_PROGRAM, "--database", log, "check"};
     }},
};

// A subcommand is measured once the program lists it in its --help.
QStringList programCommands(const QString& folder) {
    // The help text goes through a file because launch writes a child's output to a path. If it
    // cannot be opened, the list stays empty and main skips the program's own entries.
    const std::string listing = QDir(folder).filePath(QStringLiteral("help.txt")).toStdString();
    bench::launch({KFZ_PROGRAM, "--help"}, 60, listing);
    QFile file(QString::fromStdString(listing));
    QStringList names;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            // Exactly two leading spaces mark a subcommand. A line "  export FILE" yields
            // "export", while "  --help" is dropped as an option and a more deeply indented line
            // as continued description.
            if (line.startsWith("  ") && !line.startsWith("   ") && !line.trimmed().startsWith('-'))
                names << QString::fromUtf8(line.trimmed().split(' ').first());
        }
    }
    return names;
}

// Builds one flat entry per run, so a reader can group them by command, program and rows. The
// counts are cast to double, the form of a JSON number in Qt, which holds whole numbers exactly up
// to 2^53.
QJsonObject record(const Way& way, int rows, const bench::Outcome& outcome, qint64 bytes) {
    return {{QStringLiteral("kind"), QStringLiteral("command")},
            {QStringLiteral("command"), QLatin1String(way.command)},
            {QStringLiteral("program"), QLatin1String(way.program)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("ms"), outcome.milliseconds},
            {QStringLiteral("cpu_ms"), outcome.cpuMs},
            {QStringLiteral("peak_kib"), static_cast<double>(outcome.peakKiB)},
            {QStringLiteral("status"), outcome.status},
            {QStringLiteral("bytes"), static_cast<double>(bytes)}};
}

} // namespace

// Measures every available entry on each log size and writes the results in one go at the end. A
// log that cannot be generated ends the run with 2 before any results are written.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kfz-bench-commands ROUNDS OUT.json\n");
        return 2;
    }
    // Text that is not a number gives 0 rounds, which leaves only the largest log to be measured.
    const int rounds = std::atoi(argv[1]);
    const int largeRounds = qEnvironmentVariableIsSet("KFZ_BENCH_LARGE_ROUNDS")
                                ? qEnvironmentVariableIntValue("KFZ_BENCH_LARGE_ROUNDS")
                                : 1;
    // The path is empty when sqlite3 is not installed; its entries are then skipped and the
    // program is measured alone.
    const std::string sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3")).toStdString();
    const QString work = QFileInfo(QString::fromLocal8Bit(argv[2])).absolutePath() + QStringLiteral("/commands");
    QDir().mkpath(work);
    const QStringList available = programCommands(work);
    QJsonArray runs;
    for (const int rows : bench::logSizes) {
        // Generating a log can take long, so it happens here, before the first child is started
        // and timed.
        const auto log = bench::ensureHistoryLog(rows);
        if (!log)
            return 2;
        // Relies on logSizes being in ascending order, with the largest log last.
        const int count = rows == bench::logSizes.back() ? largeRounds : rounds;
        // Each round goes through all entries before the next begins, so a slow spell of the
        // machine does not fall on the repeats of one entry alone.
        for (int round = 0; round < count; ++round) {
            for (const Way& way : ways) {
                if (std::string(way.program) == "sqlite3" ? sqlite3.empty()
                                                          : !available.contains(QLatin1String(way.command)))
                    continue;
                const QString out = QDir(work).filePath(QLatin1String(way.output));
                // A file left from an earlier run would otherwise be counted as this run's output
                // if the command fails before writing. Without a file the recorded size is 0.
                QFile::remove(out);
                const auto outcome = bench::launch(way.make(log->toStdString(), out.toStdString(), sqlite3), 1800,
                                                   way.toStdout ? out.toStdString() : std::string());
                // Only the status is adjusted in this copy; time and memory are recorded as
                // measured.
                auto measured = outcome;
                // check exits with 1 when it lists implausible records, as it may on generated uses.
                if (std::string(way.command) == "check" && measured.status == 1)
                    measured.status = 0;
                runs.append(record(way, rows, measured, QFileInfo(out).size()));
                // Progress goes to stderr and shows the time right away, while the JSON appears
                // only after the last run.
                std::fprintf(stderr, "%s %s %d: %.0f ms\n", way.program, way.command, rows, outcome.milliseconds);
                QFile::remove(out);
            }
        }
    }
    // Opening the file this late means that a run cut short leaves an earlier result file
    // untouched.
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("runs"), runs}}).toJson());
    return 0;
}

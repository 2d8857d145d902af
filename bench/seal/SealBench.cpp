// What the seal costs a save on SQLite: an edit of one field and a new record, each with its history
// entry sealed, against the same save with sealing switched off, each on a copy of the generated log of
// its own. The repetitions take turns in random order (--benchmark_enable_random_interleaving), so both
// meet the machine's slow moments alike. The figures go to stderr; stdout gets a Markdown section with
// the medians and their ratio.
#include "GeneratedLog.h"

#include "records/store/Chain.h"
#include "records/store/Database.h"
#include "records/store/RecordSet.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

namespace {

constexpr int rowCounts[] = {1000, 100000};

enum class Save { Field, NewRecord };

bool failed(benchmark::State& state, const records::MaybeError& error) {
    if (error)
        state.SkipWithError(qPrintable(error->message));
    return error.has_value();
}

// One run of a save on `path`, the seal switched on or off before the log is opened, so that its
// statements are prepared as they are then.
void save(benchmark::State& state, const QString& path, Save what, bool sealed) {
    records::Chain::setSealing(sealed);
    records::Database db = records::Database::open(path);
    records::RecordSet records(records::usageTable());
    if (failed(state, records.open(db)) || failed(state, records.moveLast()))
        return;
    long long iteration = 0;
    const QList<records::FieldEdit> newRecord{{0, QStringLiteral("Erika Mustermann")},
                                              {1, QStringLiteral("05.03.2024 08:15")},
                                              {2, QStringLiteral("05.03.2024 09:15")},
                                              {3, QStringLiteral("42")},
                                              {4, QStringLiteral("B-KF 1000")}};
    for (auto _ : state) {
        records::MaybeError error;
        if (what == Save::Field) {
            error = records.write(
                {{records::usage::km, iteration++ % 2 ? QStringLiteral("124,5") : QStringLiteral("123,5")}});
        } else {
            records.addNew();
            error = records.update(newRecord);
        }
        if (failed(state, error))
            break;
    }
    records::Chain::setSealing(true);
}

// Keeps the medians of the runs, by name, for the ratio.
class Medians : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

std::string name(Save what, bool sealed, int rows) {
    return std::string(what == Save::Field ? "SaveField" : "AddNew") + (sealed ? "/sealed/" : "/unsealed/") +
           std::to_string(rows);
}

void printTable(const Medians& medians) {
    std::printf("\n## The seal's cost of a save (SQLite)\n\n"
                "Medians of 30 repetitions, sealed and unsealed taking turns; a save is the window's write of "
                "one edited field with the record's reload, or of a new record, with its history entry.\n\n"
                "| Save | Records | sealed (µs) | unsealed (µs) | sealed / unsealed |\n|---|---:|---:|---:|---:|\n");
    for (const Save what : {Save::Field, Save::NewRecord}) {
        for (const int rows : rowCounts) {
            const auto sealed = medians.medians.find(name(what, true, rows));
            const auto unsealed = medians.medians.find(name(what, false, rows));
            if (sealed == medians.medians.end() || unsealed == medians.medians.end())
                continue;
            std::printf("| %s | %d | %.1f | %.1f | %.3f |\n", what == Save::Field ? "edited field" : "new record", rows,
                        sealed->second, unsealed->second, sealed->second / unsealed->second);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir copies;
    if (!copies.isValid())
        return 2;
    for (const int rows : rowCounts) {
        const auto generated = bench::ensureLog(rows);
        if (!generated || !bench::restoreLog(*generated, rows))
            return 2;
        for (const Save what : {Save::Field, Save::NewRecord}) {
            for (const bool sealed : {true, false}) {
                const std::string benchmark = name(what, sealed, rows);
                QString copy = copies.filePath(QString::fromStdString(benchmark).replace(QLatin1Char('/'), u'-'));
                if (!QFile::copy(*generated, copy))
                    return 2;
                // Opened once for writing before any timing: the log gets what this version adds to it.
                if (!records::Database::open(copy).isOpen())
                    return 2;
                benchmark::RegisterBenchmark(benchmark.c_str(),
                                             [=](benchmark::State& state) { save(state, copy, what, sealed); })
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->Iterations(50)
                    ->Repetitions(30)
                    ->DisplayAggregatesOnly(true);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    Medians medians;
    medians.SetOutputStream(&std::cerr);
    medians.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&medians);
    benchmark::Shutdown();
    printTable(medians);
    return 0;
}

// The record store against the raw SQLite limit and the naive QSqlTableModel peer, side by side in one run.
#include "Families.h"
#include "GeneratedLog.h"

#include <QApplication>

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace bench {

// The result becomes the first part of each benchmark's name. The switch has no default, so a
// compiler can warn when a new Operation lacks a name; the empty text is reached only by a value
// outside the enumeration.
const char* operationName(Operation operation) {
    switch (operation) {
    case Operation::Open:
        return "Open";
    case Operation::MoveFirst:
        return "MoveFirst";
    case Operation::MoveLast:
        return "MoveLast";
    case Operation::MoveNext:
        return "MoveNext";
    case Operation::SaveField:
        return "SaveField";
    case Operation::AddNew:
        return "AddNew";
    case Operation::DeleteThenLast:
        return "DeleteThenLast";
    }
    return "";
}

// Decides two things: configure gives these operations fixed iteration counts, and registerAll
// restores the log after each of their runs.
bool writes(Operation operation) {
    return operation == Operation::SaveField || operation == Operation::AddNew ||
           operation == Operation::DeleteThenLast;
}

// The texts follow the order employee, begin, end, kilometres, registration, in the form a user
// types them.
QStringList Texts::newRecord() {
    return {QStringLiteral("Erika Mustermann"), QStringLiteral("05.03.2024 08:15"), QStringLiteral("05.03.2024 09:15"),
            QStringLiteral("42"), QStringLiteral("B-KF 1000")};
}

QString Texts::km(long long iteration) {
    // Two texts in turn make each save differ from the one before: iteration 0 gives "123,5",
    // iteration 1 "124,5", iteration 2 "123,5" again.
    return iteration % 2 ? QStringLiteral("124,5") : QStringLiteral("123,5");
}

namespace {

using Runner = void (*)(Operation, benchmark::State&, const QString&);

struct Family {
    const char* name;
    Runner run;
};

// The name also selects the peer's iteration counts in configure, so renaming an entry here means
// changing the comparison there.
constexpr Family families[] = {{"raw", raw::run}, {"ours", ours::run}, {"peer", peer::run}};

// Writes run a fixed number of times, so a small log never runs out of records to delete. The peer's
// slow cases get few iterations: each one reads the whole table.
void configure(benchmark::internal::Benchmark* b, const Family& family, Operation operation, int rows) {
    // Real time is used because waiting for the disk does not show up as CPU time. The repetitions
    // set here are defaults that a later call on the same benchmark replaces.
    b->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);
    const bool peer = std::string(family.name) == "peer";
    const bool peerReadsAll = peer && (operation == Operation::MoveLast || operation == Operation::SaveField ||
                                       operation == Operation::DeleteThenLast);
    // The first matching branch wins, so the peer's slow cases must come before the general write
    // cases. The peer's SaveField gets 2 iterations at 1,000,000 rows, 5 at 100,000 and 100 below
    // that. Reads that match no branch leave the count to the library.
    if (peerReadsAll && rows >= 1000000)
        b->Iterations(2)->Repetitions(3);
    else if (peerReadsAll && rows >= 100000)
        b->Iterations(5);
    else if (writes(operation) && peer)
        b->Iterations(100);
    else if (writes(operation))
        b->Iterations(50)->Repetitions(15); // a commit's fsync varies much from one moment to the next
}

void registerAll() {
    for (const Operation operation : operations) {
        for (const int rows : logSizes) {
            const QString path = logPath(rows);
            for (const Family& family : families) {
                const std::string name =
                    std::string(operationName(operation)) + '/' + family.name + '/' + std::to_string(rows);
                // The lambda runs long after these loops have ended, so it captures operation,
                // rows, path and family by copy. Restoring happens after family.run returns,
                // outside the timed loop, and gives the next repetition its records back.
                auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                    family.run(operation, state, path);
                    if (writes(operation) && !restoreLog(path, rows))
                        state.SkipWithError("cannot restore the log");
                });
                configure(b, family, operation, rows);
            }
        }
    }
}

} // namespace

} // namespace bench

int main(int argc, char** argv) {
    // QApplication reads this variable when it is constructed, so it must be set before. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Missing logs are generated before any measurement. Existing ones are restored too, since a
    // write benchmark that was cut short may have left its records behind.
    for (const int rows : bench::logSizes) {
        const auto path = bench::ensureLog(rows);
        if (!path || !bench::restoreLog(*path, rows))
            return 2;
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv, so whatever is left is a mistyped
    // argument and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::AddCustomContext("qt_version", qVersion());
    benchmark::AddCustomContext("sqlite_version", sqlite3_libversion());
    benchmark::AddCustomContext("log_folder", qPrintable(bench::dataFolder()));
    bench::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// `kfz-nutzung import` of 100,000 usage records against the command-line way: mdb-export piped into
// sqlite3 .import, on the same Access file, each into a new SQLite file.
#include "MdbWriter.h"
#include "mdbreader/MdbReader.h"
#include "records/base/Schema.h"
#include "records/import/Importer.h"
#include "records/import/ReaderProcess.h"
#include "records/store/Database.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Shares its name with the namespace `records`. Before `::` only namespaces and types are looked
// up, so `records::Database` still means the namespace.
constexpr int records = 100000;

// Four of the five names have letters beyond ASCII, so both ways have to convert such text.
const QStringList employees{QStringLiteral("Müller, Hans"), QStringLiteral("Weiß, Jürgen"),
                            QStringLiteral("Schmidt, Eva"), QStringLiteral("Özdemir, Ayşe"),
                            QStringLiteral("Groß, Bärbel")};

// Made at the first call, shared by all benchmarks and deleted with its contents when the program
// ends.
QTemporaryDir& folder() {
    static QTemporaryDir instance;
    return instance;
}

// A file as the old program would have left it: an id, the five fields, a handful of vehicles.
const QString& accessFile() {
    // Runs once; later calls get the same path. A failed write leaves the path empty for good,
    // which the benchmarks that write a log check before their loops.
    static const QString path = [] {
        using Type = MdbWriter::Type;
        QList<QVariantList> uses;
        for (int i = 0; i < records; ++i) {
            // Uses begin every six hours from 07:30 (.3125 of a day) and last three hours plus up
            // to six quarter hours (1/96 of a day each). At `i` = 6 that is 4.5 hours, still short
            // of the next begin, so no two overlap.
            const double begin = 40000.0 + i / 4.0 + 0.3125;
            uses << QVariantList{i + 1,
                                 employees[i % employees.size()],
                                 begin,
                                 begin + 0.125 + (i % 7) / 96.0,
                                 12.5 + (i % 400) / 10.0,
                                 QStringLiteral("B-KF %1").arg(100 + i % 12)};
        }
        // The same twelve plates, 100 to 111, that the uses take by `i % 12`, so each use names a
        // listed vehicle.
        QList<QVariantList> vehicles;
        for (int i = 0; i < 12; ++i)
            vehicles << QVariantList{i + 1, QStringLiteral("B-KF %1").arg(100 + i)};
        MdbWriter writer;
        writer.addTable(QStringLiteral("kfz_Nutzung"),
                        {{QStringLiteral("ID"), Type::Long},
                         {QStringLiteral("Mitarbeiter"), Type::Text},
                         {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
                         {QStringLiteral("Nutzung_Ende"), Type::DateTime},
                         {QStringLiteral("km"), Type::Double},
                         {QStringLiteral("kfz"), Type::Text}},
                        uses);
        writer.addTable(QStringLiteral("Firmenfahrzeuge"),
                        {{QStringLiteral("ID"), Type::Long}, {QStringLiteral("Kennzeichen"), Type::Text}}, vehicles);
        const QString file = folder().filePath(QStringLiteral("fahrten.mdb"));
        return writer.write(file) ? file : QString();
    }();
    return path;
}

// The -wal and -shm files belong to the log beside them. Left behind, they would meet a new
// database of the same name. Removing a file that is not there does nothing.
QString freshLog() {
    const QString path = folder().filePath(QStringLiteral("log.sqlite"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    return path;
}

// Counted on a connection of its own: the pipeline's file is no log of this program.
qint64 countRecords(const QString& path) {
    // Stays -1 if the file cannot be opened or asked, which never equals the expected number, so
    // the caller reports it.
    qint64 count = -1;
    {
        // The inner block ends the query and the handle before `removeDatabase`, which otherwise
        // warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() && query.exec(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung")) && query.next())
            count = query.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// Opening the new log (which creates its tables) and the import, as `kfz-nutzung import` does them.
void BM_Import(benchmark::State& state) {
    if (accessFile().isEmpty())
        return state.SkipWithError("the Access file cannot be written");
    for (auto _ : state) {
        // Deleting the previous log is not part of an import, so the clock stands still meanwhile.
        state.PauseTiming();
        const QString log = freshLog();
        state.ResumeTiming();
        // `db` and `importer` are destroyed at the end of each pass with the clock running, so
        // that work is in the figure too.
        records::Database db = records::Database::open(log);
        records::Importer importer(db);
        const auto result = importer.run(accessFile());
        if (const auto* error = std::get_if<records::StoreError>(&result))
            return state.SkipWithError(qPrintable(error->message));
    }
    // Each pass deletes the log before it, so this counts the last pass only.
    if (countRecords(folder().filePath(QStringLiteral("log.sqlite"))) != records)
        state.SkipWithError("not every record arrived");
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_MdbExportIntoSqlite(benchmark::State& state) {
    if (accessFile().isEmpty())
        return state.SkipWithError("the Access file cannot be written");
    if (QStandardPaths::findExecutable(QStringLiteral("mdb-export")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        return state.SkipWithError("mdb-export or sqlite3 is not installed");
    // The paths arrive as `$1` and `$2`, so spaces or quotes in them need no escaping; the extra
    // `sh` among the arguments fills `$0`. As the table does not exist yet, `.import` takes its
    // column names from the CSV's first line. In an existing table that line would become one
    // record too many.
    const QString script = QStringLiteral("mdb-export \"$1\" kfz_Nutzung | sqlite3 \"$2\" '.import --csv /dev/stdin "
                                          "kfz_Nutzung'");
    for (auto _ : state) {
        state.PauseTiming();
        const QString log = freshLog();
        state.ResumeTiming();
        QProcess pipeline;
        pipeline.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), accessFile(), log});
        // Waits without a time limit. The shell returns the exit code of the last command,
        // sqlite3, so an mdb-export that stops early shows in the count below instead.
        if (!pipeline.waitForFinished(-1) || pipeline.exitCode() != 0)
            return state.SkipWithError("the pipeline failed");
    }
    if (countRecords(folder().filePath(QStringLiteral("log.sqlite"))) != records)
        state.SkipWithError("not every record arrived");
    state.SetItemsProcessed(state.iterations() * records);
}

// Reading alone, both tables: in this process, as the import did before it was contained, and through
// the child process and its pipe, as it does now. The difference is what the containment costs.
void BM_ReadInProcess(benchmark::State& state) {
    qint64 rows = 0;
    for (auto _ : state) {
        // Starts anew in each pass, so the check after the loop sees one pass and not the sum of
        // all.
        rows = 0;
        records::MdbReader reader(accessFile());
        QVariantList values;
        for (const records::TableSpec* table : {&records::vehicleTable(), &records::usageTable()}) {
            if (reader.openTable(table->name, table->columns))
                return state.SkipWithError("the file cannot be read");
            while (true) {
                auto more = reader.next(values);
                if (!std::holds_alternative<bool>(more))
                    return state.SkipWithError("a row cannot be read");
                if (!std::get<bool>(more))
                    break;
                ++rows;
                // Keeps the compiler from dropping values that nothing else uses.
                benchmark::DoNotOptimize(values);
            }
        }
    }
    // 100,000 uses and the 12 vehicles.
    if (rows != records + 12)
        state.SkipWithError("not every record arrived");
    state.SetItemsProcessed(state.iterations() * rows);
}

// Starts a new child in each pass, so its start and end are in the time. The tables are named
// once, in the constructor, and `nextTable` goes through them in that order; the loop variable
// only counts them.
void BM_ReadThroughChild(benchmark::State& state) {
    qint64 rows = 0;
    for (auto _ : state) {
        rows = 0;
        records::ReaderProcess reader(accessFile(), {&records::vehicleTable(), &records::usageTable()});
        if (reader.start())
            return state.SkipWithError("the file cannot be read");
        QVariantList values;
        for (int table = 0; table < 2; ++table) {
            if (reader.nextTable())
                return state.SkipWithError("the file cannot be read");
            while (true) {
                auto more = reader.next(values);
                if (!std::holds_alternative<bool>(more))
                    return state.SkipWithError("a row cannot be read");
                if (!std::get<bool>(more))
                    break;
                ++rows;
                benchmark::DoNotOptimize(values);
            }
        }
        if (reader.finish())
            return state.SkipWithError("the reader did not finish");
    }
    if (rows != records + 12)
        state.SkipWithError("not every record arrived");
    state.SetItemsProcessed(state.iterations() * rows);
}

// Wall time, because the processor time of child processes does not appear in this process's own.
// In a full run this one goes first and asks for the Access file before its loop, so writing that
// file is not timed.
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadThroughChild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MdbExportIntoSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    records::ReaderProcess::setProgram(QStringLiteral(KFZ_MDB_READER));
    // Takes out the arguments the library knows; whatever is left is reported as an error.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// `kfz-nutzung check` against `kfz-nutzung export` of the same log: wall time and peak memory of each as a
// child process, on the generated logs of 100,000 and 1,000,000 uses. Prints a Markdown section.
//   kfz-bench-check [ROUNDS]    (default 3; the median time and the largest peak are reported)
#include "GeneratedLog.h"
#include "Launch.h"
#include "Sqlite.h"
#include "records/base/Schema.h"
#include "records/store/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

qint64 lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 count = 0;
    while (!file.atEnd()) {
        file.readLine();
        ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir work;
    std::printf("\n## check against export of the same log\n\n"
                "Each as a child process on a copy of the generated log, whose uses of one vehicle often overlap so "
                "that most of them are findings, and on the same copy with its times and distances made "
                "plausible; median of %d runs, peak resident memory of the largest run.\n\n"
                "| uses | indexes added (ms) | export (ms) | export peak (MiB) | check (ms) | check peak (MiB) | "
                "findings | check / export time | check / export memory |\n|---|---|---|---|---|---|---|---|---|\n",
                rounds);
    for (const int rows : {100000, 1000000}) {
        const auto generated = bench::ensureLog(rows);
        if (!generated)
            return 2;
        // Opening it for writing adds the indexes check follows.
        const auto copy = bench::workingCopy(*generated, work.path());
        if (!copy)
            return 2;
        const QString& log = *copy;
        // Built anew, so the figures hold for the indexes as the program makes them now.
        {
            bench::sqlite::Connection raw(log.toStdString());
            for (const records::IndexSpec& index : records::usageIndexes())
                raw.exec(("DROP INDEX IF EXISTS " + index.name.toStdString()).c_str());
        }
        QElapsedTimer indexing;
        indexing.start();
        if (!records::Database::open(log).isOpen())
            return 2;
        const qint64 indexMs = indexing.elapsed();
        const std::string db = log.toStdString();
        const std::string csv = work.filePath(QStringLiteral("export.csv")).toStdString();
        const std::string found = work.filePath(QStringLiteral("check.txt")).toStdString();
        for (const char* variant : {"as generated", "made plausible"}) {
            if (std::string(variant) != "as generated") {
                // One use an hour, half an hour long, at most 100 km: nothing for check to find.
                bench::sqlite::Connection raw(db);
                raw.exec("UPDATE kfz_Nutzung SET Nutzung_Beginn = datetime('1990-01-01', '+' || id || ' hours'), "
                         "Nutzung_Ende = datetime('1990-01-01', '+' || id || ' hours', '+30 minutes'), "
                         "km = 1 + id % 100");
            }
            const bench::Figures exported = bench::measure({KFZ_PROGRAM, "--database", db, "export", csv}, rounds, {});
            const bench::Figures checked = bench::measure({KFZ_PROGRAM, "--database", db, "check"}, rounds, found);
            if (exported.status != 0 || (checked.status != 0 && checked.status != 1)) {
                std::fprintf(stderr, "export exited %d, check %d\n", exported.status, checked.status);
                return 2;
            }
            std::printf("| %d, %s | %lld | %.0f | %.0f | %.0f | %.0f | %lld | %.2f | %.2f |\n", rows, variant,
                        static_cast<long long>(indexMs), exported.ms, exported.peakKiB / 1024.0, checked.ms,
                        checked.peakKiB / 1024.0, static_cast<long long>(lines(QString::fromStdString(found)) - 1),
                        checked.ms / exported.ms, double(checked.peakKiB) / double(exported.peakKiB));
            QFile::remove(QString::fromStdString(csv));
        }
    }
    return 0;
}

// `kfz-nutzung history --pruefen` against `kfz-nutzung history` over the same sealed log: wall time and peak
// memory of each as a child process, on the generated logs of 100,000 and 1,000,000 uses with one history
// entry each. Prints a Markdown section.
//   kfz-bench-chain [ROUNDS]    (default 3; the median time and the largest peak are reported)
#include "GeneratedLog.h"
#include "Launch.h"
#include "records/store/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir work;
    std::printf("\n## history --pruefen against history over the same log\n\n"
                "Each as a child process on a copy of the generated log with one history entry per use, sealed "
                "by the program's first opening for writing; `history` writes every entry to a file, "
                "`history --pruefen` checks the chain and every record; median of %d runs, peak resident memory "
                "of the largest run. The check is to take at most 2 × the time of `history`.\n\n"
                "| entries | sealing on opening (ms) | history (ms) | history peak (MiB) | --pruefen (ms) | "
                "--pruefen peak (MiB) | --pruefen / history time | --pruefen / history memory |\n"
                "|---|---|---|---|---|---|---|---|\n",
                rounds);
    for (const int rows : {100000, 1000000}) {
        const auto generated = bench::ensureHistoryLog(rows);
        if (!generated)
            return 2;
        // Opening it for writing seals its history.
        const auto copy = bench::workingCopy(*generated, work.path());
        if (!copy)
            return 2;
        const QString& log = *copy;
        QElapsedTimer sealing;
        sealing.start();
        if (!records::Database::open(log).isOpen())
            return 2;
        const qint64 sealMs = sealing.elapsed();
        const std::string db = log.toStdString();
        const std::string listing = work.filePath(QStringLiteral("history.txt")).toStdString();
        const std::string found = work.filePath(QStringLiteral("pruefen.txt")).toStdString();
        const bench::Figures listed = bench::measure({KFZ_PROGRAM, "--database", db, "history"}, rounds, listing);
        const bench::Figures checked =
            bench::measure({KFZ_PROGRAM, "--database", db, "history", "--pruefen"}, rounds, found);
        if (listed.status != 0 || checked.status != 0) {
            std::fprintf(stderr, "history exited %d, history --pruefen %d\n", listed.status, checked.status);
            return 2;
        }
        std::printf("| %d | %lld | %.0f | %.1f | %.0f | %.1f | %.2f | %.2f |\n", rows, static_cast<long long>(sealMs),
                    listed.ms, listed.peakKiB / 1024.0, checked.ms, checked.peakKiB / 1024.0, checked.ms / listed.ms,
                    double(checked.peakKiB) / double(listed.peakKiB));
        std::fflush(stdout);
        QFile::remove(QString::fromStdString(listing));
    }
    return 0;
}

// Generates the benchmark logs that are missing, those with a history for the subcommands too, and prints
// where they are.
#include "GeneratedLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const int rows : bench::logSizes) {
        QElapsedTimer timer;
        timer.start();
        const auto path = bench::ensureLog(rows);
        if (!path || !bench::restoreLog(*path, rows))
            return 2;
        std::printf("%8d rows  %s  (%.1f s)\n", rows, qPrintable(*path), timer.elapsed() / 1000.0);
        timer.restart();
        const auto history = bench::ensureHistoryLog(rows);
        if (!history)
            return 2;
        std::printf("%8d rows  %s  (%.1f s)\n", rows, qPrintable(*history), timer.elapsed() / 1000.0);
    }
    return 0;
}

// first_opener LOCATION STEP [hold]: opens the log and, when opening adds tables or indexes to it, prints
// each step "done/steps" on stdout. As step STEP begins (-1: the last one), in the middle of the
// transaction that adds them, it kills itself, or with "hold" waits until its standard input is closed
// and then goes on.
#include "records/store/Database.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    const int stopAt = arguments[2].toInt();
    const bool hold = arguments.value(3) == QLatin1String("hold");
    records::OpenOptions options;
    options.onUpgrade = [stopAt, hold](const records::UpgradeStep& step) {
        std::printf("%d/%d\n", step.done, step.steps);
        std::fflush(stdout);
        if (step.done != (stopAt < 0 ? step.steps + stopAt : stopAt))
            return;
        if (!hold)
            std::raise(SIGKILL);
        while (std::getchar() != EOF) {
        }
    };
    const records::Database db = records::Database::open(arguments[1], options);
    if (!db.isOpen()) {
        QTextStream(stderr) << db.openError()->message << Qt::endl;
        return 1;
    }
    return 0;
}

// first_opener LOCATION STEP: opens the log and, when opening adds tables or indexes to it, prints each
// step "done/steps" on stdout and kills itself as step STEP begins (-1: the last one), in the middle of
// the transaction that adds them.
#include "records/Database.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    const int killAt = arguments[2].toInt();
    records::OpenOptions options;
    options.onUpgrade = [killAt](const records::UpgradeStep& step) {
        std::printf("%d/%d\n", step.done, step.steps);
        std::fflush(stdout);
        if (step.done == (killAt < 0 ? step.steps + killAt : killAt))
            std::raise(SIGKILL);
    };
    const records::Database db = records::Database::open(arguments[1], options);
    if (!db.isOpen()) {
        QTextStream(stderr) << db.openError()->message << Qt::endl;
        return 1;
    }
    return 0;
}

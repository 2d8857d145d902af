// kfz-test-servers start|stop ENGINE FOLDER: the run's throwaway server of one engine, for CTest's
// setup and cleanup tests (see RunServers.h).

#include "support/MariaDbServer.h"
#include "support/PgServer.h"
#include "support/RunServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>

namespace {

struct Engine {
    const char* name;
    bool (*start)(const QString& file, QString* why);
    bool (*stop)(const QString& file, QString* why);
};

// One row per engine whose tests need a server.
const Engine engines[] = {
    {"postgresql", &PgServer::startForRun, &PgServer::stopForRun},
    {"mariadb", &MariaDbServer::startForRun, &MariaDbServer::stopForRun},
};

const Engine* engineNamed(const QString& name) {
    for (const Engine& engine : engines) {
        if (name == QLatin1String(engine.name))
            return &engine;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList arguments = app.arguments().mid(1);
    const Engine* engine = arguments.size() == 3 ? engineNamed(arguments[1]) : nullptr;
    const bool starting = arguments.value(0) == QLatin1String("start");
    if (!engine || (!starting && arguments.value(0) != QLatin1String("stop"))) {
        out << "usage: kfz-test-servers start|stop ENGINE FOLDER\n";
        return 2;
    }
    QDir().mkpath(arguments[2]);
    const QString file = QDir(arguments[2]).filePath(arguments[1] + QStringLiteral(".ini"));
    QString why;
    if (!starting) {
        const bool stopped = engine->stop(file, &why);
        if (!why.isEmpty())
            out << arguments[1] << ": " << why << '\n';
        return stopped ? 0 : 1;
    }
    if (QFile::exists(file))
        engine->stop(file, &why); // left by a run that was cut short
    why.clear();
    if (engine->start(file, &why)) {
        const QString version = QSettings(file, QSettings::IniFormat).value(QStringLiteral("version")).toString();
        out << arguments[1] << ": server for the run started (" << version << "), described in " << file << '\n';
        return 0;
    }
    out << arguments[1] << ": no server: " << why << '\n';
    if (runservers::missingFails())
        return 1;
    // Outside CI its tests skip, naming the reason.
    out << "its tests will be skipped\n";
    return 0;
}

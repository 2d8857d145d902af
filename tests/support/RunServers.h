#pragma once

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QString>

// The throwaway database servers of a test run, one per engine (see tests/CMakeLists.txt).
//
// Under CTest a setup test runs `kfz-test-servers start ENGINE FOLDER`, which starts the engine's server
// and leaves what a test program needs to reach it in FOLDER/ENGINE.ini; every test program then finds
// FOLDER in KFZ_TEST_SERVERS and shares that one server, each in a database of its own, and a cleanup
// test stops it. A program run by hand finds no such file and starts a server of its own, as before.
//
// An engine plugs in with a server class in the manner of PgServer: instance() attaching to the run's
// server when runServerFile() names one, startForRun() and stopForRun() for kfz-test-servers, a row in
// the table of ServersMain.cpp and its name in KFZ_TEST_SERVER_ENGINES.
namespace runservers {

// The file that describes the run's server of `engine`; empty when the program runs on its own.
inline QString runServerFile(const QString& engine) {
    const QString folder = qEnvironmentVariable("KFZ_TEST_SERVERS");
    if (folder.isEmpty())
        return {};
    const QString file = QDir(folder).filePath(engine + QStringLiteral(".ini"));
    return QFileInfo::exists(file) ? file : QString();
}

// In CI a test that cannot have its engine, data or tools fails: a green run must have tested everything.
inline bool missingFails() {
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace runservers

// QSKIP outside CI, QFAIL in it: for a test whose engine, data or tool is missing.
#define KFZ_SKIP_OR_FAIL(why)                                                                                          \
    do {                                                                                                               \
        if (runservers::missingFails())                                                                                \
            QFAIL(why);                                                                                                \
        QSKIP(why);                                                                                                    \
    } while (false)

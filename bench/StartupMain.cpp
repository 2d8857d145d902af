// Whole-program figures: start-up until the first record is shown, and peak memory after the operations.
// Runs each program as a child process, interleaved round by round, and writes every run as JSON.
#include "GeneratedLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    double milliseconds = 0;
    long peakKiB = 0; // ru_maxrss: the child's VmHWM when it ended
    int status = -1;  // exit status; -1 when it had to be killed or did not start
};

// Runs a program to its end, killing it after a minute: a program that never quits is reported, not waited for.
Outcome launch(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    // The programs' own chatter (Qt's offscreen warnings) would drown the run's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return outcome;
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd ready{handle, POLLIN, 0};
    if (handle < 0 || poll(&ready, 1, 60000) != 1)
        kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (handle >= 0)
        close(handle);
    outcome.peakKiB = usage.ru_maxrss;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Program {
    const char* name;
    std::vector<std::string> (*command)(const std::string& log);
};

const Program startupPrograms[] = {
    {"empty", [](const std::string&) { return std::vector<std::string>{KFZ_EMPTY_WINDOW}; }},
    {"ours",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PROGRAM, "--database", log, "--exit-after-first-paint"};
     }},
    {"peer",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PEER_WINDOW, "--database", log, "--exit-after-first-paint"};
     }},
};

const Program sessionPrograms[] = {
    {"ours",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_OUR_WINDOW, log};
     }},
    {"peer",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PEER_WINDOW, "--database", log, "--operations"};
     }},
};

QJsonObject record(const char* kind, const char* program, int rows, const Outcome& outcome) {
    return {{QStringLiteral("kind"), QLatin1String(kind)},
            {QStringLiteral("program"), QLatin1String(program)},
            {QStringLiteral("rows"), rows},
            {QStringLiteral("ms"), outcome.milliseconds},
            {QStringLiteral("peak_kib"), static_cast<double>(outcome.peakKiB)},
            {QStringLiteral("status"), outcome.status}};
}

// The programs take turns, starting each round with another one, so a slow moment of the machine
// falls on all of them alike.
void measureStartup(QJsonArray& runs, int rounds) {
    for (const int rows : bench::logSizes)
        for (const Program& program : startupPrograms)
            launch(program.command(bench::logPath(rows).toStdString())); // warm the caches
    constexpr int count = std::size(startupPrograms);
    for (int round = 0; round < rounds; ++round) {
        for (const int rows : bench::logSizes) {
            for (int i = 0; i < count; ++i) {
                const Program& program = startupPrograms[(round + i) % count];
                runs.append(
                    record("startup", program.name, rows, launch(program.command(bench::logPath(rows).toStdString()))));
            }
        }
    }
}

bool measureSessions(QJsonArray& runs, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (const int rows : bench::logSizes) {
            const QString path = bench::logPath(rows);
            for (const Program& program : sessionPrograms) {
                runs.append(record("session", program.name, rows, launch(program.command(path.toStdString()))));
                if (!bench::restoreLog(path, rows))
                    return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kfz-bench-program ROUNDS OUT.json\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    for (const int rows : bench::logSizes) {
        const auto path = bench::ensureLog(rows);
        if (!path || !bench::restoreLog(*path, rows))
            return 2;
    }
    QJsonArray runs;
    measureStartup(runs, rounds);
    if (!measureSessions(runs, std::max(3, rounds / 5)))
        return 2;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly))
        return 2;
    out.write(QJsonDocument(QJsonObject{{QStringLiteral("runs"), runs}}).toJson());
    return 0;
}

// Whole-program figures: start-up until the first record is shown, and peak memory after the operations.
// Runs each program as a child process, interleaved round by round, and writes every run as JSON.
#include "Clock.h"
#include "GeneratedLog.h"
#include "Launch.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <vector>

namespace {

using bench::launch;
using bench::Outcome;

struct Program {
    const char* name;
    std::vector<std::string> (*command)(const std::string& log);
};

using Command = std::vector<std::string>;

// Whole process: from the start until the program has quit after its first frame.
const Program startupPrograms[] = {
    {"empty", [](const std::string&) { return Command{KFZ_EMPTY_WINDOW}; }},
    {"floor", [](const std::string&) { return Command{KFZ_TEXT_FLOOR}; }},
    {"ours",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PROGRAM, "--database", log, "--exit-after-first-paint"};
     }},
    {"peer",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PEER_WINDOW, "--database", log, "--exit-after-first-paint"};
     }},
};

// To the first frame flushed, as the programs report it. The window's own program cannot print it, so the
// harness that builds the same window from the same library does.
const Program firstFramePrograms[] = {
    {"empty", [](const std::string&) { return Command{KFZ_EMPTY_WINDOW}; }},
    {"floor", [](const std::string&) { return Command{KFZ_TEXT_FLOOR}; }},
    {"ours", [](const std::string& log) { return Command{KFZ_OUR_WINDOW, "--first-frame", log}; }},
};

constexpr const char* stepsPerRound = "180"; // five rounds stay within the smallest log

// CPU time of one step to the next record: the window's "next" click, and the floor showing other texts.
const Program stepPrograms[] = {
    {"floor", [](const std::string&) { return Command{KFZ_TEXT_FLOOR, "--steps", stepsPerRound}; }},
    {"ours", [](const std::string& log) { return Command{KFZ_OUR_WINDOW, "--steps", stepsPerRound, log}; }},
};

const Program sessionPrograms[] = {
    {"ours", [](const std::string& log) { return std::vector<std::string>{KFZ_OUR_WINDOW, log}; }},
    {"peer",
     [](const std::string& log) {
         return std::vector<std::string>{KFZ_PEER_WINDOW, "--database", log, "--operations"};
     }},
};

QJsonObject record(const char* kind, const char* program, int rows, const Outcome& outcome) {
    QJsonObject run{{QStringLiteral("kind"), QLatin1String(kind)},
                    {QStringLiteral("program"), QLatin1String(program)},
                    {QStringLiteral("rows"), rows},
                    {QStringLiteral("ms"), outcome.milliseconds},
                    {QStringLiteral("peak_kib"), static_cast<double>(outcome.peakKiB)},
                    {QStringLiteral("status"), outcome.status}};
    if (outcome.firstFrameMs >= 0)
        run.insert(QStringLiteral("first_frame_ms"), outcome.firstFrameMs);
    if (outcome.stepHandlerNs >= 0) {
        run.insert(QStringLiteral("step_handler_ns"), outcome.stepHandlerNs);
        run.insert(QStringLiteral("step_painted_ns"), outcome.stepPaintedNs);
    }
    return run;
}

// The programs take turns, starting each round with another one, so a slow moment of the machine
// falls on all of them alike.
template <std::size_t count>
void measureInTurns(QJsonArray& runs, const char* kind, const Program (&programs)[count], int rounds) {
    for (const int rows : bench::logSizes)
        for (const Program& program : programs)
            launch(program.command(bench::logPath(rows).toStdString())); // warm the caches
    for (int round = 0; round < rounds; ++round) {
        for (const int rows : bench::logSizes) {
            for (std::size_t i = 0; i < count; ++i) {
                const Program& program = programs[(round + i) % count];
                runs.append(
                    record(kind, program.name, rows, launch(program.command(bench::logPath(rows).toStdString()))));
            }
        }
    }
}

void measureStartup(QJsonArray& runs, int rounds) {
    measureInTurns(runs, "startup", startupPrograms, rounds);
    measureInTurns(runs, "first-frame", firstFramePrograms, rounds);
    measureInTurns(runs, "step", stepPrograms, std::max(3, rounds / 3));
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

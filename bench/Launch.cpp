/*
 * Starts a program as a child, waits for it under a time limit and gathers its times, peak memory
 * and own report. launch makes one run: stdout goes to a pipe or a file, a pidfd bounds the wait,
 * wait4 brings status and usage, and readReport parses the piped text last. measure repeats launch
 * and condenses the runs.
 */
#include "Launch.h"

#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

// Needs outcome.startNs set, as the child's timestamp is absolute: start 5,000,000,000 and
// first-frame 5,120,000,000 give 120 ms. Unknown words are skipped.
void readReport(const std::string& output, Outcome& outcome) {
    std::istringstream lines(output);
    std::string word;
    while (lines >> word) {
        if (word == "first-frame") {
            long long ns = 0;
            lines >> ns;
            outcome.firstFrameMs = double(ns - outcome.startNs) / 1e6;
        } else if (word == "step") {
            lines >> outcome.stepHandlerNs >> outcome.stepPaintedNs;
        }
    }
}

} // namespace

Outcome launch(const std::vector<std::string>& command, int limitSeconds, const std::string& stdoutFile) {
    // The command needs at least one word, a path: posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    Outcome outcome;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFile.empty())
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    outcome.startNs = bench::monotonicNanoseconds();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end itself, the read loop below would never see end of file.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        return outcome;
    }
    // A pidfd turns readable when the process ends, so poll returns 1 for an exit in time and 0 at
    // the limit. Without a handle the child is killed at once.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd ready{handle, POLLIN, 0};
    if (handle < 0 || poll(&ready, 1, limitSeconds * 1000) != 1)
        kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    // Gives the usage of this child, where getrusage would mix in earlier rounds.
    wait4(child, &status, 0, &usage);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (handle >= 0)
        close(handle);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    close(output[0]);
    readReport(text, outcome);
    outcome.peakKiB = usage.ru_maxrss;
    outcome.cpuMs =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

Figures measure(const std::vector<std::string>& command, int rounds, const std::string& stdoutFile) {
    std::vector<double> times;
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        const Outcome outcome = launch(command, 1800, stdoutFile);
        times.push_back(outcome.milliseconds);
        figures.peakKiB = std::max(figures.peakKiB, outcome.peakKiB);
        figures.status = outcome.status;
    }
    std::sort(times.begin(), times.end());
    // Needs at least one round. Five rounds take index 2, the middle; four also take index 2, the
    // slower of the middle two.
    figures.ms = times[times.size() / 2];
    return figures;
}

} // namespace bench

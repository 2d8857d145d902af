#pragma once

#include <string>
#include <vector>

// Runs a benchmarked program as a child process and reads what the kernel and the child say about it.
namespace bench {

struct Outcome {
    double milliseconds = 0;
    long peakKiB = 0;                              // ru_maxrss: the child's VmHWM when it ended
    double cpuMs = 0;                              // user + system time of the child
    int status = -1;                               // exit status; -1 when it had to be killed or did not start
    double firstFrameMs = -1;                      // from the start to the child's "first-frame" line
    double stepHandlerNs = -1, stepPaintedNs = -1; // the child's "step" line
    long long startNs = 0;
};

// Runs `command` to its end, killing it after `limitSeconds`: a program that never quits is reported, not
// waited for. Its stdout goes to `stdoutFile`, or else is read for the figures the child reports about
// itself; its stderr (Qt's offscreen chatter) is dropped.
Outcome launch(const std::vector<std::string>& command, int limitSeconds = 60, const std::string& stdoutFile = {});

// A command run `rounds` times (30 minutes each at most): the median time, the largest peak and the
// last exit status.
struct Figures {
    double ms = 0;
    long peakKiB = 0;
    int status = -1;
};
Figures measure(const std::vector<std::string>& command, int rounds, const std::string& stdoutFile);

} // namespace bench

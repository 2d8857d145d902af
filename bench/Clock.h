#pragma once

#include <QApplication>
#include <QString>

#include <ctime>
#include <functional>

// What the start-up and step figures are read from: the child prints them on stdout, the parent reads them.
namespace bench {

// CLOCK_MONOTONIC in nanoseconds, the clock both parent and child read.
inline long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The CPU time of the calling thread (the GUI thread, which does the store's work too), in nanoseconds.
inline long long threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Called from a queued call posted by the first paint: by then the frame has been flushed.
void reportFirstFrame();

// CPU time per step of `step` alone and of `step` followed by the repaint it causes, median of five rounds
// of `count` steps each, one round after the other from where `rewind` (untimed) put the window, so every
// step shows a record not shown before. Printed as "step HANDLER_NS PAINTED_NS".
void reportSteps(const std::function<void()>& rewind, const std::function<void()>& step, int count);

} // namespace bench

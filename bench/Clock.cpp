/*
 * Prints each measurement as one line on stdout and flushes it at once, so a waiting reader gets
 * it before the process ends.
 */
#include "Clock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

void reportFirstFrame() {
    std::printf("first-frame %lld\n", monotonicNanoseconds());
    std::fflush(stdout);
}

namespace {

// Needs at least one value. Five rounds give index 2, the middle one; an even count would give the
// upper of the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

void reportSteps(const std::function<void()>& rewind, const std::function<void()>& step, int count) {
    std::vector<double> handler, painted;
    rewind();
    // Paints the rewound record now, so that its repaint is not charged to the first step.
    QApplication::processEvents();
    for (int round = 0; round < 5; ++round) {
        long long alone = 0;
        const long long start = threadCpuNanoseconds();
        for (int i = 0; i < count; ++i) {
            const long long before = threadCpuNanoseconds();
            step();
            alone += threadCpuNanoseconds() - before;
            // Delivers the update request the step posted: layout, paint and flush of what changed.
            QApplication::processEvents();
        }
        painted.push_back(double(threadCpuNanoseconds() - start) / count);
        handler.push_back(double(alone) / count);
    }
    std::printf("step %.0f %.0f\n", median(handler), median(painted));
    std::fflush(stdout);
}

} // namespace bench

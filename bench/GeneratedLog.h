#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>

// Logs of generated uses for the benchmarks, kept between runs in a cache folder.
namespace bench {

inline constexpr std::array<int, 3> logSizes{1000, 100000, 1000000};

// One generated use: the same id always gives the same use.
struct GeneratedUse {
    std::string employee;
    std::string begin; // stored form, "YYYY-MM-DD HH:MM:SS"
    std::string end;
    double km;
    std::string registration;
};

GeneratedUse generatedUse(long long id);
// The company's 25 vehicles.
std::array<std::string, 25> registrations();

// $KFZ_BENCH_DATA, else bench/data in the source tree.
QString dataFolder();
QString logPath(int rows);
// The log of `rows` uses, generated when it is missing; std::nullopt (with a message on stderr) on failure.
std::optional<QString> ensureLog(int rows);
// The log of `rows` uses with one history entry ("geaendert") per use, for the subcommands; never changed by
// the benchmarks. std::nullopt (with a message on stderr) on failure.
std::optional<QString> ensureHistoryLog(int rows);
// Puts back what the benchmarks change: the first and the last records as generated, no extra records,
// an empty history. Benchmarks only ever edit those records and add or delete at the end.
bool restoreLog(const QString& path, int rows);
// A copy of the generated log `generated` in `folder` as "fahrten.sqlite", for a benchmark whose opening
// for writing changes the log (indexes, seals), which the other benchmarks' logs must not get.
std::optional<QString> workingCopy(const QString& generated, const QString& folder);

} // namespace bench

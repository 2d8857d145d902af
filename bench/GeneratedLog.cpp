/*
 * Makes the SQLite logs that the benchmarks run on, and puts them back in order after use. Each
 * use is computed from its id alone, so a log of a given size has the same generated uses wherever
 * it is made, and single records can be rewritten later without a backup. ensureLog builds a file
 * under a temporary name and renames it when complete; ensureHistoryLog derives a second kind from
 * it. restoreLog undoes changes at both ends of a log, and workingCopy gives a caller its own file
 * to change.
 */
#include "GeneratedLog.h"

#include "Sqlite.h"
#include "records/store/Database.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>

namespace bench {

namespace {

// The sizes of these tables are repeated as % 24 and % 5 where they are read. Changing an entry
// changes the generated records, but a log already on disk is reused as it is.
constexpr std::array<const char*, 24> firstNames{"Anna",   "Jürgen", "Petra",    "Klaus",   "Sabine", "Thomas",
                                                 "Monika", "Stefan", "Ursula",   "Michael", "Birgit", "Andreas",
                                                 "Heike",  "Frank",  "Jörg",     "Susanne", "Uwe",    "Gabriele",
                                                 "Dieter", "Katrin", "Matthias", "Doris",   "Günter", "Renate"};
constexpr std::array<const char*, 24> lastNames{
    "Müller",   "Schmidt",  "Schneider", "Fischer",    "Weber", "Meyer",   "Wagner",  "Becker",
    "Schulz",   "Hoffmann", "Schäfer",   "Koch",       "Bauer", "Richter", "Klein",   "Wolf",
    "Schröder", "Neumann",  "Schwarz",   "Zimmermann", "Braun", "Krüger",  "Hofmann", "Hartmann"};
constexpr std::array<const char*, 5> cityCodes{"B", "M", "HH", "K", "F"};

// A well-mixed hash of the id, so each record has its own values without a stored random state.
unsigned long long mix(unsigned long long x) {
    // The addition keeps id 0 from hashing to 0. Unsigned overflow wraps by definition, and each
    // step can be reversed, so different ids give different hashes.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::string stored(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // Splits the time into calendar day and time of day, since the two are formatted separately.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[24];
    // Zero-padded fields from year to second make the texts sort in time order. A four-digit year
    // gives 19 characters and the terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

constexpr int usesPerDay = 75; // 25 vehicles, three uses each

} // namespace

// The number alone makes each registration distinct: i = 0 gives "B-KF 1000", i = 1 "M-KF 1037"
// and i = 24 "F-KF 1888".
std::array<std::string, 25> registrations() {
    std::array<std::string, 25> list;
    for (int i = 0; i < 25; ++i)
        list[i] = std::string(cityCodes[i % 5]) + "-KF " + std::to_string(1000 + 37 * i);
    return list;
}

// Must stay a pure function of the id, because restoreLog relies on getting the same record again.
// The values are drawn from different shifts of one hash.
GeneratedUse generatedUse(long long id) {
    using namespace std::chrono;
    static const auto vehicles = registrations();
    const unsigned long long h = mix(static_cast<unsigned long long>(id));
    // Whole-number division puts 75 ids on a day: ids 1 to 74 fall on 1 January 1990, and id 75
    // starts 2 January.
    const sys_days day = sys_days(year(1990) / January / 1) + days(id / usesPerDay);
    // Starts lie between 06:00 and 17:55, in steps of five minutes.
    const auto begin = time_point_cast<seconds>(day + hours(6 + h % 12) + minutes(5 * ((h >> 8) % 12)));
    // A use lasts 20 to 599 minutes, so one begun at 17:55 may end at 03:54 the next day.
    const auto end = begin + minutes(20 + (h >> 16) % 580);
    // About a third of the records get a tenths digit, which may itself be 0; the others have
    // whole kilometres. With the 3 to 482 below, the largest value is 482.9.
    const double tenths = (h >> 44) % 3 == 0 ? static_cast<double>((h >> 36) % 10) / 10 : 0.0;
    const double km = static_cast<double>(3 + (h >> 28) % 480) + tenths;
    return {std::string(firstNames[(h >> 40) % 24]) + ' ' + lastNames[(h >> 48) % 24], stored(begin), stored(end), km,
            vehicles[(h >> 56) % 25]};
}

// The environment variable wins over the folder set at build time; unset and empty count the same.
QString dataFolder() {
    const QString chosen = qEnvironmentVariable("KFZ_BENCH_DATA");
    return chosen.isEmpty() ? QStringLiteral(KFZ_BENCH_DATA_DIR) : chosen;
}

QString logPath(int rows) {
    return QDir(dataFolder()).filePath(QStringLiteral("fahrten-%1-v2.sqlite").arg(rows));
}

namespace {

// Both ends of the range are included, and an empty range succeeds without writing. REPLACE lets
// restoreLog write over records that still exist, while fill uses it on new ones.
bool insertUses(sqlite::Connection& db, long long from, long long to) {
    sqlite::Statement insert(db.get(), "INSERT OR REPLACE INTO kfz_Nutzung (id, Mitarbeiter, Nutzung_Beginn, "
                                       "Nutzung_Ende, km, kfz) VALUES (?, ?, ?, ?, ?, ?)");
    for (long long id = from; id <= to; ++id) {
        const GeneratedUse use = generatedUse(id);
        insert.bind(1, id).bind(2, use.employee).bind(3, use.begin).bind(4, use.end).bind(5, use.km);
        insert.bind(6, use.registration);
        if (!insert.step(SQLITE_DONE))
            return false;
    }
    return true;
}

bool fill(const QString& path, int rows) {
    sqlite::Connection db(path.toStdString());
    // Only while generating: a file that is cut short is never renamed into place.
    if (!db.ok() || !db.exec("PRAGMA journal_mode = OFF") || !db.exec("PRAGMA synchronous = OFF") || !db.exec("BEGIN"))
        return false;
    sqlite::Statement vehicle(db.get(), "INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)");
    for (const std::string& registration : registrations()) {
        if (!vehicle.bind(1, registration).step(SQLITE_DONE))
            return false;
    }
    // One transaction spans all the inserts. It must be committed before the switch to WAL, which
    // SQLite refuses inside a transaction.
    return insertUses(db, 1, rows) && db.exec("COMMIT") && db.exec("PRAGMA journal_mode = WAL");
}

} // namespace

std::optional<QString> ensureLog(int rows) {
    const QString path = logPath(rows);
    // An existing file is taken as complete without a look inside, which holds because only a
    // finished one gets this name.
    if (QFile::exists(path))
        return path;
    QDir().mkpath(dataFolder());
    const QString partial = path + QStringLiteral(".partial");
    // An interrupted run may have left a partial file, whose rows would otherwise mix with the new
    // ones.
    QFile::remove(partial);
    {
        // The program creates its own tables, so the benchmarks run on exactly its schema.
        records::Database schema = records::Database::open(partial);
        if (!schema.isOpen()) {
            std::fprintf(stderr, "%s\n", qPrintable(schema.openError()->message));
            return std::nullopt;
        }
    }
    // The schema connection has ended with its block, and fill closes its own on return, so no
    // connection made here is open during the rename.
    if (!fill(partial, rows) || !QFile::rename(partial, path)) {
        std::fprintf(stderr, "Cannot generate %s\n", qPrintable(path));
        return std::nullopt;
    }
    return path;
}

std::optional<QString> ensureHistoryLog(int rows) {
    const QString path = QDir(dataFolder()).filePath(QStringLiteral("fahrten-%1-historie-v3.sqlite").arg(rows));
    if (QFile::exists(path))
        return path;
    const auto log = ensureLog(rows);
    // Benchmarks may have changed the shared log, so it is restored before copying. The checkpoint
    // in restoreLog also empties the WAL, so copying the main file alone takes everything.
    if (!log || !restoreLog(*log, rows))
        return std::nullopt;
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!QFile::copy(*log, partial)) {
        std::fprintf(stderr, "Cannot copy %s\n", qPrintable(*log));
        return std::nullopt;
    }
    bool filled = false;
    // Opened for writing once, the copy gets the indexes the program makes now, as a log of ours does.
    if (!records::Database::open(partial).isOpen())
        return std::nullopt;
    {
        sqlite::Connection db(partial.toStdString());
        // Gives each use one history entry stamped with its end time. The chain stops at the first
        // failure and leaves filled false, so the partial file is not renamed.
        filled = db.ok() && db.exec("PRAGMA journal_mode = OFF") &&
                 db.exec("INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, "
                         "Aenderung, Zeitpunkt, Benutzer) SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, "
                         "kfz, 'geaendert', Nutzung_Ende, 'anna' FROM kfz_Nutzung ORDER BY id") &&
                 // Entries written around the program carry no seal: the log is made one of an earlier
                 // version, which the program's next opening for writing seals as it seals such a log.
                 db.exec("DROP TABLE kfz_Nutzung_Siegel") &&
                 db.exec("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Siegel") &&
                 db.exec("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Danach") && db.exec("PRAGMA journal_mode = WAL");
    }
    if (!filled || !QFile::rename(partial, path)) {
        std::fprintf(stderr, "Cannot generate %s\n", qPrintable(path));
        return std::nullopt;
    }
    return path;
}

std::optional<QString> workingCopy(const QString& generated, const QString& folder) {
    const QString copy = QDir(folder).filePath(QStringLiteral("fahrten.sqlite"));
    // QFile::copy does not overwrite, so an earlier copy has to go first. The fixed name means one
    // working copy per folder.
    QFile::remove(copy);
    if (!QFile::copy(generated, copy))
        return std::nullopt;
    return copy;
}

// Rewrites only the start and the end of the log, which is quicker than generating it again.
// Records in between are taken as unchanged, so benchmarks must keep their changes to those two
// ranges. An early return leaves the transaction uncommitted.
bool restoreLog(const QString& path, int rows) {
    sqlite::Connection db(path.toStdString());
    if (!db.ok() || !db.exec("BEGIN IMMEDIATE"))
        return false;
    sqlite::Statement remove(db.get(), "DELETE FROM kfz_Nutzung WHERE id > ?");
    sqlite::Statement last(db.get(), "SELECT COALESCE(MAX(id), 0) FROM kfz_Nutzung");
    if (!remove.bind(1, static_cast<long long>(rows)).step(SQLITE_DONE) || !last.step(SQLITE_ROW))
        return false;
    // The highest id left once the surplus is deleted. With 10000 rows and the last ten deleted it
    // is 9990, and 9990 to 10000 are written again.
    const long long kept = last.integer(0);
    // A SELECT left open would hold its read transaction past COMMIT and hinder the checkpoint.
    last.reset();
    const long long touchedAtStart = std::min<long long>(rows, 1001);
    // An emptied table gives kept = 0, and max turns that into 1, the first generated id.
    const bool restored = insertUses(db, 1, touchedAtStart) && insertUses(db, std::max<long long>(1, kept), rows) &&
                          db.exec("DELETE FROM kfz_Nutzung_Historie") && db.exec("COMMIT");
    // Runs after COMMIT, since a checkpoint cannot be made inside a write transaction, and moves
    // the WAL into the main file.
    return restored && db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

} // namespace bench

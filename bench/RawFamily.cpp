/*
 * Times the same operations with plain SQLite statements. Log opens the file and prepares its
 * statements once; fetch() runs a look-up and keeps its row in `current`, whose id is then bound
 * to the statements for the next record, the update and the delete. Writes go through
 * inTransaction(), so each one pays for a commit of its own. run() opens the Log before the loop,
 * except for Open, where opening is what is measured.
 */
#include "Families.h"

#include "Sqlite.h"

#include <QLocale>

#include <memory>

namespace bench::raw {

namespace {

// The trailing space lets further clauses be appended. The column order fixes the indexes fetch()
// reads: km is 4 and kfz is 5.
constexpr const char* columns = "SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz FROM kfz_Nutzung ";

// What a record set holds of the current record, copied out of the statement as the program does.
struct Record {
    long long id = 0;
    std::string employee, begin, end, registration;
    double km = 0;
};

// Members are destroyed in reverse order, so db, declared first, outlives the statements prepared
// on it.
struct Log {
    sqlite::Connection db;
    sqlite::Statement first, last, next, update, insert, remove, begin, commit;
    Record current;

    explicit Log(const QString& path)
        : db(path.toStdString()) {
        if (!db.ok())
            return;
        first = {db.get(), std::string(columns) + "ORDER BY id LIMIT 1"};
        last = {db.get(), std::string(columns) + "ORDER BY id DESC LIMIT 1"};
        next = {db.get(), std::string(columns) + "WHERE id > ? ORDER BY id LIMIT 1"};
        update = {db.get(), "UPDATE kfz_Nutzung SET km = ? WHERE id = ?"};
        insert = {db.get(), "INSERT INTO kfz_Nutzung (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz) "
                            "VALUES (?, ?, ?, ?, ?)"};
        remove = {db.get(), "DELETE FROM kfz_Nutzung WHERE id = ?"};
        begin = {db.get(), "BEGIN"};
        commit = {db.get(), "COMMIT"};
    }

    bool prepared() const {
        for (const auto* statement : {&first, &last, &next, &update, &insert, &remove, &begin, &commit})
            if (!statement->ok())
                return false;
        return true;
    }

    // Steps a look-up and keeps its row as the current record; at either end the current record stays.
    bool fetch(sqlite::Statement& query) {
        const int result = sqlite3_step(query.get());
        // The values follow Record's member order, not the SELECT's: registration (column 5) comes
        // before km (column 4). They must be read before the reset, which gives up the row.
        if (result == SQLITE_ROW)
            current = {query.integer(0), query.text(1), query.text(2), query.text(3), query.text(5), query.real(4)};
        query.reset();
        // Finding no row is no error: with 1000 as the highest id and the current one, `id > 1000`
        // gives SQLITE_DONE, `current` stays and the result is true.
        return result == SQLITE_ROW || result == SQLITE_DONE;
    }

    // Each step has to end with SQLITE_DONE before the next one runs; the parameters of `change`
    // must be bound beforehand.
    bool inTransaction(sqlite::Statement& change) {
        return begin.step(SQLITE_DONE) && change.step(SQLITE_DONE) && commit.step(SQLITE_DONE);
    }
};

bool failed(benchmark::State& state, Log& log, bool ok) {
    if (!ok)
        state.SkipWithError(log.db.error().c_str());
    return !ok;
}

std::unique_ptr<Log> opened(const QString& path) {
    auto log = std::make_unique<Log>(path);
    if (log->db.ok() && log->prepared())
        log->fetch(log->first);
    return log;
}

void open(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        auto log = opened(path);
        state.PauseTiming();
        // fetch() also succeeds on an empty table, so the id, which is 0 until a row has been
        // read, tells whether there was a first record.
        const bool bad = failed(state, *log, log->prepared() && log->current.id != 0);
        log.reset();
        state.ResumeTiming();
        if (bad)
            break;
    }
}

void move(benchmark::State& state, Log& log, sqlite::Statement& query) {
    for (auto _ : state) {
        if (failed(state, log, log.fetch(query)))
            break;
    }
}

void moveNext(benchmark::State& state, Log& log) {
    for (auto _ : state) {
        state.PauseTiming();
        bool ok = log.fetch(log.first);
        state.ResumeTiming();
        // Each look-up starts from the id the previous one left in `current`, so gaps in the ids
        // do not matter.
        for (int i = 0; i < stepsPerIteration && ok; ++i)
            ok = log.fetch(log.next.bind(1, log.current.id));
        if (failed(state, log, ok))
            break;
    }
}

void saveField(benchmark::State& state, Log& log) {
    if (failed(state, log, log.fetch(log.last)))
        return;
    // Parsed before the loop to keep the conversion out of the timing, with a German locale for
    // the decimal comma ("123,5" gives 123.5). Iterations 0, 2, 4 write the first value and 1, 3,
    // 5 the second.
    const double kms[] = {QLocale(QLocale::German).toDouble(Texts::km(0)),
                          QLocale(QLocale::German).toDouble(Texts::km(1))};
    long long iteration = 0;
    for (auto _ : state) {
        const double km = kms[iteration++ % 2];
        if (failed(state, log, log.inTransaction(log.update.bind(1, km).bind(2, log.current.id))))
            break;
    }
}

void addNew(benchmark::State& state, Log& log) {
    const QStringList texts = Texts::newRecord();
    const std::string employee = texts[0].toStdString(), registration = texts[4].toStdString();
    const std::string begin = "2024-03-05 08:15:00", end = "2024-03-05 09:15:00";
    for (auto _ : state) {
        log.insert.bind(1, employee).bind(2, begin).bind(3, end).bind(4, texts[3].toDouble()).bind(5, registration);
        if (failed(state, log, log.inTransaction(log.insert)))
            break;
    }
}

void deleteThenLast(benchmark::State& state, Log& log) {
    if (failed(state, log, log.fetch(log.last)))
        return;
    for (auto _ : state) {
        // The look-up after the delete is part of the measured time and supplies the id for the
        // next iteration.
        const bool ok = log.inTransaction(log.remove.bind(1, log.current.id)) && log.fetch(log.last);
        if (failed(state, log, ok))
            break;
    }
}

} // namespace

void run(Operation operation, benchmark::State& state, const QString& path) {
    if (operation == Operation::Open)
        return open(state, path);
    auto log = opened(path);
    if (failed(state, *log, log->prepared()))
        return;
    switch (operation) {
    case Operation::MoveFirst:
        return move(state, *log, log->first);
    case Operation::MoveLast:
        return move(state, *log, log->last);
    case Operation::MoveNext:
        return moveNext(state, *log);
    case Operation::SaveField:
        return saveField(state, *log);
    case Operation::AddNew:
        return addNew(state, *log);
    case Operation::DeleteThenLast:
        return deleteThenLast(state, *log);
    case Operation::Open:
        break;
    }
}

} // namespace bench::raw

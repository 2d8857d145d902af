/*
 * Times the program's own record store, one operation per benchmark run. For all but Open, run
 * opens a Log outside the timed loop and hands it to the function for the operation, which loops
 * over the benchmark state. Store errors come back as values, and failed turns them into a skipped
 * benchmark, after which the loop must be left.
 */
#include "Families.h"

#include "records/store/Database.h"
#include "records/store/RecordSet.h"

#include <memory>

namespace bench::ours {

namespace {

using records::MaybeError;
using records::RecordSet;

// Member order matters: db is opened first, records is built next, and openError comes last
// because its initialiser opens records on db. Destruction runs in reverse, so records goes before
// its database.
struct Log {
    records::Database db;
    RecordSet records{records::usageTable()};
    MaybeError openError;

    explicit Log(const QString& path)
        : db(records::Database::open(path))
        , openError(records.open(db)) {}
};

bool failed(benchmark::State& state, const MaybeError& error) {
    if (error)
        state.SkipWithError(qPrintable(error->message));
    return error.has_value();
}

// Only the construction is timed. The Log lives on the heap so that it can be closed while the
// clock is paused.
void open(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        auto log = std::make_unique<Log>(path);
        state.PauseTiming();
        const bool bad = failed(state, log->openError);
        log.reset();
        state.ResumeTiming();
        if (bad)
            break;
    }
}

void move(benchmark::State& state, Log& log, MaybeError (RecordSet::*step)()) {
    for (auto _ : state) {
        if (failed(state, (log.records.*step)()))
            break;
    }
}

// One iteration is stepsPerIteration moves, so its time has to be divided by that count. The
// return to the first record is untimed, and its error skips the steps.
void moveNext(benchmark::State& state, Log& log) {
    for (auto _ : state) {
        state.PauseTiming();
        MaybeError error = log.records.moveFirst();
        state.ResumeTiming();
        for (int i = 0; i < stepsPerIteration && !error; ++i)
            error = log.records.moveNext();
        if (failed(state, error))
            break;
    }
}

// What the window's reload does after an edit: write the flagged field, then read the record again.
void saveField(benchmark::State& state, Log& log) {
    // Found once, untimed; the edits stay on the last record, which restoreLog puts back.
    if (failed(state, log.records.moveLast()))
        return;
    long long iteration = 0;
    for (auto _ : state) {
        MaybeError error = log.records.write({{records::usage::km, Texts::km(iteration++)}});
        if (!error)
            error = log.records.requery();
        if (failed(state, error))
            break;
    }
}

// The edits are built once, outside the timing; a text's place in the list is its column number.
// Each iteration leaves one more record in the log.
void addNew(benchmark::State& state, Log& log) {
    const QStringList texts = Texts::newRecord();
    QList<records::FieldEdit> edits;
    for (int column = 0; column < texts.size(); ++column)
        edits.append({column, texts[column]});
    for (auto _ : state) {
        log.records.addNew();
        if (failed(state, log.records.update(edits)))
            break;
    }
}

// The moveLast in each iteration is timed and also picks the record the next one deletes, so the
// log shrinks by one each time.
void deleteThenLast(benchmark::State& state, Log& log) {
    if (failed(state, log.records.moveLast()))
        return;
    for (auto _ : state) {
        MaybeError error = log.records.deleteCurrent();
        if (!error)
            error = log.records.moveLast();
        if (failed(state, error))
            break;
    }
}

} // namespace

void run(Operation operation, benchmark::State& state, const QString& path) {
    if (operation == Operation::Open)
        return open(state, path);
    Log log(path);
    if (failed(state, log.openError))
        return;
    switch (operation) {
    case Operation::MoveFirst:
        return move(state, log, &RecordSet::moveFirst);
    case Operation::MoveLast:
        return move(state, log, &RecordSet::moveLast);
    case Operation::MoveNext:
        return moveNext(state, log);
    case Operation::SaveField:
        return saveField(state, log);
    case Operation::AddNew:
        return addNew(state, log);
    case Operation::DeleteThenLast:
        return deleteThenLast(state, log);
    // Not reached, as Open has returned above.
    case Operation::Open:
        break;
    }
}

} // namespace bench::ours

/*
 * Times the same operations on a PeerWindow, which goes through Qt's table model and widget
 * mapper. Open and MoveLast build a fresh window in each iteration, the former to time the
 * construction, the latter because only the first move to the end fetches the rows. For the other
 * operations run() builds one window before the loop starts. A failure is reported with the
 * window's last error, and the loop then ends.
 */
#include "Families.h"

#include "PeerWindow.h"

#include <QLineEdit>

#include <memory>

namespace bench::peer {

namespace {

bool failed(benchmark::State& state, const PeerWindow& window, bool ok) {
    if (!ok)
        state.SkipWithError(qPrintable(window.lastError()));
    return !ok;
}

void open(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        auto window = std::make_unique<PeerWindow>(path);
        state.PauseTiming();
        // The first field is checked too: with an empty table the window opens, but no record
        // reaches the fields.
        const bool bad = failed(state, *window, window->isOpen() && !window->field(0)->text().isEmpty());
        window.reset();
        state.ResumeTiming();
        if (bad)
            break;
    }
}

void moveFirst(benchmark::State& state, PeerWindow& window) {
    for (auto _ : state)
        window.moveFirst();
}

// The first move to the end: the model fetches every row.
void moveLast(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<PeerWindow>(path);
        state.ResumeTiming();
        window->moveLast();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

// The way back to the first row is untimed, but the fetches moveNext() makes at the last fetched
// row count towards the steps.
void moveNext(benchmark::State& state, PeerWindow& window) {
    for (auto _ : state) {
        state.PauseTiming();
        window.moveFirst();
        state.ResumeTiming();
        for (int i = 0; i < stepsPerIteration; ++i)
            window.moveNext();
    }
}

// The user stands on the last record and edits it; submitAll() selects the table again, after which the
// mapper is taken back to the last record outside the measurement.
void saveField(benchmark::State& state, PeerWindow& window) {
    window.moveLast();
    long long iteration = 0;
    for (auto _ : state) {
        // Field 3 holds the kilometres. The text goes to the model as typed, so the decimal comma
        // becomes a point: "123,5" is sent as "123.5".
        const bool ok = window.saveField(3, Texts::km(iteration++).replace(QLatin1Char(','), QLatin1Char('.')));
        state.PauseTiming();
        window.moveLast();
        state.ResumeTiming();
        if (failed(state, window, ok))
            break;
    }
}

void addNew(benchmark::State& state, PeerWindow& window) {
    // The two times are given in their stored form, because the fields pass their texts on
    // unconverted.
    const QStringList texts{Texts::newRecord().at(0), QStringLiteral("2024-03-05 08:15:00"),
                            QStringLiteral("2024-03-05 09:15:00"), Texts::newRecord().at(3), Texts::newRecord().at(4)};
    for (auto _ : state) {
        if (failed(state, window, window.addNew(texts)))
            break;
    }
}

void deleteThenLast(benchmark::State& state, PeerWindow& window) {
    window.moveLast();
    for (auto _ : state) {
        // deleteCurrent() ends with its own moveLast(), so that move is timed and the next
        // iteration has a current row again.
        if (failed(state, window, window.deleteCurrent()))
            break;
    }
}

} // namespace

void run(Operation operation, benchmark::State& state, const QString& path) {
    if (operation == Operation::Open)
        return open(state, path);
    if (operation == Operation::MoveLast)
        return moveLast(state, path);
    PeerWindow window(path);
    if (failed(state, window, window.isOpen()))
        return;
    switch (operation) {
    case Operation::MoveFirst:
        return moveFirst(state, window);
    case Operation::MoveNext:
        return moveNext(state, window);
    case Operation::SaveField:
        return saveField(state, window);
    case Operation::AddNew:
        return addNew(state, window);
    case Operation::DeleteThenLast:
        return deleteThenLast(state, window);
    case Operation::Open:
    case Operation::MoveLast:
        break;
    }
}

} // namespace bench::peer

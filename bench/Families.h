#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <array>

// The operations every family runs, each on a log of a given size.
namespace bench {

enum class Operation { Open, MoveFirst, MoveLast, MoveNext, SaveField, AddNew, DeleteThenLast };

inline constexpr std::array<Operation, 7> operations{
    Operation::Open,      Operation::MoveFirst, Operation::MoveLast,      Operation::MoveNext,
    Operation::SaveField, Operation::AddNew,    Operation::DeleteThenLast};

// One benchmark iteration of MoveNext is this many steps.
inline constexpr int stepsPerIteration = 1000;

const char* operationName(Operation operation);
bool writes(Operation operation);

// The texts of the new record that AddNew stores; the two km texts SaveField writes in turn.
struct Texts {
    static QStringList newRecord();
    static QString km(long long iteration);
};

// This program's record store, records::RecordSet.
namespace ours {
void run(Operation operation, benchmark::State& state, const QString& path);
}
// The sqlite3 C API, every statement prepared once, every record found by its key.
namespace raw {
void run(Operation operation, benchmark::State& state, const QString& path);
}
// QSqlTableModel and QDataWidgetMapper, as in PeerWindow.
namespace peer {
void run(Operation operation, benchmark::State& state, const QString& path);
}

} // namespace bench

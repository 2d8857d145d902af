#pragma once

#include "records/store/Database.h"

#include <QStringList>

// Walks the history's chain as records::Seal makes it: every entry's seal recomputed from its fields and
// the seal before (the start value first), the numbers consecutive after those sealed afterwards, the
// head at the last entry, a new or restored entry's values after the change its own (but in entries
// sealed afterwards), and each record's values those of its last entry. What does not hold, one line each; empty when
// the chain is sound. `unlogged`: records put in around the program (a seeded log), which have no history.
enum class Unlogged { Fault, Allowed };
QStringList chainFaults(records::Database& db, Unlogged unlogged = Unlogged::Fault);

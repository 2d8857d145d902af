#pragma once

#include "Journal.h"

#include "records/store/Database.h"

namespace load {

struct DeskPlan {
    int number = 0;          // tells the desk's texts from every other desk's
    int milliseconds = 3000; // how long it works
    int maxWrites = 5000;    // and how many writes at most
    quint32 seed = 1;
};

// One desk at work on the log: it adds records and edits the last few, as users of the window do, and
// notes every write with what the record store answered. Every text it writes is unique in the run.
Journal work(records::Database& db, const DeskPlan& plan);

// The texts of write `serial` of desk `desk`, for the given columns, as the window shows them.
QMap<int, QString> uniqueTexts(int desk, int serial, const QList<int>& columns);

} // namespace load

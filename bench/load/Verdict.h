#pragma once

#include "Journal.h"

#include "records/store/Database.h"

#include <QStringList>

namespace load {

// What the desks were told and what the log holds, compared.
struct Verdict {
    int storedNew = 0;
    int storedEdits = 0;
    QMap<QString, int> refused; // by kind
    int refusedReads = 0;
    int lost = 0;         // writes reported as stored whose texts are not in the log, nor replaced by a later one
    int unexplained = 0;  // records or texts in the log that no write reported as stored put there
    int history = 0;      // records whose history entries do not match their stored writes
    int chain = 0;        // findings of the check of the sealed history; a log it cannot check counts as one
    QStringList problems; // the first few, described

    int refusedWrites() const;
    bool clean() const { return lost == 0 && unexplained == 0 && history == 0 && chain == 0; }
};

// Every write reported as stored must be in the log with exactly its texts unless a later stored write
// replaced them, and nothing else may be there. Since every text is unique, each column's stored writes
// form one chain from the new record's text to the text in the log, each write having read what the one
// before it wrote; a stored write off that chain is lost. The sealed history must check as sound: one chain
// of seals, however many desks wrote at once.
Verdict judge(records::Database& db, const QList<Journal>& journals);

} // namespace load

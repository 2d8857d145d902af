#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QString>

#include <variant>

namespace records {

// Where the history's chain of seals ends, as a report prints it to pin the chain: how many entries lead up
// to the last sealed one and that entry's seal.
struct ChainHead {
    bool sealed = false; // false: the log has no seals yet
    qint64 entries = 0;  // the entries up to the last sealed one, in id order: its place in the chain
    // Its seal, 64 hex digits; without entries the chain's start value. Empty in a sealed log whose head's
    // row is gone: someone removed it around the program.
    QString seal;
    // The entries up to this Historie_id were written before the seal existed and sealed afterwards, at
    // `sealedLaterAt` (UTC): for them the seal proves only what they held that day. 0: none.
    qint64 sealedLaterUpTo = 0;
    QDateTime sealedLaterAt;

    // Reads the head in one statement, so that the count and the seal belong to the same moment even while
    // other desks write. A log without the seal's table (one from an earlier version, opened read-only)
    // reads as not sealed.
    [[nodiscard]] static std::variant<ChainHead, StoreError> read(Database& db);
};

} // namespace records

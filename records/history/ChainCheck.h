#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QString>

#include <functional>
#include <optional>
#include <variant>

// The check of the sealed change history: every entry against the seal it carries and the one before it,
// the chain's ids for gaps and its end, and every record against its last entry. It reads the log in
// ordered passes, holding nothing of the entries it has passed.
namespace records::ChainCheck {

// A seal as a report prints it: the entry at `position` (counted from 1 in id order; 0: the chain's start
// value) must carry a seal that begins with `seal`.
struct Pin {
    qint64 position = 0;
    QString seal; // 16 or 64 lowercase hex digits
};

// Reads "1.234 1a2b 3c4d 5e6f 7a8b": the number of entries, then the first 16 or all 64 hex digits of the
// seal, spaces and dots anywhere in them; nothing when the text is no such seal.
std::optional<Pin> readPin(const QString& text);
// The pin as the report prints it.
QString pinText(const Pin& pin);

struct Finding {
    enum class Kind {
        EntryChanged,         // the entry's seal does not match its fields and the seal before it
        Gap,                  // entries missing between `historyId` and `nextHistoryId` (0 for the start)
        MissingAtEnd,         // entries missing after `historyId` (0: none left) up to the chain's end, `nextHistoryId`
        EndChanged,           // the chain's end names the last entry, but another seal
        BeyondEnd,            // an entry after the chain's end, `nextHistoryId`
        RecordChanged,        // the record's values differ from its last entry's
        RecordWithoutHistory, // a record no entry knows
        RecordDeletedInHistory, // a record whose last entry deleted it
        RecordMissing,          // a record the history keeps, not deleted, missing from the log
        PinMismatch,            // the pinned position carries another seal, `seal`
        PinBeyondChain,         // the chain is shorter than the pinned position
    };
    explicit Finding(Kind what)
        : kind(what) {}

    Kind kind;
    qint64 historyId = 0;
    qint64 nextHistoryId = 0;
    qint64 missing = 0; // for Gap and MissingAtEnd: how many ids are missing; 0 where it is not known
    qint64 recordId = 0;
    QString change; // the entry's Aenderung as stored
    QString time;   // the entry's Zeitpunkt as stored, "YYYY-MM-DD HH:MM:SS" in UTC
    QString seal;   // for PinMismatch: the seal found there, 64 hex digits
};

// What the check saw of a chain.
struct Outcome {
    qint64 entries = 0;
    QString lastSeal; // the last entry's seal, or the start value of an empty chain
    qint64 findings = 0;
    qint64 sealedUntil = 0;     // the entries up to this id were sealed afterwards, by the upgrade; 0: none
    QString sealedAt;           // when, "YYYY-MM-DD HH:MM:SS" in UTC
    qint64 pinnedHistoryId = 0; // the entry found carrying the pinned seal; 0 for the start value or no pin
    bool pinHeld = false;
};

// The passes, in the order they run.
enum class Pass { Chain, Records, Deletions };

// Whether the log's history carries seals at all. A log from before the seal has none until it is
// opened for writing.
[[nodiscard]] std::variant<bool, StoreError> isSealed(Database& db);

// Checks the chain and the records in one snapshot of the log, handing each finding to `found` as it is
// made and telling `read` of every row read. An error when the log cannot be read or carries no seals.
[[nodiscard]] std::variant<Outcome, StoreError> check(Database& db, const std::optional<Pin>& pin,
                                                      const std::function<void(const Finding&)>& found,
                                                      const std::function<void(Pass)>& read = {});

} // namespace records::ChainCheck

#pragma once

#include "records/base/Seal.h"
#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QString>

#include <optional>

// The chain of the history's seals as the writers keep it: each new entry takes the number after the
// chain's head and is sealed, and the head advanced, in the transaction of its change. The head's row
// (sealTable()) is the chain's lock: a writer that holds it is the only one adding entries.
namespace records::Chain {

// How a refused entry is reported: "Das Schreiben der Änderungshistorie".
extern const QString writingAction;

// Off only in a benchmark that weighs what the seal costs a save: entries are then written unsealed.
void setSealing(bool on);
bool sealing();

// The statement that makes the head's table.
QString createStatement(const Dialect& dialect);

// The last entry of the chain: its number (0 for none) and its seal (the start value for none).
struct Head {
    qint64 last = 0;
    QString seal;
};

// One entry added to the chain by a writer, in the writer's transaction. Where the engine keeps values
// as they are bound (Dialect::storesValuesAsBound) and computes seals itself (Dialect::sealOf), it seals
// the entry as it writes it (advanceToWritten()); elsewhere the entry is written first and sealed as it is
// read back (take(), seal()).
class Link {
public:
    explicit Link(Database& db);

    bool sealsInEngine() const { return m_inEngine; }
    // Takes the head under its lock; the entry then written is number().
    [[nodiscard]] MaybeError take();
    qint64 number() const { return m_head.last + 1; }
    // Seals entry number() as it is stored, with the record as it now stands (none where it is gone) as
    // the values after the change, and advances the head to it.
    [[nodiscard]] MaybeError seal();

    // Advances the head to entry number(), written with `seal`.
    [[nodiscard]] MaybeError advance(const QString& seal);
    // Advances the head to the entry after it, as that was written with its seal (an entry the engine
    // sealed itself, Dialect::sealOf).
    [[nodiscard]] MaybeError advanceToWritten();

private:
    Database& m_db;
    bool m_inEngine = false;
    QSqlQuery m_lock;
    QSqlQuery m_read;
    QSqlQuery m_write;
    QSqlQuery m_advance;
    QSqlQuery m_advanceToWritten;
    Head m_head;
};

// Reads the head under its lock, in the caller's write transaction.
[[nodiscard]] MaybeError takeHead(Database& db, Head* head);
// Seals every entry after the head in number order and advances the head to the last, for a writer
// that adds many entries at once: each entry's values after the change are its own (new records).
[[nodiscard]] MaybeError sealNewEntries(Database& db, Head* head);

// A log from before the seal, opened for writing, in the upgrade's transaction: its entries are sealed
// in number order on a new start value, the last entry of each record still in the log gets the
// record's values as they stand, and the head says up to which entry this was done afterwards, and
// when. A log without entries just gets its head.
[[nodiscard]] MaybeError sealAfterwards(Database& db, const QDateTime& at);

} // namespace records::Chain

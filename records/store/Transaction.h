#pragma once

#include "records/store/StoreError.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace records {

class Database;

// A write transaction: it begins when made and is rolled back when it goes out of scope uncommitted, so
// no error path can leave work half kept. On SQLite it starts as a write (BEGIN IMMEDIATE): the lock is
// taken, or waited for, before anything is read, so a waiting writer never fails half-way through.
class Transaction {
public:
    // `action` names what is being done in the messages, e.g. "Das Speichern des Datensatzes".
    Transaction(Database& db, QString action);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Why the transaction did not begin; nothing may be written then.
    [[nodiscard]] const MaybeError& beginError() const { return m_beginError; }
    // Keeps the work. A failed commit leaves nothing kept, unless its answer was lost. A commit kept on
    // this server that a synchronous standby has not confirmed in time answers Kind::StoredNotShown.
    [[nodiscard]] MaybeError commit();

    // Runs `write` (a whole transaction, or a change that is its own) and, while it is refused by a passing
    // conflict (StoreError::passing), twice more after a short pause of random length, so that two desks
    // that deadlocked do not meet again at once.
    [[nodiscard]] static MaybeError retryingConflicts(const std::function<MaybeError()>& write);
    static void pauseAfterConflict();
    static constexpr int conflictRetries = 2;

    // Kind::StoredNotShown when a commit (or a change that is its own commit) answered after `sent`
    // had its wait for the standby cancelled (Dialect::cancelsStandbyWait()).
    [[nodiscard]] static MaybeError unconfirmed(const Database& db, const QElapsedTimer& sent, const QString& action);

private:
    Database& m_db;
    QString m_action;
    MaybeError m_beginError;
    bool m_open = false;
};

} // namespace records

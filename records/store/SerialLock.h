#pragma once

#include "records/store/StoreError.h"

#include <QList>
#include <QSqlQuery>
#include <QString>

#include <chrono>

namespace records {

class Database;

// Desks that do the same thing to a log at the same moment (making its tables, adding a vehicle, an
// import) do it one after the other: a lock of the program's own, by name, taken in the write
// transaction, so that what one reads is still so when it writes. Made before the Transaction and taken
// after it began; released once the transaction has ended. On SQLite the write transaction holds the
// whole file already.
class SerialLock {
public:
    SerialLock(Database& db, QString name);
    ~SerialLock();
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    // Waits at most `wait`, by default the log's lock wait; a lock not granted in time is Kind::Locked.
    // `action` names what is being done in the message.
    [[nodiscard]] MaybeError take(const QString& action);
    [[nodiscard]] MaybeError take(const QString& action, std::chrono::milliseconds wait);

private:
    Database& m_db;
    QString m_name;
    bool m_taken = false;
    // Kept until the transaction has ended: PostgreSQL cannot drop a prepared statement in a failed one.
    QList<QSqlQuery> m_statements;
};

} // namespace records

#pragma once

#include "records/Database.h"
#include "records/StoreError.h"

#include <QDateTime>

#include <functional>

namespace records::History {

// The table that keeps every earlier version of a usage record.
extern const QString tableName;

enum class Change { Neu, Geaendert, Geloescht };
QString changeName(Change change); // "neu", "geaendert", "geloescht"

// The statement that creates the history table in this engine.
QString createStatement(Database::Engine engine);

// Copies usage record `id` as it stands now into the history, marked with the change, the time and the
// user. Runs inside the caller's transaction: the change and its history entry are stored together or
// not at all. An edit or deletion logs the record before the change, a new record after its insert.
MaybeError log(Database& db, Change change, qint64 id);

// The clock the entries are stamped with; tests put a fixed one in.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

} // namespace records::History

#pragma once

#include "records/store/Database.h"
#include "records/store/LogQuery.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QList>
#include <QVariant>

#include <functional>
#include <optional>
#include <variant>

namespace records::HistoryQuery {

// The kind of entry restore() writes, next to History's "neu", "geaendert" and "geloescht".
extern const QString restoredChange; // "wiederhergestellt"

// One entry of the change history.
struct Entry {
    qint64 historyId = 0;
    qint64 id = 0;       // the usage record's id
    QVariantList values; // the record's five columns as the entry keeps them
    // For an edit, which keeps the version before it: the version the edit made, from the record's next
    // entry or, without one, from the record as it stands. Empty when that is not known.
    QVariantList after;
    QString change; // History::changeName(), or restoredChange
    QDateTime time; // an instant, in UTC
    QString user;
};

// How the entries are read: on SQLite through the engine's own interface, or on every engine through Qt's
// driver (which a test compares with it).
enum class Reading { Fastest, ThroughQt };

// Hands the entries of record `id`, or of the whole log when none is given, to `sink` one by one as they
// are read, newest first, holding none of them afterwards.
[[nodiscard]] MaybeError forEachEntry(Database& db, std::optional<qint64> id,
                                      const std::function<void(const Entry&)>& sink,
                                      Reading reading = Reading::Fastest);
// The same entries in one list.
[[nodiscard]] std::variant<QList<Entry>, StoreError> entries(Database& db, std::optional<qint64> id = std::nullopt);

// Puts deleted record `id` back with its id and its last stored values, together with an entry that
// says so. Refused when the record exists, or when the history does not hold its last values.
[[nodiscard]] MaybeError restore(Database& db, qint64 id);

} // namespace records::HistoryQuery

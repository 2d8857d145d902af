#pragma once

#include "records/store/Database.h"
#include "records/store/StoreError.h"

#include <QString>

#include <variant>

namespace records::Backup {

// What a finished copy holds, for the message that reports it.
struct Copied {
    qint64 uses = 0;
};

// Copies the open log to `path` as one consistent snapshot while other desks may go on writing, checks
// the copy with the engine's own integrity check, and only then puts it in place (replacing an older
// file there). A log on a server is not copied by the program: the refusal says which tool does it.
[[nodiscard]] std::variant<Copied, StoreError> copyTo(Database& db, const QString& path);

} // namespace records::Backup

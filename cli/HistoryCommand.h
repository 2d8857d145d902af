#pragma once

#include "cli/Commands.h"
#include "records/HistoryQuery.h"

namespace cli {

// `history [ID]`: the change history of one record or of the whole log, newest first.
Command historyCommand();

// A record's five values on one terminal line: "Müller, Hans | 05.03.2024 08:15 bis … | 123,5 km | B-KF 123".
QString recordLine(const QVariantList& values);
// An entry as two lines: when, which record, what happened and who did it; then the values it keeps.
QString entryText(const records::HistoryQuery::Entry& entry);

// Reads a record's id; std::nullopt when the text is none.
std::optional<qint64> parseId(const QString& text);

} // namespace cli

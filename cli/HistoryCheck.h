#pragma once

#include "cli/Command.h"
#include "records/history/ChainCheck.h"

#include <optional>

namespace cli {

// `history --pruefen [--siegel TEXT]`: the sealed change history and the records checked, one line per
// finding. The exit status: 0 sound, 1 findings, 2 the log cannot be read or carries no seals.
[[nodiscard]] Command::Result checkHistory(Context& context, const std::optional<records::ChainCheck::Pin>& pin);

// The line for one finding; `pin` is the seal that was asked for, if any.
QString findingText(const records::ChainCheck::Finding& finding, const std::optional<records::ChainCheck::Pin>& pin);

} // namespace cli

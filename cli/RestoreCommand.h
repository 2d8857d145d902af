#pragma once

#include "cli/Commands.h"

namespace cli {

// `restore ID`: brings a deleted record back with its last stored values.
Command restoreCommand();

} // namespace cli

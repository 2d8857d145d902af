#pragma once

#include "cli/Commands.h"

namespace cli {

// `backup DATEI`: a checked copy of a SQLite log, taken while desks may be writing.
Command backupCommand();

} // namespace cli

#pragma once

#include "cli/Commands.h"

namespace cli {

// `report DATEI.pdf [filters]`: the printable A4 report per vehicle with monthly totals.
Command reportCommand();

} // namespace cli

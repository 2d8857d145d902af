#pragma once

#include "cli/Commands.h"

namespace cli {

// `vehicles list | add KENNZEICHEN | remove KENNZEICHEN`: keeps the list the vehicle picker offers.
Command vehiclesCommand();

} // namespace cli

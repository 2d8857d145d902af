#pragma once

#include "cli/Command.h"

#include <memory>
#include <vector>

namespace cli {

// Every subcommand of the program, in the order --help lists them.
std::vector<std::unique_ptr<Command>> commands();
// A fresh instance of the subcommand of that name, or nullptr.
std::unique_ptr<Command> find(const QString& name);

} // namespace cli

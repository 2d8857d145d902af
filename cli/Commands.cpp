/*
 * Builds one instance of each subcommand listed here; find() looks a name up by building the whole
 * list anew, so no command object is shared between calls.
 */
#include "cli/Commands.h"

#include "cli/BackupCommand.h"
#include "cli/CheckCommand.h"
#include "cli/ExportCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/ImportCommand.h"
#include "cli/MaintainCommand.h"
#include "cli/ReportCommand.h"
#include "cli/RestoreCommand.h"
#include "cli/VehiclesCommand.h"

namespace cli {

std::vector<std::unique_ptr<Command>> commands() {
    std::vector<std::unique_ptr<Command>> list;
    list.push_back(std::make_unique<HistoryCommand>());
    list.push_back(std::make_unique<RestoreCommand>());
    list.push_back(std::make_unique<ExportCommand>());
    list.push_back(std::make_unique<ReportCommand>());
    list.push_back(std::make_unique<ImportCommand>());
    list.push_back(std::make_unique<VehiclesCommand>());
    list.push_back(std::make_unique<CheckCommand>());
    list.push_back(std::make_unique<BackupCommand>());
    list.push_back(std::make_unique<MaintainCommand>());
    return list;
}

std::unique_ptr<Command> find(const QString& name) {
    // The temporary list lives until the loop ends: the match is moved out of it, the other
    // commands are destroyed with it. `command` is a reference, so the move has to be spelled out.
    for (auto& command : commands()) {
        if (command->name() == name)
            return std::move(command);
    }
    return nullptr;
}

} // namespace cli

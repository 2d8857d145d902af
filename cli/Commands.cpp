#include "cli/Commands.h"

#include "cli/BackupCommand.h"
#include "cli/ExportCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/ImportCommand.h"
#include "cli/ReportCommand.h"
#include "cli/RestoreCommand.h"
#include "cli/VehiclesCommand.h"

namespace cli {

const QList<Command>& commands() {
    static const QList<Command> list{
        historyCommand(), restoreCommand(),  exportCommand(), reportCommand(),
        importCommand(),  vehiclesCommand(), backupCommand(),
    };
    return list;
}

const Command* find(const QString& name) {
    for (const Command& command : commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

} // namespace cli

#include "cli/Commands.h"

namespace cli {

const QList<Command>& commands() {
    static const QList<Command> list{};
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

#pragma once

#include "records/store/Database.h"

#include <QString>
#include <QStringList>

// What a subcommand printed and returned, run in this process on an open log.
struct CommandOutcome {
    int code = -1;
    QString out, err;
};

CommandOutcome runCommand(const QString& name, records::Database& db, const QStringList& arguments);

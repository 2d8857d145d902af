/*
 * Runs a subcommand by name, collecting its two output streams as strings; an unknown name ends
 * the test program.
 */
#include "CommandRun.h"

#include "cli/Commands.h"

#include <QTextStream>

CommandOutcome runCommand(const QString& name, records::Database& db, const QStringList& arguments) {
    const auto command = cli::find(name);
    if (!command)
        qFatal("no command %s", qPrintable(name));
    CommandOutcome outcome;
    QTextStream out(&outcome.out), err(&outcome.err);
    cli::Context context{arguments, db, out, err};
    outcome.code = command->run(context);
    // Both streams buffer, so their text reaches the strings only here.
    out.flush();
    err.flush();
    return outcome;
}

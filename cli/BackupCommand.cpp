#include "cli/BackupCommand.h"

#include "cli/ExportOptions.h"
#include "records/Backup.h"

#include <QDir>
#include <QTextStream>

namespace cli {

namespace {

int run(Context& context) {
    if (context.arguments.size() != 1 || context.arguments.first().startsWith(QLatin1Char('-'))) {
        context.err << QStringLiteral("Aufruf: kfz-nutzung backup DATEI") << Qt::endl;
        return 2;
    }
    const QString& file = context.arguments.first();
    const auto copied = records::Backup::copyTo(context.db, file);
    if (const auto* error = std::get_if<records::StoreError>(&copied)) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    context.out << QStringLiteral("Sicherung mit %1 nach „%2“ geschrieben und geprüft.")
                       .arg(usesCount(std::get<records::Backup::Copied>(copied).uses), QDir::toNativeSeparators(file))
                << Qt::endl;
    return 0;
}

} // namespace

Command backupCommand() {
    return {QStringLiteral("backup"),
            QStringLiteral("DATEI\n      schreibt eine geprüfte Kopie des Fahrtenbuchs (SQLite), auch während an "
                           "anderen Plätzen gearbeitet wird"),
            run};
}

} // namespace cli

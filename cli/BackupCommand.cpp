/*
 * Copies the open log to the one file named on the command line and reports how many uses the copy
 * holds; Command::parse checks the number of arguments before take keeps the name that execute
 * hands to records::Backup.
 */
#include "cli/BackupCommand.h"

#include "cli/ExportOptions.h"
#include "cli/TerminalText.h"
#include "records/files/Backup.h"

#include <QCommandLineParser>
#include <QDir>
#include <QTextStream>

namespace cli {

QString BackupCommand::description() const {
    return QStringLiteral("Schreibt eine geprüfte Kopie des Fahrtenbuchs (SQLite), auch während an anderen Plätzen "
                          "gearbeitet wird.");
}

QList<Command::Argument> BackupCommand::positionalArguments() const {
    return {{QStringLiteral("DATEI"), QStringLiteral("Die Datei, in die die Kopie geschrieben wird."),
             QStringLiteral("Es fehlt die Datei, in die die Kopie geschrieben wird.")}};
}

QString BackupCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("Es wird nur eine Datei geschrieben; „%1“ ist zu viel.").arg(extra);
}

records::MaybeError BackupCommand::take(const QCommandLineParser& parser) {
    // first() needs a list that is not empty: countReason has already refused a call without the
    // file, since the argument above has a text for being missing.
    m_file = parser.positionalArguments().first();
    return std::nullopt;
}

Command::Result BackupCommand::execute(Context& context) {
    const auto copied = records::Backup::copyTo(context.db, m_file);
    if (const auto* error = std::get_if<records::StoreError>(&copied))
        return *error;
    // One arg call fills both places, so a file name with %1 in it is printed as it stands.
    context.out << QStringLiteral("Sicherung mit %1 nach „%2“ geschrieben und geprüft.")
                       .arg(usesCount(std::get<records::Backup::Copied>(copied).uses),
                            TerminalText::line(QDir::toNativeSeparators(m_file)))
                << Qt::endl;
    return 0;
}

} // namespace cli

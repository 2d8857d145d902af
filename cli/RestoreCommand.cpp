/*
 * Brings one deleted record back by its number and prints it. take() checks that exactly one valid
 * number was given and keeps it in m_id, which execute() then uses for both the restore and the
 * history look-up.
 */
#include "cli/RestoreCommand.h"

#include "cli/HistoryCommand.h"
#include "cli/TerminalText.h"
#include "records/HistoryQuery.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace cli {

QString RestoreCommand::description() const {
    return QStringLiteral("Holt einen gelöschten Datensatz mit seinen zuletzt gespeicherten Werten zurück.");
}

QList<Command::Argument> RestoreCommand::positionalArguments() const {
    return {
        {QStringLiteral("ID"), QStringLiteral("Die Nummer des gelöschten Datensatzes (siehe kfz-nutzung history).")}};
}

// Returns the message for the user, or an empty string once m_id is set.
QString RestoreCommand::take(const QCommandLineParser& parser) {
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        return QStringLiteral("Es fehlt die Nummer des gelöschten Datensatzes.");
    if (arguments.size() > 1)
        return QStringLiteral("Es wird nur eine Datensatznummer angegeben; „%1“ ist zu viel.").arg(arguments[1]);
    const std::optional<qint64> id = parseId(arguments.first());
    if (!id)
        return QStringLiteral("„%1“ ist keine Datensatznummer.").arg(arguments.first());
    m_id = *id;
    return {};
}

int RestoreCommand::execute(Context& context) {
    if (const auto error = records::HistoryQuery::restore(context.db, m_id)) {
        context.err << TerminalText::message(error->message) << Qt::endl;
        return 1;
    }
    // Read after the restore and only for display: if it fails or yields nothing, the record line
    // is left out and the command still returns 0, as the record is already back.
    const auto entries = records::HistoryQuery::entries(context.db, m_id);
    context.out << QStringLiteral("Datensatz Nr. %1 ist wiederhergestellt.").arg(m_id) << Qt::endl;
    if (const auto* list = std::get_if<QList<records::HistoryQuery::Entry>>(&entries); list && !list->isEmpty())
        context.out << QStringLiteral("    ") << recordLine(list->first().values) << Qt::endl;
    return 0;
}

} // namespace cli

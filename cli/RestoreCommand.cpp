/*
 * Restores one deleted record and tells the user whether it happened, even when the connection
 * breaks before the answer. take() turns the argument into m_id, which execute() passes to
 * restored(). That sends the restore and, after a lost connection, reconnects and reads the
 * history before it decides on a second try. execute() then prints the confirmation and the record
 * as its newest history entry has it.
 */
#include "cli/RestoreCommand.h"

#include "cli/HistoryCommand.h"
#include "cli/TerminalText.h"
#include "records/history/HistoryQuery.h"
#include "records/store/History.h"
#include "records/store/Transaction.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace cli {

QString RestoreCommand::description() const {
    return QStringLiteral("Holt einen gelöschten Datensatz mit seinen zuletzt gespeicherten Werten zurück.");
}

QList<Command::Argument> RestoreCommand::positionalArguments() const {
    return {{QStringLiteral("ID"), QStringLiteral("Die Nummer des gelöschten Datensatzes (siehe kfz-nutzung history)."),
             QStringLiteral("Es fehlt die Nummer des gelöschten Datensatzes.")}};
}

QString RestoreCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("Es wird nur eine Datensatznummer angegeben; „%1“ ist zu viel.").arg(extra);
}

records::MaybeError RestoreCommand::take(const QCommandLineParser& parser) {
    // first() needs at least one argument, so an empty list must be turned away before take()
    // runs.
    const QString argument = parser.positionalArguments().first();
    const std::optional<qint64> id = parseId(argument);
    if (!id)
        return usageError(QStringLiteral("„%1“ ist keine Datensatznummer.").arg(argument));
    m_id = *id;
    return std::nullopt;
}

namespace {

records::StoreError unknownOutcome(const records::Database& db, qint64 id) {
    // The message names the record twice: the first arg() fills both %1, the second then fills %2.
    return {records::StoreError::Kind::MaybeStored,
            QStringLiteral("Ob der Datensatz Nr. %1 wiederhergestellt wurde, ist nicht bekannt: Die Verbindung zur "
                           "Datenbank %2 ist unterbrochen, bevor ihre Antwort kam.\nBitte sehen Sie mit "
                           "„kfz-nutzung history %1“ nach, sobald sie wieder steht.")
                .arg(id)
                .arg(db.displayName())};
}

// A restore whose answer was lost is settled by the record's history: its newest entry says it was
// restored, or the restore is sent once more.
[[nodiscard]] records::MaybeError restoreOnce(records::Database& db, qint64 id) {
    return records::Transaction::retryingConflicts([&] { return records::HistoryQuery::restore(db, id); });
}

[[nodiscard]] records::MaybeError restored(records::Database& db, qint64 id) {
    auto error = restoreOnce(db, id);
    if (!error || error->kind != records::StoreError::Kind::ConnectionLost)
        return error;
    // From here on the restore may or may not be stored, so a step that cannot find out ends in
    // unknownOutcome() instead of a plain failure.
    if (!db.reconnect())
        return unknownOutcome(db, id);
    const auto entries = records::HistoryQuery::entries(db, id);
    const auto* list = std::get_if<QList<records::HistoryQuery::Entry>>(&entries);
    if (!list)
        return unknownOutcome(db, id);
    if (!list->isEmpty() &&
        list->first().change == records::History::changeName(records::History::Change::Wiederhergestellt))
        return std::nullopt;
    // The history shows no restore as its newest entry, so it is sent again. A second lost answer
    // is not looked into, which keeps this from looping on a bad connection.
    error = restoreOnce(db, id);
    if (error && error->kind == records::StoreError::Kind::ConnectionLost)
        return unknownOutcome(db, id);
    return error;
}

} // namespace

Command::Result RestoreCommand::execute(Context& context) {
    const auto error = restored(context.db, m_id);
    // Restored, with a word for the user.
    if (error && error->kind == records::StoreError::Kind::StoredNotShown)
        context.err << TerminalText::message(error->message) << Qt::endl;
    else if (error)
        return *error;
    // Read only for the display: if this fails or is empty, the record line is left out and the
    // command still reports success, because the restore is done.
    const auto entries = records::HistoryQuery::entries(context.db, m_id);
    context.out << QStringLiteral("Datensatz Nr. %1 ist wiederhergestellt.").arg(m_id) << Qt::endl;
    if (const auto* list = std::get_if<QList<records::HistoryQuery::Entry>>(&entries); list && !list->isEmpty())
        context.out << QStringLiteral("    ") << recordLine(list->first().values) << Qt::endl;
    return 0;
}

} // namespace cli

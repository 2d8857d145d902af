/*
 * Brings a log's indexes and statistics up to date, or explains why it cannot. execute() goes
 * through three outcomes in order: a log that did not exist, indexes still missing, and the update
 * of the statistics. The command takes no input of its own, so take() has nothing to keep.
 */
#include "cli/MaintainCommand.h"

#include "cli/TerminalText.h"

#include <QCommandLineParser>
#include <QDir>
#include <QTextStream>

namespace cli {

namespace {

QStringList names(const QList<records::Database::MissingIndex>& missing) {
    QStringList list;
    for (const auto& index : missing)
        list << index.name;
    return list;
}

} // namespace

QString MaintainCommand::description() const {
    return QStringLiteral("Legt fehlende Indizes an und aktualisiert die Statistik des Datenbanksystems, damit "
                          "Auswertungen schnell bleiben.");
}

QString MaintainCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("„%1“ passt nicht: pflegen braucht keine Angabe außer --database.").arg(extra);
}

records::MaybeError MaintainCommand::take(const QCommandLineParser&) {
    return std::nullopt;
}

Command::Result MaintainCommand::execute(Context& context) {
    // Comes before the other steps, or a mistyped path could end in a success message about a log
    // just created.
    if (!context.newLogFile.isEmpty()) {
        // Nothing to look after; the file this run created goes again with the refusal.
        context.err << TerminalText::message(QStringLiteral("Das Fahrtenbuch „%1“ gibt es nicht.")
                                                 .arg(QDir::toNativeSeparators(context.newLogFile)))
                    << Qt::endl;
        return 1;
    }
    // Opening for writing has already added what the user may add.
    if (const auto missing = context.db.missingIndexes(); !missing.isEmpty()) {
        // The explanation goes to the error stream and the bare statements to the output stream,
        // so that redirecting the output gives a file of SQL alone.
        context.err << TerminalText::message(
                           QStringLiteral("Die Indizes %1 können hier nicht angelegt werden; wer das Fahrtenbuch „%2“ "
                                          "ändern darf (etwa der Verwalter der Datenbank), legt sie so an:")
                               .arg(names(missing).join(QStringLiteral(", ")), context.db.displayName()))
                    << Qt::endl;
        // The semicolon is added here so that the statements can be run one after another as a
        // script.
        for (const auto& index : missing)
            context.out << index.statement << ';' << Qt::endl;
        // Missing indexes end the command with status 1 before the statistics are touched.
        return 1;
    }
    // Reached just when no index is missing, which the success message below depends on.
    if (auto error = context.db.analyze())
        return *error;
    context.out << TerminalText::message(
                       QStringLiteral("Das Fahrtenbuch „%1“ hat alle Indizes; die Statistik des Datenbanksystems ist "
                                      "aktualisiert.")
                           .arg(context.db.displayName()))
                << Qt::endl;
    return 0;
}

// Meant for a list with entries: an empty one would leave empty brackets in the text. The caller
// decides whether and where to show it.
QString missingIndexesNote(const QList<records::Database::MissingIndex>& missing) {
    return QStringLiteral("Hinweis: Dem Fahrtenbuch fehlen Indizes (%1), darum liest dieser Befehl die ganze Tabelle "
                          "und braucht auf einem großen Fahrtenbuch viel länger. „kfz-nutzung pflegen“ legt sie an "
                          "(oder zeigt, wie der Verwalter der Datenbank sie anlegt).")
        .arg(names(missing).join(QStringLiteral(", ")));
}

} // namespace cli

/*
 * Checks the sealed change history against the log and reports the result in German.
 * checkHistory() hands ChainCheck::check two callbacks: one prints each finding as a sentence as
 * soon as it is reported, the other moves the progress display through three passes. Afterwards
 * sayHowItWent() writes the summary from the outcome, and the number of findings decides the exit
 * status. A pin, if given, is a seal noted earlier that must still stand at its place in the
 * chain. In a finding, a history number of 0 stands for "no entry".
 */
#include "cli/HistoryCheck.h"

#include "cli/HistoryCommand.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "records/base/Seal.h"
#include "records/store/FieldFormat.h"

#include <QLocale>
#include <QTextStream>

namespace cli {

namespace {

using records::ChainCheck::Finding;
using records::ChainCheck::Outcome;
using records::ChainCheck::Pass;
using records::ChainCheck::Pin;

// Groups digits the German way, 12345 as "12.345". Entry and record numbers do not go through here
// and stay ungrouped, as identifiers.
QString number(qint64 value) {
    return QLocale(QLocale::German).toString(value);
}

QString entries(qint64 count) {
    return count == 1 ? QStringLiteral("1 Eintrag") : QStringLiteral("%1 Einträge").arg(number(count));
}

// A stored moment as the history shows it; a text no date, as it stands.
QString moment(const QString& stored) {
    // What cannot be read as a date comes from the database as arbitrary text, so it passes
    // through TerminalText::line() before it is printed.
    const QDateTime utc = records::FieldFormat::readStored(stored);
    return utc.isValid() ? stampText(utc) : TerminalText::line(stored);
}

// "Eintrag Nr. 17 (Fahrt 5, geaendert am 05.03.2024 08:15:00)"
QString entryName(const Finding& finding) {
    // The last two values are filled in by one arg() call on purpose: the stored change text could
    // itself contain "%4", and a separate call afterwards would put the time in there.
    return QStringLiteral("Eintrag Nr. %1 (Fahrt %2, %3 am %4)")
        .arg(finding.historyId)
        .arg(finding.recordId)
        .arg(TerminalText::line(finding.change), moment(finding.time));
}

QString gapText(const Finding& finding) {
    // A count below 1 means the number of missing entries is not known, and the sentence then
    // names none.
    const QString missing = finding.missing == 1  ? QStringLiteral("fehlt 1 Eintrag")
                            : finding.missing > 1 ? QStringLiteral("fehlen %1 Einträge").arg(number(finding.missing))
                                                  : QStringLiteral("fehlen Einträge");
    // With no entry before the gap, the history's first entries are missing. Otherwise the gap
    // lies between two entries: 4, 7 and a count of 2 give "Zwischen Eintrag Nr. 4 und Nr. 7
    // fehlen 2 Einträge."
    if (finding.historyId == 0)
        return QStringLiteral("Vor Eintrag Nr. %1 %2.").arg(finding.nextHistoryId).arg(missing);
    return QStringLiteral("Zwischen Eintrag Nr. %1 und Nr. %2 %3.")
        .arg(finding.historyId)
        .arg(finding.nextHistoryId)
        .arg(missing);
}

QString endText(const Finding& finding) {
    const QString missing = finding.missing == 1  ? QStringLiteral("fehlt 1 Eintrag")
                            : finding.missing > 1 ? QStringLiteral("fehlen %1 Einträge").arg(number(finding.missing))
                                                  : QStringLiteral("fehlen Einträge");
    // Here nextHistoryId is the entry the chain says it ends with, not one that was found. With 8
    // as the last entry present, 10 as the end and 2 missing: "Nach Eintrag Nr. 8 fehlen 2
    // Einträge: Die Kette endet erst mit Nr. 10."
    if (finding.historyId == 0)
        return QStringLiteral("Es %1: Die Kette endet mit Eintrag Nr. %2, die Änderungshistorie ist leer.")
            .arg(missing)
            .arg(finding.nextHistoryId);
    return QStringLiteral("Nach Eintrag Nr. %1 %2: Die Kette endet erst mit Nr. %3.")
        .arg(finding.historyId)
        .arg(missing)
        .arg(finding.nextHistoryId);
}

QString pinnedText(const std::optional<Pin>& pin) {
    return pin ? QStringLiteral("„%1“").arg(records::ChainCheck::pinText(*pin)) : QString();
}

// Each pass counted on its own, as check does.
class PassProgress {
public:
    // Starts with the unit of the chain pass, matching the initial m_pass, so the first step of
    // that pass needs no restart. The total of 0 is passed because the number of steps is not
    // counted beforehand.
    explicit PassProgress(Context& context)
        : m_progress(context.err, unit(Pass::Chain), 0, &context.out) {}
    void step(Pass pass) {
        // A change of pass is noticed at its first step; a pass without any steps therefore does
        // not appear in the display.
        if (pass != m_pass) {
            m_pass = pass;
            m_progress.restart(unit(pass), 0);
        }
        m_progress.step();
    }
    void finish() { m_progress.finish(); }

private:
    static QString unit(Pass pass) {
        switch (pass) {
        case Pass::Chain:
            return QStringLiteral("Einträge (Durchgang 1 von 3)");
        case Pass::Records:
            return QStringLiteral("Fahrten (Durchgang 2 von 3)");
        // Leaves the switch for the return below it, so the function returns a value on every path
        // while the switch needs no default that would hide a new pass from compiler warnings.
        case Pass::Deletions:
            break;
        }
        return QStringLiteral("Einträge ohne Fahrt (Durchgang 3 von 3)");
    }

    Progress m_progress;
    Pass m_pass = Pass::Chain;
};

void sayHowItWent(Context& context, const Outcome& outcome, const std::optional<Pin>& pin) {
    // Said whether or not there are findings. Entries sealed afterwards are named with the date
    // when one is stored, and without it otherwise.
    if (outcome.sealedUntil > 0 && outcome.sealedAt.isEmpty())
        context.out
            << QStringLiteral("Die Einträge bis Nr. %1 wurden nachträglich versiegelt.").arg(outcome.sealedUntil)
            << '\n';
    else if (outcome.sealedUntil > 0)
        context.out << QStringLiteral("Die Einträge bis Nr. %1 wurden am %2 nachträglich versiegelt.")
                           .arg(outcome.sealedUntil)
                           .arg(moment(outcome.sealedAt))
                    << '\n';
    if (outcome.findings > 0) {
        context.out << (outcome.findings == 1 ? QStringLiteral("1 Befund")
                                              : QStringLiteral("%1 Befunde").arg(number(outcome.findings)))
                    << QStringLiteral(": Die Änderungshistorie oder die Fahrten sind außerhalb des Programms "
                                      "verändert worden.")
                    << '\n';
        // Returns before the sentences about the pin and the unchanged history, which hold only
        // without findings.
        return;
    }
    // Position 0 is the start of the chain, before any entry, so there is no entry number to name
    // for it.
    if (pin && pin->position > 0)
        context.out << QStringLiteral("Das Siegel %1 steht an seiner Stelle, bei Eintrag Nr. %2.")
                           .arg(pinnedText(pin))
                           .arg(outcome.pinnedHistoryId)
                    << '\n';
    else if (pin)
        context.out << QStringLiteral("Das Siegel %1 ist der Anfang der Kette.").arg(pinnedText(pin)) << '\n';
    context.out << QStringLiteral("Die Änderungshistorie ist unverändert: %1, letztes Siegel %2.")
                       .arg(entries(outcome.entries), records::Seal::shortSeal(outcome.lastSeal))
                << '\n';
}

} // namespace

// Gives one full sentence per kind of finding; which fields of the finding are read depends on the
// kind. `pin` matters only for the two pin kinds, where it is quoted as the user's own seal.
QString findingText(const Finding& finding, const std::optional<Pin>& pin) {
    switch (finding.kind) {
    case Finding::Kind::EntryChanged:
        return entryName(finding) + QStringLiteral(" ist verändert worden.");
    case Finding::Kind::Gap:
        return gapText(finding);
    case Finding::Kind::MissingAtEnd:
        return endText(finding);
    case Finding::Kind::EndChanged:
        // With an empty history there is no entry whose seal could be named, so the sentence
        // speaks of the chain's start instead.
        return finding.historyId == 0
                   ? QStringLiteral("Das Ende der Kette passt nicht zu ihrem Anfang, obwohl die Änderungshistorie "
                                    "leer ist: Sie ist neu versiegelt worden.")
                   : QStringLiteral("Das Ende der Kette passt nicht zum Siegel von Eintrag Nr. %1: Die "
                                    "Änderungshistorie ist neu versiegelt worden.")
                         .arg(finding.historyId);
    case Finding::Kind::BeyondEnd:
        // For this kind nextHistoryId carries the number the chain ends with, and the entry named
        // first lies beyond it.
        return entryName(finding) +
               QStringLiteral(" steht hinter dem Ende der Kette (Nr. %1): Er ist nicht mit diesem Programm "
                              "geschrieben worden.")
                   .arg(finding.nextHistoryId);
    case Finding::Kind::RecordChanged:
        return QStringLiteral("Fahrt Nr. %1 ist außerhalb des Programms geändert worden: Sie stimmt nicht mit "
                              "ihrem letzten Eintrag Nr. %2 überein.")
            .arg(finding.recordId)
            .arg(finding.historyId);
    case Finding::Kind::RecordWithoutHistory:
        return QStringLiteral("Fahrt Nr. %1 hat keinen Eintrag in der Änderungshistorie: Sie ist außerhalb des "
                              "Programms angelegt worden.")
            .arg(finding.recordId);
    case Finding::Kind::RecordDeletedInHistory:
        return QStringLiteral("Fahrt Nr. %1 ist laut Eintrag Nr. %2 gelöscht, steht aber im Fahrtenbuch.")
            .arg(finding.recordId)
            .arg(finding.historyId);
    case Finding::Kind::RecordMissing:
        return QStringLiteral("Fahrt Nr. %1 fehlt im Fahrtenbuch, ist laut ihrem letzten Eintrag Nr. %2 aber nicht "
                              "gelöscht worden.")
            .arg(finding.recordId)
            .arg(finding.historyId);
    case Finding::Kind::PinMismatch:
        return QStringLiteral("Das Siegel %1 steht nicht in der Kette: Eintrag Nr. %2 an dieser Stelle hat das "
                              "Siegel %3. Die Änderungshistorie ist seitdem umgeschrieben worden.")
            .arg(pinnedText(pin))
            .arg(finding.historyId)
            .arg(records::Seal::shortSeal(finding.seal));
    // Worded after the switch, which also gives the function a return on every path.
    case Finding::Kind::PinBeyondChain:
        break;
    }
    return QStringLiteral("Das Siegel %1 steht nicht in der Kette: Sie hat weniger Einträge. Die "
                          "Änderungshistorie ist seitdem umgeschrieben worden.")
        .arg(pinnedText(pin));
}

Command::Result checkHistory(Context& context, const std::optional<Pin>& pin) {
    PassProgress progress(context);
    // Findings are printed during the check, so those already found stay in the output even if the
    // log then refuses to be read further.
    const auto checked = records::ChainCheck::check(
        context.db, pin, [&context, &pin](const Finding& finding) { context.out << findingText(finding, pin) << '\n'; },
        [&progress](Pass pass) { progress.step(pass); });
    // Ends the progress display before the summary or a refusal is printed.
    progress.finish();
    if (const auto* error = std::get_if<records::StoreError>(&checked))
        return *error;
    const Outcome& outcome = std::get<Outcome>(checked);
    sayHowItWent(context, outcome, pin);
    context.out.flush();
    // A completed check with findings ends with 1. A log that could not be read is returned as a
    // StoreError above, so callers can tell the two apart.
    return outcome.findings == 0 ? 0 : 1;
}

} // namespace cli

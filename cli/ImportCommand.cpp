/*
 * Imports one Access file into the log and reports the counts. take() keeps the file and the
 * append switch, and execute() hands them to records::Importer, whose callback drives
 * ImportProgress. Progress goes to the error stream and the summary to the output stream, so
 * redirected results stay free of it.
 */
#include "cli/ImportCommand.h"

#include "records/import/Importer.h"
#include "records/store/Database.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <unistd.h>

namespace cli {

namespace {

constexpr qint64 longImport = 1000; // records; fewer go by too fast to show progress
constexpr qint64 unknownTotalStep = 10000;

QString number(qint64 value) {
    return QLocale(QLocale::German, QLocale::Germany).toString(value);
}

// The texts go into one arg() call, which replaces all places in a single pass; a "%2" inside the
// file name is therefore left alone.
QString summary(const records::ImportSummary& counts, const QString& file) {
    return QStringLiteral("Import aus „%1“ abgeschlossen.\n"
                          "  Nutzungsdatensätze: %2 übernommen, %3 schon vorhanden\n"
                          "  Fahrzeuge: %4 übernommen, %5 übersprungen (schon in der Liste), %6 abgelehnt "
                          "(ohne Kennzeichen)")
        .arg(QDir::toNativeSeparators(file), number(counts.recordsImported), number(counts.recordsPresent),
             number(counts.vehiclesImported), number(counts.vehiclesSkipped), number(counts.vehiclesRefused));
}

} // namespace

QString ImportCommand::description() const {
    return QStringLiteral("Übernimmt die Fahrten (kfz_Nutzung) und Fahrzeuge (Firmenfahrzeuge) einer Access-Datei; "
                          "in ein Fahrtenbuch mit Fahrten nur mit --append.");
}

QList<QCommandLineOption> ImportCommand::options() const {
    return {{QStringLiteral("append"), QStringLiteral("Übernimmt die Fahrten auch in ein Fahrtenbuch, das schon "
                                                      "Fahrten enthält.")}};
}

QList<Command::Argument> ImportCommand::positionalArguments() const {
    return {{QStringLiteral("DATEI.mdb"), QStringLiteral("Die Access-Datei (Access 97 bis 2003)."),
             QStringLiteral("Bitte geben Sie die Access-Datei an.")}};
}

QString ImportCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("Bitte nur eine Access-Datei angeben; „%1“ ist zu viel.").arg(extra);
}

records::MaybeError ImportCommand::take(const QCommandLineParser& parser) {
    // first() needs a non-empty list, so the file must have been given by the time this runs.
    m_file = parser.positionalArguments().first();
    m_append = parser.isSet(QStringLiteral("append"));
    return std::nullopt;
}

Command::Result ImportCommand::execute(Context& context) {
    records::Importer importer(context.db);
    importer.setAppend(m_append);
    ImportProgress progress(context.err, ImportProgress::isTerminal(context.err));
    // The callback refers to the local progress object, which stays alive throughout run().
    importer.setProgress([&progress](qint64 done, qint64 total) { progress.show(done, total); });
    const auto result = importer.run(m_file);
    // Ends an open terminal line, so that the error or summary starts on a line of its own.
    progress.finish();
    if (const auto* error = std::get_if<records::StoreError>(&result))
        return *error;
    context.out << summary(std::get<records::ImportSummary>(result), m_file) << Qt::endl;
    return 0;
}

void ImportProgress::show(qint64 done, qint64 total) {
    // A total of zero, or one already exceeded by done, counts as unknown; this also rules out a
    // division by zero below.
    const bool known = total >= done && total > 0;
    if (known ? total < longImport : done < unknownTotalStep)
        return;
    // Steps: each percent on a terminal, each tenth otherwise; without a total, every 10,000 records.
    const int step = known ? int(done * (m_terminal ? 100 : 10) / total) : int(done / unknownTotalStep);
    // Prints once per step. With 2,500 records, done = 700 is step 28 on a terminal and step 2
    // elsewhere. Step 0 shows on a terminal because m_lastStep starts at -1; elsewhere it is left
    // out.
    if (step == m_lastStep || (step == 0 && !m_terminal))
        return;
    m_lastStep = step;
    // The percentage is worked out anew, as the step may count tenths. While done grows and the
    // total stays, the text never gets shorter, so '\r' alone covers the old one.
    const QString text = known ? QStringLiteral("Nutzungsdatensätze: %1 von %2 (%3 %)")
                                     .arg(number(done), number(total))
                                     .arg(done * 100 / total)
                               : QStringLiteral("Nutzungsdatensätze: %1").arg(number(done));
    if (m_terminal) {
        m_stream << '\r' << text << Qt::flush;
        m_lineOpen = true;
    } else {
        m_stream << text << Qt::endl;
    }
}

// May be called repeatedly: execute() calls it and the destructor does again, but just an open
// line gets its line break.
void ImportProgress::finish() {
    if (m_lineOpen)
        m_stream << Qt::endl;
    m_lineOpen = false;
}

bool ImportProgress::isTerminal(QTextStream& stream) {
    // A stream on a string or on another kind of device gives a null pointer here and counts as no
    // terminal.
    const auto* file = qobject_cast<QFile*>(stream.device());
    return file && file->handle() >= 0 && isatty(file->handle());
}

} // namespace cli

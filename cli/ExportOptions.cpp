/*
 * Turns the filter options and the file name of a command line into ExportOptions, and a filter
 * back into German text. take() runs once the base class has parsed the arguments and calls
 * takeFilter() for the options shared with other commands. Later, with the log open,
 * resolveFilter() looks up what the filter's texts match, and after the reading noteNothingFound()
 * explains an empty result. The notes go to stderr and do not change the exit status.
 */
#include "cli/ExportOptions.h"

#include "cli/TerminalText.h"
#include <QCommandLineParser>
#include <QDir>
#include <QTextStream>

namespace cli {

namespace {

// The option names stand here once, for declaring the options, reading them and quoting them in
// messages.
const QString von = QStringLiteral("von");
const QString bis = QStringLiteral("bis");
const QString kfz = QStringLiteral("kfz");
const QString mitarbeiter = QStringLiteral("mitarbeiter");

// Stores a date bound; a usage error when the text is no date.
[[nodiscard]] records::MaybeError applyBound(records::UsageFilter& filter, const QString& name, const QString& value) {
    // The same text gives different moments for the two options: a date without a time means the
    // start of that day for --von but the whole day for --bis.
    const bool start = name == von;
    const QDateTime bound = start ? records::UsageQuery::periodStart(value) : records::UsageQuery::periodEnd(value);
    if (!bound.isValid())
        return usageError(
            QStringLiteral("„%1“ ist bei --%2 kein gültiges Datum. Erwartet wird ein Datum wie 01.03.2024 "
                           "oder 01.03.2024 08:00.")
                .arg(value, name));
    (start ? filter.from : filter.until) = bound;
    return std::nullopt;
}

// `wholeDay` is the time that stands for a bound given without one. With 23:59:59, a bound of
// 31.03.2024 23:59:59 becomes "31.03.2024", while 31.03.2024 08:00 keeps its time. A user who
// typed 00:00 for the start sees the date alone as well.
QString formatBound(const QDateTime& value, const QTime& wholeDay) {
    return value.time() == wholeDay ? value.toString(QStringLiteral("dd.MM.yyyy"))
                                    : value.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

// The options alone, for callers that only want them read.
class OptionsReader : public FilteredUsesCommand {
public:
    // Leaves the standard output flag at its default, so "-" is refused as a file name here.
    explicit OptionsReader(const QString& suffix)
        : FilteredUsesCommand(suffix) {}
    QString name() const override { return QStringLiteral("export"); }
    QString description() const override { return {}; }
    Result execute(Context&) override { return 0; }
};

} // namespace

std::variant<ExportOptions, QString> parseExportOptions(const QStringList& arguments, const QString& suffix) {
    // Goes through the same parse() and take() as the real commands, so the rules and messages are
    // the same; the reader is not executed.
    OptionsReader reader(suffix);
    const Command::Parsed parsed = reader.parse(arguments);
    if (parsed.outcome == Command::Outcome::UsageError)
        return parsed.reason;
    return reader.exportOptions();
}

QList<QCommandLineOption> filterOptions() {
    return {
        {von, QStringLiteral("Nur Fahrten, die an oder nach DATUM beginnen (01.03.2024 oder 01.03.2024 08:00)."),
         QStringLiteral("DATUM")},
        {bis, QStringLiteral("Nur Fahrten, die an oder vor DATUM beginnen (ein Datum ohne Uhrzeit zählt ganz)."),
         QStringLiteral("DATUM")},
        {kfz,
         QStringLiteral("Nur Fahrten mit einem Kennzeichen, das diesen Text enthält (groß oder klein geschrieben)."),
         QStringLiteral("KENNZEICHEN")},
        {mitarbeiter,
         QStringLiteral("Nur Fahrten von Mitarbeitern, deren Name diesen Text enthält (auch „Mueller“ für „Müller“)."),
         QStringLiteral("NAME")},
    };
}

records::MaybeError takeFilter(const QCommandLineParser& parser, records::UsageFilter& filter) {
    // Both bounds are stored before they are compared further down. On an error the filter may
    // already hold the first one, so a caller should not go on using it.
    for (const QString& bound : {von, bis}) {
        if (parser.isSet(bound)) {
            if (auto error = applyBound(filter, bound, parser.value(bound)))
                return error;
        }
    }
    if (parser.isSet(kfz))
        filter.vehicle = parser.value(kfz);
    if (parser.isSet(mitarbeiter))
        filter.employee = parser.value(mitarbeiter);
    // Compared only when both are given. Equal bounds pass, since both ends belong to the period.
    if (filter.from.isValid() && filter.until.isValid() && filter.from > filter.until)
        return usageError(QStringLiteral("Der Zeitraum endet vor seinem Beginn (--von nach --bis)."));
    return std::nullopt;
}

QList<QCommandLineOption> FilteredUsesCommand::options() const {
    return filterOptions();
}

QList<Command::Argument> FilteredUsesCommand::positionalArguments() const {
    const QString description = m_standardOutput
                                    ? QStringLiteral("Die Datei, die geschrieben wird; - für die Standardausgabe.")
                                    : QStringLiteral("Die Datei, die geschrieben wird.");
    return {{QStringLiteral("DATEI") + m_suffix, description,
             QStringLiteral("Es fehlt die Datei, in die geschrieben wird (DATEI%1).").arg(m_suffix)}};
}

QString FilteredUsesCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("Es wird nur eine Datei geschrieben; „%1“ ist zu viel.").arg(extra);
}

records::MaybeError FilteredUsesCommand::take(const QCommandLineParser& parser) {
    ExportOptions options;
    // first() needs a non-empty list; the base class calls take() only with as many positional
    // arguments as were declared, which is one.
    options.file = parser.positionalArguments().first();
    if (auto error = takeFilter(parser, options.filter))
        return error;
    // "Fahrten.CSV" fits the suffix ".csv" too. A lone "-" has no suffix and passes only for
    // commands that can write to standard output.
    if (!options.file.endsWith(m_suffix, Qt::CaseInsensitive) &&
        !(m_standardOutput && options.file == QLatin1String("-")))
        return usageError(QStringLiteral("Der Dateiname „%1“ endet nicht auf %2.").arg(options.file, m_suffix));
    // Stored only after every check has passed, so a refused parse leaves the earlier options
    // untouched.
    m_options = options;
    return std::nullopt;
}

QString periodText(const records::UsageFilter& filter) {
    const QString from = filter.from.isValid() ? formatBound(filter.from, QTime(0, 0)) : QString();
    // 23:59:59 is how a --bis without a time is recognised, so this has to agree with what
    // periodEnd() sets for a plain date.
    const QString until = filter.until.isValid() ? formatBound(filter.until, QTime(23, 59, 59)) : QString();
    if (!from.isEmpty() && !until.isEmpty())
        return from + QStringLiteral(" – ") + until;
    if (!from.isEmpty())
        return QStringLiteral("ab ") + from;
    if (!until.isEmpty())
        return QStringLiteral("bis ") + until;
    return {};
}

QString usesCount(qsizetype count) {
    return count == 1 ? QStringLiteral("1 Fahrt") : QStringLiteral("%1 Fahrten").arg(count);
}

records::MaybeError resolveFilter(Context& context, records::UsageFilter& filter) {
    if (auto error = records::UsageQuery::resolve(context.db, filter))
        return error;
    // An unset list and an empty one differ: only a list that was looked up and came back empty
    // means that the text matches nothing. The command goes on in that case and finds no uses.
    if (filter.vehicles && filter.vehicles->isEmpty())
        context.err << QStringLiteral("Hinweis: Kein Kfz-Kennzeichen im Fahrtenbuch enthält „%1“.")
                           .arg(TerminalText::line(filter.vehicle))
                    << Qt::endl;
    if (filter.employees && filter.employees->isEmpty())
        context.err << QStringLiteral("Hinweis: Kein Mitarbeitername im Fahrtenbuch enthält „%1“.")
                           .arg(TerminalText::line(filter.employee))
                    << Qt::endl;
    return std::nullopt;
}

void noteNothingFound(Context& context, const records::UsageFilter& filter, qsizetype found) {
    // resolveFilter() has already named a text without a match, so a second note would only repeat
    // it. This relies on the filter having been resolved before.
    const bool unmatchedText =
        (filter.vehicles && filter.vehicles->isEmpty()) || (filter.employees && filter.employees->isEmpty());
    // Without any filter an empty result just means an empty log, and nothing is said.
    const bool filtered = filter.hasPeriod() || !filter.vehicle.isEmpty() || !filter.employee.isEmpty();
    if (found == 0 && filtered && !unmatchedText)
        context.err << QStringLiteral("Hinweis: Keine Fahrt passt zu den angegebenen Filtern.") << Qt::endl;
}

qint64 usesToRead(Context& context, const records::UsageFilter& filter) {
    // A refusal is dropped here because the count serves only the progress display; the reading
    // that follows reports its own errors.
    const auto counted = records::UsageQuery::count(context.db, filter);
    const auto* total = std::get_if<qint64>(&counted);
    return total ? *total : 0;
}

} // namespace cli

/*
 * Lists the change log entry by entry, or hands over to the check of its seals. take() sets up the
 * members first: either m_check with an optional m_pin, or the period m_from to m_until and the id
 * m_id, which execute() then relies on. In a listing, each entry read goes through the period
 * filter, and entryText() joins its stamp, its kind of change and its values. Stamps are compared
 * in UTC and turned into local time just for display, while typed bounds go the opposite way.
 * Values are found by their column in records::usageTable(), so a list of values must follow that
 * order.
 */
#include "cli/HistoryCommand.h"

#include "cli/HistoryCheck.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "records/base/Schema.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/UsageQuery.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <QTimeZone>

#include <chrono>
#include <limits>

namespace cli {

namespace {

// The option names, shared by the declarations in options() and the lookups in take() and
// takeCheck(), which have to agree.
const QString von = QStringLiteral("von");
const QString bis = QStringLiteral("bis");
const QString pruefen = QStringLiteral("pruefen");
const QString siegel = QStringLiteral("siegel");

using records::History::Change;
using records::History::changeName;

// Names may hold line breaks, and texts other programs stored even terminal control sequences.
QString printable(const QString& text) {
    return TerminalText::line(text);
}

// The column decides by which type the value is formatted. A value with an empty text becomes a
// dash, so that its place between the separators stays visible.
QString shown(const QVariant& stored, int column) {
    const QString text = records::FieldFormat::display(records::usageTable().columns.at(column).type, stored);
    return text.isEmpty() ? QStringLiteral("–") : printable(text);
}

QString shown(const QVariantList& values, int column) {
    return shown(values.at(column), column);
}

// The same stored text or number, or NULL on both sides, shows the same; anything else is compared as shown.
bool sameStored(const QVariant& a, const QVariant& b) {
    // Settled before the types: a null QVariant can still carry a type, and two NULLs of different
    // types count as the same.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    // False does not yet mean a change: changedFields() goes on to compare the shown texts.
    if (a.typeId() != b.typeId())
        return false;
    // The casts below hold because typeId() has just named the type inside.
    if (a.typeId() == QMetaType::QString)
        return *static_cast<const QString*>(a.constData()) == *static_cast<const QString*>(b.constData());
    return a.typeId() == QMetaType::Double &&
           *static_cast<const double*>(a.constData()) == *static_cast<const double*>(b.constData());
}

QString describe(const records::HistoryQuery::Entry& entry) {
    const QString& change = entry.change;
    if (change == changeName(Change::Neu))
        return QStringLiteral("neu angelegt");
    // An edit without values after it can show just the state before, and the wording says so.
    // entryText() makes the same distinction when it picks recordLine() or changedFields().
    if (change == changeName(Change::Geaendert))
        return entry.after.isEmpty() ? QStringLiteral("geändert, Stand vorher") : QStringLiteral("geändert");
    if (change == changeName(Change::Geloescht))
        return QStringLiteral("gelöscht, letzter Stand");
    return printable(change); // "wiederhergestellt", or a kind some later version writes
}

} // namespace

QString recordLine(const QVariantList& values) {
    using namespace records::usage;
    return shown(values, Mitarbeiter) + QStringLiteral(" | ") + shown(values, Nutzung_Beginn) +
           QStringLiteral(" bis ") + shown(values, Nutzung_Ende) + QStringLiteral(" | ") + shown(values, km) +
           QStringLiteral(" km | ") + shown(values, kfz);
}

// "Feld: vorher → nachher" for each field the edit changed, the lines joined by `separator`.
QString changedFields(const QVariantList& before, const QVariantList& after, const QString& separator) {
    // Both lists need a value for each column of the table, since at() expects a valid index.
    const auto& columns = records::usageTable().columns;
    QString lines;
    for (int column = 0; column < columns.size(); ++column) {
        // The cheap comparison comes first and spares unchanged fields the formatting.
        if (sameStored(before.at(column), after.at(column)))
            continue;
        const QString old = shown(before, column);
        const QString now = shown(after, column);
        // Values stored differently can still read the same; a line with equal texts on both sides
        // of the arrow would tell nothing.
        if (old == now)
            continue;
        if (!lines.isEmpty())
            lines += separator;
        lines += columns[column].label + QStringLiteral(": ") + old + QStringLiteral(" → ") + now;
    }
    return lines.isEmpty() ? QStringLiteral("keine Änderung der Werte") : lines;
}

namespace {

// The stamp is kept in UTC and shown in the desk's own zone. Qt's zone data gives the offset; the C
// library's conversion would cost more than everything else in a long listing.
// A zone Qt cannot name (TZ as a path to a zone file) is left to the C library.
const QTimeZone& localZone() {
    // Looked up once per run, so a zone changed while the program runs is not noticed.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

// The desk's offset from UTC, looked up once for each stretch between two of the zone's transitions:
// a long listing goes through its entries in time order, so nearly every stamp falls in the stretch before.
class LocalOffset {
public:
    int at(const QDateTime& utc) {
        const qint64 instant = utc.toMSecsSinceEpoch();
        // The stretch includes m_from and excludes m_until: an instant equal to m_until already
        // belongs to the next offset.
        if (instant < m_from || instant >= m_until) {
            const QTimeZone& zone = localZone();
            m_offset = zone.offsetFromUtc(utc);
            // No transition before or after: the offset held, or holds, ever since or from then on.
            m_from = std::numeric_limits<qint64>::min();
            m_until = std::numeric_limits<qint64>::max();
            if (zone.hasTransitions()) {
                // previousTransition() looks strictly before its argument. The extra millisecond
                // lets a stamp exactly on a transition find that transition as its start;
                // otherwise m_from would fall one transition too early, and older stamps would get
                // the new offset.
                if (const auto before = zone.previousTransition(utc.addMSecs(1)); before.atUtc.isValid())
                    m_from = before.atUtc.toMSecsSinceEpoch();
                if (const auto after = zone.nextTransition(utc); after.atUtc.isValid())
                    m_until = after.atUtc.toMSecsSinceEpoch();
            }
        }
        return m_offset;
    }

private:
    // Equal bounds make an empty stretch, so the first call of at() looks the offset up.
    qint64 m_from = 0, m_until = 0;
    int m_offset = 0;
};

// Appends "dd.MM.yyyy HH:mm:ss" of an instant shown `offset` seconds from UTC, written from its fields;
// false, with nothing appended, for a year the fields cannot hold.
bool appendStampFields(QString& text, const QDateTime& utc, int offset) {
    using namespace std::chrono;
    // floor, here and for the day, rounds towards the past, which matters before 1970. With offset
    // 0, -500 ms becomes -1 s, then day -1 with 86399 s left: 31.12.1969 23:59:59. Truncation
    // would leave a negative clock time.
    const sys_seconds local =
        floor<seconds>(sys_time<milliseconds>(milliseconds(utc.toMSecsSinceEpoch()))) + seconds(offset);
    const sys_days day = floor<days>(local);
    const year_month_day date(day);
    // put() keeps the last four digits, so the year 10000 would come out as 0000.
    if (date.year() < year(1) || date.year() > year(9999))
        return false;
    const hh_mm_ss clock(local - day);
    // Ten characters for the date, one space and eight for the time, with no terminating zero;
    // that is why the length is passed along below.
    char stamp[19];
    // Fills the field from its last digit backwards, with leading zeros: put(0, 5, 2) writes '5'
    // at 1, then '0' at 0, giving "05".
    const auto put = [&stamp](int at, int number, int width) {
        for (int i = at + width - 1; i >= at; --i, number /= 10)
            stamp[i] = char('0' + number % 10);
    };
    put(0, int(unsigned(date.day())), 2);
    stamp[2] = '.';
    put(3, int(unsigned(date.month())), 2);
    stamp[5] = '.';
    put(6, int(date.year()), 4);
    stamp[10] = ' ';
    put(11, int(clock.hours().count()), 2);
    stamp[13] = ':';
    put(14, int(clock.minutes().count()), 2);
    stamp[16] = ':';
    put(17, int(clock.seconds().count()), 2);
    text += QLatin1String(stamp, sizeof stamp);
    return true;
}

// Three ways to the same format: a dash for an invalid stamp, the C library's conversion without a
// zone known to Qt, otherwise the cached offset.
void appendStamp(QString& text, const QDateTime& utc, LocalOffset& offset) {
    const QString format = QStringLiteral("dd.MM.yyyy HH:mm:ss");
    if (!utc.isValid()) {
        text += QStringLiteral("–");
    } else if (!localZone().isValid()) {
        text += utc.toLocalTime().toString(format);
    } else {
        const int seconds = offset.at(utc);
        // A failed attempt has appended nothing, so the slower formatting can follow without
        // doubling text. It shifts the UTC value by the offset and prints its clock fields.
        if (!appendStampFields(text, utc, seconds))
            text += utc.addSecs(seconds).toString(format);
    }
}

// A bound typed as a clock time of the desk's zone, as the instant the stamps are compared with.
QDateTime instantOf(const QDateTime& clockTime) {
    // Just the date and clock time are taken over; the zone the value carried is dropped. At one
    // hour ahead of UTC, 01.03.2024 08:00 becomes 07:00 UTC.
    if (!localZone().isValid())
        return QDateTime(clockTime.date(), clockTime.time(), Qt::LocalTime).toUTC();
    return QDateTime(clockTime.date(), clockTime.time(), localZone()).toUTC();
}

} // namespace

QString stampText(const QDateTime& utc) {
    // Kept from call to call so that the stretch found last can be used again. It has no lock, so
    // calls must not run at the same time.
    static LocalOffset offset;
    QString text;
    appendStamp(text, utc, offset);
    return text;
}

QString entryText(const records::HistoryQuery::Entry& entry) {
    static LocalOffset offset;
    QString text;
    // Room for a usual entry, to avoid growing the text piece by piece; longer ones still fit.
    text.reserve(160);
    appendStamp(text, entry.time, offset);
    text += QLatin1String("  Nr. ");
    text += QString::number(entry.id);
    text += QLatin1String("  ");
    text += describe(entry);
    text += QLatin1String("  (");
    text += printable(entry.user);
    text += QLatin1String(")\n    ");
    // The separator repeats the line break and indent written just before, so that all changed
    // fields line up below the heading.
    text += entry.after.isEmpty() ? recordLine(entry.values)
                                  : changedFields(entry.values, entry.after, QStringLiteral("\n    "));
    return text;
}

std::optional<qint64> parseId(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    // Text that is no whole number, or one too large for 64 bits, leaves ok false; zero and
    // negative numbers are refused as well. "42" gives 42, while "42a" and "0" give nothing.
    return ok && id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

QString HistoryCommand::description() const {
    return QStringLiteral("Zeigt die Änderungshistorie eines Datensatzes oder des ganzen Fahrtenbuchs, neueste "
                          "zuerst.");
}

QList<Command::Argument> HistoryCommand::positionalArguments() const {
    return {{QStringLiteral("[ID]"), QStringLiteral("Die Nummer eines Datensatzes; ohne sie die ganze Historie.")}};
}

QString HistoryCommand::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("Es wird höchstens eine Datensatznummer angegeben; „%1“ ist zu viel.").arg(extra);
}

QList<QCommandLineOption> HistoryCommand::options() const {
    // The third text names a value and makes the parser expect one after the option; pruefen has
    // none and is a plain switch.
    return {{von, QStringLiteral("Nur Änderungen an oder nach DATUM (01.03.2024 oder 01.03.2024 08:00)."),
             QStringLiteral("DATUM")},
            {bis, QStringLiteral("Nur Änderungen an oder vor DATUM (ein Datum ohne Uhrzeit zählt ganz)."),
             QStringLiteral("DATUM")},
            {pruefen,
             QStringLiteral("Prüft statt einer Liste die Siegel der ganzen Änderungshistorie und jede Fahrt gegen "
                            "ihren letzten Eintrag; Rückgabewert 1 mit Befunden, 2, wenn sich nicht prüfen lässt.")},
            {siegel,
             QStringLiteral("Prüft dazu, ob die Kette das Siegel enthält, das ein Bericht druckt: die Zahl der "
                            "Einträge und das Siegel, etwa „1.234 1a2b 3c4d 5e6f 7a8b“."),
             QStringLiteral("TEXT")}};
}

records::MaybeError HistoryCommand::takeCheck(const QCommandLineParser& parser) {
    // --siegel alone also asks for the check. Set before any refusal below, because
    // refusedStatus() depends on it.
    m_check = parser.isSet(pruefen) || parser.isSet(siegel);
    m_pin.reset();
    if (!m_check)
        return std::nullopt;
    // The check covers the whole log, so a bound or an id is refused instead of being silently
    // ignored.
    if (parser.isSet(von) || parser.isSet(bis) || !parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("--pruefen prüft die ganze Änderungshistorie; eine Datensatznummer, --von und --bis "
                           "passen nicht dazu."));
    if (!parser.isSet(siegel))
        return std::nullopt;
    m_pin = records::ChainCheck::readPin(parser.value(siegel));
    // An unreadable seal must end here: with an empty m_pin, execute() would run the check as if
    // no seal had been asked for.
    if (!m_pin)
        return usageError(
            QStringLiteral("„%1“ ist bei --siegel kein Siegel. Erwartet werden die Zahl der Einträge und 16 oder "
                           "64 Hexadezimalziffern, wie der Bericht sie druckt, etwa „1.234 1a2b 3c4d 5e6f 7a8b“.")
                .arg(parser.value(siegel)));
    return std::nullopt;
}

records::MaybeError HistoryCommand::take(const QCommandLineParser& parser) {
    // An empty reason has two meanings, so m_check is looked at too. With the check chosen, the
    // listing's members stay untouched; execute() does not read them then.
    if (auto reason = takeCheck(parser); reason || m_check)
        return reason;
    // Both bounds start out invalid, which means open, so an option that is not given leaves its
    // side unlimited.
    m_from = m_until = QDateTime();
    for (const QString& bound : {von, bis}) {
        if (!parser.isSet(bound))
            continue;
        const QString text = parser.value(bound);
        // The ends are read differently because a date without a time has to cover its whole day
        // after --bis.
        const QDateTime value =
            bound == von ? records::UsageQuery::periodStart(text) : records::UsageQuery::periodEnd(text);
        if (!value.isValid())
            return usageError(
                QStringLiteral("„%1“ ist bei --%2 kein gültiges Datum. Erwartet wird ein Datum wie 01.03.2024 "
                               "oder 01.03.2024 08:00.")
                    .arg(text, bound));
        (bound == von ? m_from : m_until) = instantOf(value);
    }
    // Compares instants in UTC; equal bounds are allowed and select just that moment.
    if (m_from.isValid() && m_until.isValid() && m_from > m_until)
        return usageError(QStringLiteral("Der Zeitraum endet vor seinem Beginn (--von nach --bis)."));
    const QStringList arguments = parser.positionalArguments();
    m_id.reset();
    if (!arguments.isEmpty()) {
        m_id = parseId(arguments.first());
        if (!m_id)
            return usageError(QStringLiteral("„%1“ ist keine Datensatznummer.").arg(arguments.first()));
    }
    return std::nullopt;
}

// Each entry is written as it is read; the stream's own buffer collects them, flushed once at the end.
Command::Result HistoryCommand::execute(Context& context) {
    if (m_check)
        return checkHistory(context, m_pin);
    qint64 shownCount = 0;
    // A total of 0 stands for an unknown number of entries. Passing the output stream keeps the
    // counter off when the listing itself goes to a terminal.
    Progress progress(context.err, QStringLiteral("Einträge"), 0, &context.out);
    const auto error = records::HistoryQuery::forEachEntry(
        context.db, m_id, [this, &context, &shownCount, &progress](const records::HistoryQuery::Entry& entry) {
            // Counted before the filter, so the progress moves on even while entries outside the
            // period are skipped.
            progress.step();
            // Both bounds are inclusive: an entry stamped exactly m_from or m_until is shown.
            if ((m_from.isValid() && entry.time < m_from) || (m_until.isValid() && entry.time > m_until))
                return;
            context.out << entryText(entry) << '\n';
            ++shownCount;
        });
    // Takes the counter line away before an error or a closing message is written.
    progress.finish();
    if (error)
        return *error;
    // The period is asked about first: with a bound set, no match does not mean that the history
    // is empty.
    if (shownCount == 0 && (m_from.isValid() || m_until.isValid())) {
        context.out << QStringLiteral("Im angegebenen Zeitraum gibt es keine Einträge in der Änderungshistorie.")
                    << '\n';
    } else if (shownCount == 0) {
        context.out
            << (m_id
                    ? QStringLiteral("Zum Datensatz Nr. %1 gibt es keine Einträge in der Änderungshistorie.").arg(*m_id)
                    : QStringLiteral("Die Änderungshistorie ist leer."))
            << '\n';
    }
    context.out.flush();
    return 0;
}

} // namespace cli

/*
 * Builds small sets of uses in memory, turns them into reports or PDF files, and compares
 * headings, totals, seal lines and parsed options with the German text expected. Rows made by
 * use() go to cli::buildReport, and describe() flattens the resulting lines into strings so that a
 * whole report compares at once. The option tests feed argument lists to cli::parseExportOptions,
 * which returns either options or an error text, and the header test passes the parsed filter on
 * to buildReport. The two PDF tests hand writeReportPdf a header callable and a callable that
 * pushes lines into a sink, with a FileWriter as the destination.
 */
#include "cli/ExportOptions.h"
#include "cli/ReportLayout.h"
#include "cli/ReportPdf.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using cli::ReportLine;
using Kind = ReportLine::Kind;

namespace {

// An empty start becomes a null QVariant, which stands for a use without a date. The value after
// the start is left null in every use, hence the empty third cell in the trip lines expected
// below.
records::Use use(const QString& name, const QString& start, const QVariant& km, const QString& vehicle) {
    // The counter is static, so each use gets an id of its own across all tests of the run; no
    // expectation may rely on a particular id.
    static qint64 id = 0;
    return {++id, {name, start.isEmpty() ? QVariant() : QVariant(start), QVariant(), km, vehicle}};
}

// Each line as "kind: cell | cell".
QStringList describe(const QList<ReportLine>& lines) {
    // Indexed by the integer value of the line's kind, so the names must stand in the order of
    // ReportLine::Kind. A kind added or moved there has to be added or moved here as well.
    static const char* names[] = {"Fahrzeug", "Fahrt", "Monat", "Summe", "Gesamt", "Leer", "Siegel"};
    QStringList result;
    for (const ReportLine& line : lines)
        result << QString::fromLatin1(names[int(line.kind)]) + QStringLiteral(": ") +
                      line.cells.join(QStringLiteral(" | "));
    return result;
}

} // namespace

// The report's grouping and totals, and the options of export and report, without a database.
class tst_reportlayout : public QObject {
    Q_OBJECT
private slots:
    void groupsByVehicleThenMonth();
    // Qt Test calls a slot ending in _data before the slot of the same name and runs that one once
    // per row, so both names must change together.
    void totalsAreRounded_data();
    void totalsAreRounded();
    void headerNamesPeriodAndSelection_data();
    void headerNamesPeriodAndSelection();
    void emptySelectionSaysSo();
    void sealLinesPinTheChain_data();
    void sealLinesPinTheChain();
    void sealCopiesOutOfThePdfAsPrinted();
    void optionsAreRead_data();
    void optionsAreRead();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void linesChangedBetweenPassesWriteNothing_data();
    void linesChangedBetweenPassesWriteNothing();
};

// The uses arrive mixed by vehicle, so the expected lines show the grouping: vehicles in order
// with the uses without a plate last, and months in order within a vehicle with undated uses last.
// A use with null km counts as a trip but adds nothing, so March for B-KF 123 has 2 trips and
// 123,5. The line break in one name is printed as a space. The grand total is 130,75 + 52 + 5 =
// 187,75, and the group without a plate is not counted among the 2 vehicles.
void tst_reportlayout::groupsByVehicleThenMonth() {
    const QList<records::Use> uses{
        use(QStringLiteral("Schmidt, Eva"), QStringLiteral("2024-02-28 12:00:00"), 10.0, QStringLiteral("m-ab 9")),
        use(QStringLiteral("Ohne, Auto"), QStringLiteral("2024-03-01 08:00:00"), 5.0, QString()),
        use(QStringLiteral("Müller,\nHans"), QStringLiteral("2024-03-05 08:15:00"), 123.5, QStringLiteral("B-KF 123")),
        use(QStringLiteral("Schmidt, Eva"), QStringLiteral("2024-03-06 07:00:00"), 42.0, QStringLiteral("m-ab 9")),
        use(QStringLiteral("Weiß, Jürgen"), QStringLiteral("2024-03-31 23:59:00"), QVariant(),
            QStringLiteral("B-KF 123")),
        use(QStringLiteral("Groß, Björn"), QString(), 7.25, QStringLiteral("B-KF 123")),
    };
    const cli::Report report = cli::buildReport(uses, {}, QDateTime(QDate(2024, 4, 2), QTime(9, 0)));
    QCOMPARE(describe(report.lines), (QStringList{
                                         "Fahrzeug: Fahrzeug B-KF 123",
                                         "Fahrt: Müller, Hans | 05.03.2024 08:15 |  | 123,5",
                                         "Fahrt: Weiß, Jürgen | 31.03.2024 23:59 |  | ",
                                         "Monat: Summe März 2024 (2 Fahrten) | 123,5",
                                         "Fahrt: Groß, Björn |  |  | 7,25",
                                         "Monat: Summe ohne Datum (1 Fahrt) | 7,25",
                                         "Summe: Summe Fahrzeug B-KF 123 (3 Fahrten) | 130,75",
                                         "Fahrzeug: Fahrzeug m-ab 9",
                                         "Fahrt: Schmidt, Eva | 28.02.2024 12:00 |  | 10",
                                         "Monat: Summe Februar 2024 (1 Fahrt) | 10",
                                         "Fahrt: Schmidt, Eva | 06.03.2024 07:00 |  | 42",
                                         "Monat: Summe März 2024 (1 Fahrt) | 42",
                                         "Summe: Summe Fahrzeug m-ab 9 (2 Fahrten) | 52",
                                         "Fahrzeug: Ohne Kennzeichen",
                                         "Fahrt: Ohne, Auto | 01.03.2024 08:00 |  | 5",
                                         "Monat: Summe März 2024 (1 Fahrt) | 5",
                                         "Summe: Summe ohne Kennzeichen (1 Fahrt) | 5",
                                         "Gesamt: Gesamtsumme (6 Fahrten, 2 Fahrzeuge) | 187,75",
                                     }));
    QCOMPARE(report.lines.at(2).vehicle, QStringLiteral("Fahrzeug B-KF 123"));
}

// In doubles 0.1 + 0.2 gives 0.30000000000000004, which must be printed as 0,3. The second row
// adds up to 1999.75 and needs the grouping point, and the third cancels out to a plain 0 without
// sign or decimals.
void tst_reportlayout::totalsAreRounded_data() {
    QTest::addColumn<QList<double>>("km");
    QTest::addColumn<QString>("total");
    QTest::newRow("binary fractions") << QList<double>{0.1, 0.2} << "0,3";
    QTest::newRow("thousands grouped") << QList<double>{999.5, 1000.25} << "1.999,75";
    QTest::newRow("a correction below zero") << QList<double>{12.0, -12.0} << "0";
}

void tst_reportlayout::totalsAreRounded() {
    QFETCH(QList<double>, km);
    QFETCH(QString, total);
    QList<records::Use> uses;
    for (double value : km)
        uses << use(QStringLiteral("A"), QStringLiteral("2024-03-05 08:00:00"), value, QStringLiteral("B-X 1"));
    const cli::Report report = cli::buildReport(uses, {}, QDateTime::currentDateTime());
    // All uses share one vehicle and one month, so the month, the vehicle and the grand total sum
    // the same values and must print the same text. Cell 1 holds the amount, after the label in
    // cell 0.
    for (const Kind kind : {Kind::MonthTotal, Kind::VehicleTotal, Kind::GrandTotal}) {
        const auto line = std::find_if(report.lines.cbegin(), report.lines.cend(),
                                       [kind](const ReportLine& l) { return l.kind == kind; });
        // A total line that is absent has to fail here, because the next check dereferences the
        // iterator.
        QVERIFY(line != report.lines.cend());
        QCOMPARE(line->cells.at(1), total);
    }
}

// A bound given as a day is printed without a time, although a day given as the end is stored as
// 23:59:59. The rows also cover both spellings of an option, "--von X" and "--von=X".
void tst_reportlayout::headerNamesPeriodAndSelection_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("period");
    QTest::addColumn<QString>("selection");
    QTest::newRow("whole days") << QStringList{"--von", "1.3.2024", "--bis", "31.03.2024"}
                                << "Zeitraum: 01.03.2024 – 31.03.2024"
                                << "";
    QTest::newRow("with times") << QStringList{"--von=01.03.2024 08:00", "--bis=31.03.2024 12:30"}
                                << "Zeitraum: 01.03.2024 08:00 – 31.03.2024 12:30"
                                << "";
    QTest::newRow("open end") << QStringList{"--von", "2024-03-01"} << "Zeitraum: ab 01.03.2024"
                              << "";
    // The dates in brackets are the earliest and latest among the uses, not the first and last of
    // the list, which starts with 07.03. The 05.03. belongs to B-X 2 although the filter names B-X
    // 1: buildReport takes the uses as already selected and uses the filter for the header only.
    QTest::newRow("no period: the uses' own")
        << QStringList{"--kfz", "B-X 1", "--mitarbeiter", "A"} << "Zeitraum: alle Fahrten (05.03.2024 – 07.03.2024)"
        << "Auswahl: Kfz B-X 1; Mitarbeiter A";
}

void tst_reportlayout::headerNamesPeriodAndSelection() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, period);
    QFETCH(QString, selection);
    // A file name is appended because the parser refuses arguments without one, and it must end in
    // the suffix passed as the second argument.
    const auto options = cli::parseExportOptions(arguments + QStringList{"bericht.pdf"}, QStringLiteral(".pdf"));
    QVERIFY(std::holds_alternative<cli::ExportOptions>(options));
    const QList<records::Use> uses{
        use(QStringLiteral("A"), QStringLiteral("2024-03-07 08:00:00"), 1.0, QStringLiteral("B-X 1")),
        use(QStringLiteral("A"), QStringLiteral("2024-03-05 08:00:00"), 1.0, QStringLiteral("B-X 2")),
    };
    const cli::Report report =
        cli::buildReport(uses, std::get<cli::ExportOptions>(options).filter, QDateTime(QDate(2024, 4, 2), QTime(9, 0)));
    QCOMPARE(report.period, period);
    QCOMPARE(report.selection, selection);
    QCOMPARE(report.printed, QStringLiteral("Gedruckt am 02.04.2024"));
}

// Without uses there is no vehicle heading and no month or vehicle total, just the notice and a
// grand total of zero. The period has no dates to show in brackets, so it ends after "alle
// Fahrten".
void tst_reportlayout::emptySelectionSaysSo() {
    const cli::Report report = cli::buildReport({}, {}, QDateTime::currentDateTime());
    QCOMPARE(describe(report.lines), (QStringList{"Leer: Für diese Auswahl sind keine Fahrten eingetragen.",
                                                  "Gesamt: Gesamtsumme (0 Fahrten, 0 Fahrzeuge) | 0"}));
    QCOMPARE(report.period, QStringLiteral("Zeitraum: alle Fahrten"));
}

void tst_reportlayout::sealLinesPinTheChain_data() {
    QTest::addColumn<records::ChainHead>("head");
    QTest::addColumn<QStringList>("lines");
    // A full seal has 64 characters, here 16 distinctive ones and 48 zeros. The printed lines show
    // the first 16 in four groups of four.
    const QString seal = QStringLiteral("1a2b3c4d5e6f7a8b") + QString(48, QLatin1Char('0'));
    QTest::newRow("not sealed") << records::ChainHead{}
                                << QStringList{"Die Änderungshistorie ist noch nicht versiegelt."};
    // Marked as sealed but with a count of 0 and no seal, the head yields the message about the
    // absent row, and the command to check the history comes without --siegel, as there is nothing
    // to compare with.
    QTest::newRow("the head's row gone") << records::ChainHead{true, 0, {}, 0, {}}
                                         << QStringList{"Das Siegel der Änderungshistorie fehlt: Der Tabelle "
                                                        "kfz_Nutzung_Siegel fehlt ihre Zeile.",
                                                        "Prüfen: kfz-nutzung history --pruefen"};
    // A count of 1 takes the singular "Eintrag". The 0 after the seal means that no entries were
    // sealed afterwards, so the third line is left out.
    QTest::newRow("one entry") << records::ChainHead{true, 1, seal, 0, {}}
                               << QStringList{"Siegel der Änderungshistorie: 1 Eintrag, 1a2b 3c4d 5e6f 7a8b",
                                              "Prüfen: kfz-nutzung history --pruefen --siegel „1 1a2b 3c4d 5e6f 7a8b“"};
    // The count is printed with grouping points in the command too, so what is copied from the
    // report contains them. The time is stored in UTC and printed in local time; the expected text
    // is converted the same way, so the row holds in any time zone.
    QTest::newRow("sealed afterwards")
        << records::ChainHead{true, 1234567, seal, 812, QDateTime(QDate(2027, 1, 3), QTime(12, 0), Qt::UTC)}
        << QStringList{"Siegel der Änderungshistorie: 1.234.567 Einträge, 1a2b 3c4d 5e6f 7a8b",
                       "Prüfen: kfz-nutzung history --pruefen --siegel „1.234.567 1a2b 3c4d 5e6f 7a8b“",
                       "Die Einträge bis Nr. 812 wurden am " +
                           QDateTime(QDate(2027, 1, 3), QTime(12, 0), Qt::UTC)
                               .toLocalTime()
                               .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                           " nachträglich versiegelt."};
}

// The seal is a single ReportLine whose cells are the printed lines below one another, not columns
// as in a trip line.
void tst_reportlayout::sealLinesPinTheChain() {
    QFETCH(records::ChainHead, head);
    QFETCH(QStringList, lines);
    const ReportLine line = cli::sealLine(head);
    QCOMPARE(line.kind, Kind::Seal);
    QCOMPARE(line.cells, lines);
}

// A seal full of "ff" must come out of the PDF letter by letter, so that it can be copied into history
// --pruefen --siegel (a ligature would make it no seal there), and so must a name, to be found by a search.
void tst_reportlayout::sealCopiesOutOfThePdfAsPrinted() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("bericht.pdf"));
    // "ff1f" and 60 more "f" make up the 64 characters of a seal, so its printed part is "ff1f
    // ffff ffff ffff", almost all of it letters that a font could join.
    const records::ChainHead head{true, 12, QStringLiteral("ff1f") + QString(60, QLatin1Char('f')), 0, {}};
    const auto header = [] { return cli::reportHeader({}, QDateTime(QDate(2024, 4, 2), QTime(9, 0))); };
    // The callable is run for both passes over the report and ignores the flag that tells them
    // apart, because it makes the same lines each time. The empty string it returns means that no
    // error occurred.
    const auto lines = [&head](const cli::ReportLines::Sink& place, bool) {
        cli::ReportLines made(place);
        made.vehicle(QStringLiteral("B-Steffi 1"));
        made.use(use(QStringLiteral("Steffen, Ralf"), QStringLiteral("2024-03-05 08:00:00"), 1.0,
                     QStringLiteral("B-Steffi 1")),
                 {}, false);
        made.finish();
        // The seal goes straight to the sink, after finish(), so that it follows the lines made by
        // ReportLines.
        place(cli::sealLine(head));
        return QString();
    };
    auto target = records::FileTarget::resolve(file, records::FileTarget::Accepts::FilesOnly);
    QVERIFY(std::holds_alternative<records::FileTarget>(target));
    records::FileWriter writer(std::get<records::FileTarget>(target));
    QCOMPARE(cli::writeReportPdf(header, lines, writer), QString());
    QProcess pdftotext;
    // The "-" makes pdftotext write the text to its standard output instead of a file beside the
    // PDF.
    pdftotext.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(60000));
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const QString& printed :
         {QStringLiteral("Prüfen: kfz-nutzung history --pruefen --siegel „12 ff1f ffff ffff ffff“"),
          QStringLiteral("Fahrzeug B-Steffi 1"), QStringLiteral("Steffen, Ralf")})
        QVERIFY2(text.contains(printed), qPrintable(printed + QStringLiteral(" not in:\n") + text));
}

void tst_reportlayout::optionsAreRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("until");
    QTest::addColumn<QString>("vehicle");
    QTest::addColumn<QString>("employee");
    QTest::newRow("file only") << QStringList{"a.csv"} << "a.csv" << QDateTime() << QDateTime() << ""
                               << "";
    // The value after an option is consumed with it, so the one argument left over is the file.
    // The suffix is compared without regard to case, while the name itself is kept as typed.
    QTest::newRow("options before the file, suffix in capitals")
        << QStringList{"--kfz", "B-KF 123", "--mitarbeiter", "Müller, Hans", "AUSZUG.CSV"} << "AUSZUG.CSV"
        << QDateTime() << QDateTime() << "B-KF 123"
        << "Müller, Hans";
    // The two-digit year 24 is read as 2024. The start becomes 00:00:00 and the end 23:59:59 of
    // its day, so a trip on the evening of 31.03. is still selected.
    QTest::newRow("a day as the end takes in the whole day")
        << QStringList{"a.csv", "--von", "05.03.24", "--bis", "31.3.2024"} << "a.csv"
        << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC)
        << QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59), Qt::UTC) << ""
        << "";
    // With a time given, the end is not stretched to the end of the day: 17:30 stays 17:30:00. The
    // start that was not given remains an invalid QDateTime, which means no bound.
    QTest::newRow("an end with a time is that time")
        << QStringList{"a.csv", "--bis=31.03.2024 17:30"} << "a.csv" << QDateTime()
        << QDateTime(QDate(2024, 3, 31), QTime(17, 30), Qt::UTC) << ""
        << "";
}

void tst_reportlayout::optionsAreRead() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, until);
    QFETCH(QString, vehicle);
    QFETCH(QString, employee);
    const auto parsed = cli::parseExportOptions(arguments, QStringLiteral(".csv"));
    // Reports the parser's own message as the failure; std::get on a variant holding the error
    // would throw instead.
    if (const auto* error = std::get_if<QString>(&parsed))
        QFAIL(qPrintable(*error));
    const cli::ExportOptions& options = std::get<cli::ExportOptions>(parsed);
    QCOMPARE(options.file, file);
    QCOMPARE(options.filter.from, from);
    QCOMPARE(options.filter.until, until);
    QCOMPARE(options.filter.vehicle, vehicle);
    QCOMPARE(options.filter.employee, employee);
}

// Each message is matched by a fragment that names the offending argument or the reason, so the
// wording around it may change without breaking the row.
void tst_reportlayout::badOptionsAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << QStringList{"--kfz", "B-KF 123"} << "Es fehlt die Datei";
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << "„b.csv“ ist zu viel";
    QTest::newRow("other suffix, e.g. the log itself") << QStringList{"fahrten.sqlite"} << "endet nicht auf .csv";
    // The text has the form of a date but names a day that February lacks, so it must be refused
    // rather than rolled over into March.
    QTest::newRow("no such date") << QStringList{"a.csv", "--von", "31.02.2024"} << "„31.02.2024“ ist bei --von";
    QTest::newRow("no date at all") << QStringList{"a.csv", "--bis=gestern"} << "„gestern“ ist bei --bis";
    QTest::newRow("value missing") << QStringList{"a.csv", "--mitarbeiter"} << "Bei --mitarbeiter fehlt der Wert";
    QTest::newRow("unknown option") << QStringList{"a.csv", "--fahrer", "X"} << "Unbekannte Option „--fahrer“";
    // Even stretched to 23:59:59 on 31.03., the end lies one second before the start at 00:00:00
    // on 01.04., so this is the closest pair of days that must be refused.
    QTest::newRow("period ends before it starts")
        << QStringList{"a.csv", "--von", "01.04.2024", "--bis", "31.03.2024"} << "endet vor seinem Beginn";
}

void tst_reportlayout::badOptionsAreRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const auto parsed = cli::parseExportOptions(arguments, QStringLiteral(".csv"));
    QVERIFY(std::holds_alternative<QString>(parsed));
    QVERIFY2(std::get<QString>(parsed).contains(message), qPrintable(std::get<QString>(parsed)));
}

// Both directions count: a check that only noticed surplus lines while drawing would let the row
// with 100 uses through.
void tst_reportlayout::linesChangedBetweenPassesWriteNothing_data() {
    QTest::addColumn<int>("firstPass");
    QTest::addColumn<int>("secondPass");
    QTest::addColumn<bool>("written");
    QTest::newRow("the same uses twice") << 300 << 300 << true;
    QTest::newRow("more uses when drawing") << 300 << 400 << false;
    QTest::newRow("fewer uses when drawing") << 300 << 100 << false;
}

// The report reads the log once to count its pages and once to draw them; when another desk changed the
// log in between, "Seite x von y" would be wrong, so nothing is written.
void tst_reportlayout::linesChangedBetweenPassesWriteNothing() {
    QFETCH(int, firstPass);
    QFETCH(int, secondPass);
    QFETCH(bool, written);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("bericht.pdf"));
    const auto header = [] { return cli::reportHeader({}, QDateTime(QDate(2024, 4, 2), QTime(9, 0))); };
    // The flag is false in the pass that counts the pages and true in the one that draws them, so
    // the number of uses can differ between the two as if the log had changed.
    const auto lines = [&](const cli::ReportLines::Sink& place, bool drawn) {
        cli::ReportLines made(place);
        made.vehicle(QStringLiteral("B-X 1"));
        for (int i = 0; i < (drawn ? secondPass : firstPass); ++i)
            made.use(use(QStringLiteral("A"), QStringLiteral("2024-03-05 08:00:00"), 1.0, QStringLiteral("B-X 1")), {},
                     false);
        made.finish();
        return QString();
    };
    auto target = records::FileTarget::resolve(file, records::FileTarget::Accepts::FilesOnly);
    QVERIFY(std::holds_alternative<records::FileTarget>(target));
    records::FileWriter writer(std::get<records::FileTarget>(target));
    QCOMPARE(cli::writeReportPdf(header, lines, writer), written ? QString() : cli::reportChanged);
    // After a refusal not even an empty or partial file may remain at the target path.
    QCOMPARE(QFile::exists(file), written);
}

KFZ_GUI_TEST_MAIN(tst_reportlayout)
#include "tst_reportlayout.moc"

/*
 * Checks which uses a filter selects and what becomes of them in the CSV file and the PDF report,
 * on each engine. init() builds a fresh log of six deliberately awkward uses and remembers their
 * ids by short names; the tests run the subcommands on it and read the result back independently,
 * through a strict CSV parser and Python for the export and through pdftotext for the report. The
 * tests of the sealed history also change the log by SQL behind the program's back and compare the
 * report's last page with what the tables hold. Two tests start the built program, because a
 * missing display and a real standard output can only be had in a process of its own. Tests that
 * need an external tool are skipped or fail, as the macro decides, when it is not installed.
 */
#include "cli/Commands.h"
#include "cli/ExportOptions.h"
#include "records/store/History.h"
#include "records/store/Transaction.h"
#include "records/store/UsageQuery.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace {

// Reads CSV as RFC 4180 gives it, with ';' between fields and CRLF between records. Anything the RFC
// does not allow (a quote inside an unquoted field, a bare CR or LF outside quotes, text after a
// closing quote, an open quote at the end) gives std::nullopt.
std::optional<QList<QStringList>> parseCsv(const QString& text) {
    QList<QStringList> records;
    QStringList record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Each pass reads one field and the separator or record end behind it. An empty text therefore
    // gives no record at all, not one with an empty field.
    while (i < n) {
        QString field;
        if (text[i] == QLatin1Char('"')) {
            // Runs without a condition of its own, as inside quotes everything belongs to the
            // field, separators and line breaks included; only a closing quote or the end of the
            // text leaves the loop.
            for (++i;; ++i) {
                if (i >= n)
                    return std::nullopt;
                if (text[i] == QLatin1Char('"')) {
                    // Two quotes stand for one: `"a""b"` gives a"b. The index is moved past the
                    // second here and by the loop on to the next character.
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i];
            }
        } else {
            // Stops at a bare CR or LF as well as at a separator, and leaves it to the checks
            // below to decide whether it is a proper end of record.
            for (; i < n && !QStringLiteral(";\r\n").contains(text[i]); ++i) {
                if (text[i] == QLatin1Char('"'))
                    return std::nullopt;
                field += text[i];
            }
        }
        record << field;
        if (i < n && text[i] == QLatin1Char(';')) {
            ++i;
            // A separator as the very last character still opens a field, which the outer loop
            // would not enter any more: "a;" gives "a" and an empty field.
            if (i == n)
                record << QString();
        } else if (text.mid(i, 2) == QLatin1String("\r\n") || i == n) {
            // Also taken when the text ends without a line break; the index then goes past the
            // end, which merely finishes the loop.
            i += 2;
            records << record;
            record.clear();
        } else {
            // Reached by a lone CR or LF and by anything other than a separator or CRLF after a
            // closing quote, as with the b in `"a"b;c`.
            return std::nullopt;
        }
    }
    return records;
}

// The records as Python's csv module reads them, the way a script or a spreadsheet importer would;
// std::nullopt when python3 cannot be run.
std::optional<QList<QStringList>> pythonCsv(const QString& path) {
    // 'utf-8-sig' drops the byte order mark, which would otherwise be part of the first heading,
    // and newline='' leaves line breaks inside fields to the csv module. The result comes back as
    // JSON, so quotes and breaks survive the way through standard output.
    static const QString script = QStringLiteral("import csv, json, sys\n"
                                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                                 "    json.dump(list(csv.reader(f, delimiter=';')), sys.stdout)\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return std::nullopt;
    QList<QStringList> records;
    for (const QJsonValue& record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& value : record.toArray())
            fields << value.toString();
        records << fields;
    }
    return records;
}

// The text of all pages, with a form feed after each, by which the tests split it. `-layout` keeps
// the cells of a table row on one line, as the patterns expect. An empty text means that pdftotext
// failed.
QString pdfText(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

// Export and report on every engine: which uses they take, the CSV read back strictly, the PDF's text.
class tst_export : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void filtersTakeTheRightUses_data();
    void filtersTakeTheRightUses();
    void csvReadsBackToTheSameValues();
    void cellsAreReadAsData_data();
    void cellsAreReadAsData();
    void filterMatchingNothingIsNoted_data();
    void filterMatchingNothingIsNoted();
    void parserIsStrict_data();
    void parserIsStrict();
    void badArgumentsWriteNothing_data();
    void badArgumentsWriteNothing();
    void reportHoldsTheTotals();
    void reportMarksWhatCheckLists();
    void reportFootnotesNameTheirOwnUses();
    void reportWithoutFiltersTakesEveryVehicle();
    void reportPinsTheChain_data();
    void reportPinsTheChain();
    void reportSaysWhenTheSealIsGone();
    void reportSaysWhenTheHistoryIsNotSealed();
    void programWritesReportWithoutDisplay();
    void dashWritesToStandardOutput_data();
    void dashWritesToStandardOutput();

private:
    QString path(const QString& name) const { return m_folder->filePath(name); }
    // Writes a report without filters and returns its text; when the command fails, its error text
    // comes instead and turns up in the message of the failing test.
    QString reportText();
    QString storedText(const QString& sql);
    EngineLog m_log;
    // Refers to the database inside m_log, so the tests that close and reopen m_db do so for the
    // log itself.
    records::Database& m_db = m_log.db();
    std::unique_ptr<QTemporaryDir> m_folder; // where the files are written, fresh for each test
    QMap<QString, qint64> m_ids;             // by a short name of each use
};

void tst_export::initTestCase_data() {
    LogFixture::addEngineRows();
}

// The uses go in before m_db is opened, without any history entries. They are chosen for their
// edges: separators, quotes and line breaks in names, one without end and kilometres, one without
// start and registration, and one at the first minute of a month.
void tst_export::init() {
    KFZ_FETCH_ENGINE(engine);
    m_folder = std::make_unique<QTemporaryDir>();
    m_log.start(engine, EngineLog::TablesOnly);
    for (const char* registration : {"B-KF 123", "M-AB 9"})
        m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"),
                    {QString::fromUtf8(registration)});
    // Inserted out of order on purpose: the listing orders by start.
    m_ids[QStringLiteral("mueller")] =
        m_log->addUse(QStringLiteral("Müller, Hans"), QStringLiteral("2024-03-05 08:15:00"),
                      QStringLiteral("2024-03-05 17:40:30"), 123.5, QStringLiteral("B-KF 123"));
    m_ids[QStringLiteral("eva")] =
        m_log->addUse(QStringLiteral("Schmidt; \"Eva\"\nzweite Zeile"), QStringLiteral("2024-03-06 07:00:00"),
                      QStringLiteral("2024-03-06 09:30:00"), 42.0, QStringLiteral("M-AB 9"));
    // The last minute of March; together with the next use, at midnight on 1 April, it marks both
    // sides of the end of a period.
    m_ids[QStringLiteral("weiss")] =
        m_log->addUse(QStringLiteral("Weiß, Jürgen"), QStringLiteral("2024-03-31 23:59:00"), QString(), QVariant(),
                      QStringLiteral("B-KF 123"));
    m_ids[QStringLiteral("ayse")] =
        m_log->addUse(QStringLiteral("Özdemir, Ayşe\r\nTeam Süd"), QStringLiteral("2024-04-01 00:00:00"),
                      QStringLiteral("2024-04-02 10:00:00"), 0.1, QStringLiteral("B-KF 123"));
    // Without a start it cannot lie in any period, so a test with --von or --bis leaves it out,
    // and an unfiltered listing puts it last.
    m_ids[QStringLiteral("bjoern")] =
        m_log->addUse(QStringLiteral("Groß, Björn"), QString(), QString(), 7.25, QString());
    m_ids[QStringLiteral("schmidt")] =
        m_log->addUse(QStringLiteral("Schmidt, Eva"), QStringLiteral("2024-02-28 12:00:00"),
                      QStringLiteral("2024-02-28 13:00:00"), 10.0, QStringLiteral("M-AB 9"));
    m_db = records::Database::open(m_log->location());
    QVERIFY(m_db.isOpen());
}

// The log is ended before the folder goes, and the ids are cleared because those of the next row
// belong to another log.
void tst_export::cleanup() {
    m_log.end();
    m_ids.clear();
    m_folder.reset();
}

void tst_export::filtersTakeTheRightUses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("uses"); // in the listing's order
    QTest::newRow("everything, uses without a start last")
        << QStringList{} << QStringList{"schmidt", "mueller", "eva", "weiss", "ayse", "bjoern"};
    // An end given as a date alone includes the whole day, so the use at 23:59 is in. The next row
    // gives 23:00 on the same day and loses it.
    QTest::newRow("a month, its last evening included")
        << QStringList{"--von", "01.03.2024", "--bis", "31.03.2024"} << QStringList{"mueller", "eva", "weiss"};
    QTest::newRow("an end with a time") << QStringList{"--bis", "31.03.2024 23:00"}
                                        << QStringList{"schmidt", "mueller", "eva"};
    QTest::newRow("a start at midnight") << QStringList{"--von=1.4.2024"} << QStringList{"ayse"};
    QTest::newRow("one vehicle") << QStringList{"--kfz", "B-KF 123"} << QStringList{"mueller", "weiss", "ayse"};
    QTest::newRow("another vehicle, as --kfz=") << QStringList{"--kfz=M-AB 9"} << QStringList{"schmidt", "eva"};
    QTest::newRow("one employee") << QStringList{"--mitarbeiter", "Müller, Hans"} << QStringList{"mueller"};
    QTest::newRow("name: a part") << QStringList{"--mitarbeiter", "Müller"} << QStringList{"mueller"};
    QTest::newRow("name: other case") << QStringList{"--mitarbeiter", "MÜLLER, HANS"} << QStringList{"mueller"};
    // Names are compared by a folded form: "ü" is found by "ue", by "u" and in either case, "ß" by
    // "ss". The rows up to the one without a match take one of these at a time.
    QTest::newRow("name: umlaut spelled out") << QStringList{"--mitarbeiter", "mueller"} << QStringList{"mueller"};
    QTest::newRow("name: umlaut without dots") << QStringList{"--mitarbeiter", "ozdemir"} << QStringList{"ayse"};
    QTest::newRow("name: ß as ss") << QStringList{"--mitarbeiter", "WEISS"} << QStringList{"weiss"};
    QTest::newRow("name: a part in several")
        << QStringList{"--mitarbeiter", "schmidt"} << QStringList{"schmidt", "eva"};
    QTest::newRow("name: no match") << QStringList{"--mitarbeiter", "Meier"} << QStringList{};
    QTest::newRow("vehicle: other case, a part")
        << QStringList{"--kfz", "b-kf"} << QStringList{"mueller", "weiss", "ayse"};
    QTest::newRow("vehicle: no match") << QStringList{"--kfz", "HH"} << QStringList{};
    QTest::newRow("all filters together")
        << QStringList{"--von", "1.3.2024", "--bis", "30.4.2024", "--kfz", "B-KF 123", "--mitarbeiter", "Weiß, Jürgen"}
        << QStringList{"weiss"};
    // Joined into the statement as text, this would be true for every use; bound as a value it
    // matches none.
    QTest::newRow("quotes are values, not SQL") << QStringList{"--kfz", "x' OR '1'='1"} << QStringList{};
}

void tst_export::filtersTakeTheRightUses() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, uses);
    // The option parser wants a file name with the right suffix, so one is added; no file is
    // written in this test, which goes from the options straight to the query.
    const auto parsed = cli::parseExportOptions(arguments + QStringList{"a.csv"}, QStringLiteral(".csv"));
    QVERIFY(std::holds_alternative<cli::ExportOptions>(parsed));
    const auto result = records::UsageQuery::uses(m_db, std::get<cli::ExportOptions>(parsed).filter);
    if (const auto* error = std::get_if<records::StoreError>(&result))
        QFAIL(qPrintable(error->message));
    // Lists of ids are compared and not sets, so a wrong order fails just like a missing or
    // additional use.
    QList<qint64> expected, listed;
    for (const QString& name : uses)
        expected << m_ids.value(name);
    for (const records::Use& use : std::get<QList<records::Use>>(result))
        listed << use.id;
    QCOMPARE(listed, expected);
}

void tst_export::csvReadsBackToTheSameValues() {
    const CommandOutcome outcome = runCommand(QStringLiteral("export"), m_db, {path(QStringLiteral("fahrten.csv"))});
    QCOMPARE(outcome.code, 0);
    QVERIFY2(outcome.out.startsWith(QStringLiteral("6 Fahrten nach")), qPrintable(outcome.out));

    QFile file(path(QStringLiteral("fahrten.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without it
    // umlauts may be read as something else.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoded with a decoder that reports errors, since QString::fromUtf8 would put replacement
    // characters in place of broken bytes and go on. The three bytes of the mark are left out.
    const QString text = utf8(bytes.mid(3));
    QVERIFY(!utf8.hasError());
    QVERIFY(text.endsWith(QLatin1String("\r\n")));
    const auto records = parseCsv(text);
    QVERIFY(records);

    // The ids are assigned by the database, so the first column has to be filled in from what
    // init() was given back.
    auto id = [this](const char* name) { return QString::number(m_ids.value(QLatin1String(name))); };
    // Minutes are cut and not rounded, 17:40:30 becoming 17:40; decimals have a comma, and a
    // missing start, end, distance or registration is an empty field. Line breaks inside a name
    // stay as they were stored, LF or CRLF.
    const QList<QStringList> expected{
        {"Nr.", "Mitarbeiter", "Nutzung vom", "Nutzung bis", "Kilometer", "Kfz - Kennzeichen"},
        {id("schmidt"), "Schmidt, Eva", "28.02.2024 12:00", "28.02.2024 13:00", "10", "M-AB 9"},
        {id("mueller"), "Müller, Hans", "05.03.2024 08:15", "05.03.2024 17:40", "123,5", "B-KF 123"},
        {id("eva"), "Schmidt; \"Eva\"\nzweite Zeile", "06.03.2024 07:00", "06.03.2024 09:30", "42", "M-AB 9"},
        {id("weiss"), "Weiß, Jürgen", "31.03.2024 23:59", "", "", "B-KF 123"},
        {id("ayse"), "Özdemir, Ayşe\r\nTeam Süd", "01.04.2024 00:00", "02.04.2024 10:00", "0,1", "B-KF 123"},
        {id("bjoern"), "Groß, Björn", "", "", "7,25", ""},
    };
    // Compared first, so that the loop below does not reach past the end of a shorter result.
    QCOMPARE(records->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(records->at(i), expected.at(i));
}

// `field` is the raw text between two separators, `read` the same cell after a CSV reader has
// removed the quotes. They differ only where quoting was needed.
void tst_export::cellsAreReadAsData_data() {
    QTest::addColumn<int>("column"); // in the file's record: 1 Mitarbeiter, 2 Nutzung vom, 4 Kilometer
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QVariant>("km");
    QTest::addColumn<QString>("field"); // as the file holds it
    QTest::addColumn<QString>("read");  // as a CSV reader gives it back
    const QString date = QStringLiteral("2024-03-05 08:15:00");
    // A text starting with "=" would be calculated by a spreadsheet, so an apostrophe goes in
    // front. Then the quotes inside are doubled and the whole field is quoted, because it contains
    // quotes and a separator.
    QTest::newRow("=") << 1 << "=HYPERLINK(\"http://evil.example/\";\"klick\")" << date << QVariant(1.0)
                       << "\"'=HYPERLINK(\"\"http://evil.example/\"\";\"\"klick\"\")\""
                       << "'=HYPERLINK(\"http://evil.example/\";\"klick\")";
    QTest::newRow("+") << 1 << "+1+1" << date << QVariant(1.0) << "'+1+1"
                       << "'+1+1";
    QTest::newRow("-") << 1 << "-2" << date << QVariant(1.0) << "'-2"
                       << "'-2";
    QTest::newRow("@") << 1 << "@SUM(1)" << date << QVariant(1.0) << "'@SUM(1)"
                       << "'@SUM(1)";
    QTest::newRow("tab") << 1 << "\t=1+1" << date << QVariant(1.0) << "'\t=1+1"
                         << "'\t=1+1";
    // A carriage return makes quotes necessary, while the tab of the previous row does not; both
    // get the apostrophe.
    QTest::newRow("CR") << 1 << "\r=1+1" << date << QVariant(1.0) << "\"'\r=1+1\""
                        << "'\r=1+1";
    QTest::newRow("NUL") << 1 << QStringLiteral("Max\0Muster") << date << QVariant(1.0) << "MaxMuster"
                         << "MaxMuster";
    QTest::newRow("DEL") << 1 << "Max\x7fMuster" << date << QVariant(1.0) << "MaxMuster"
                         << "MaxMuster";
    // Shows the order of the steps: the escape character is removed first, and only then is the
    // start of the text examined. The other way round, "=1+1" would be left at the beginning
    // unmarked.
    QTest::newRow("ESC, then a formula") << 1 << "\x1b=1+1" << date << QVariant(1.0) << "'=1+1"
                                         << "'=1+1";
    // Only the control character itself is dropped; the printable rest of the sequence stays as
    // harmless text.
    QTest::newRow("ESC sequence") << 1 << "\x1b[31mrot\x1b[0m" << date << QVariant(1.0) << "[31mrot[0m"
                                  << "[31mrot[0m";
    QTest::newRow("plain text") << 1 << "Müller, Hans" << date << QVariant(1.0) << "Müller, Hans"
                                << "Müller, Hans";
    QTest::newRow("a minus inside") << 1 << "Müller-Lüdenscheidt" << date << QVariant(1.0) << "Müller-Lüdenscheidt"
                                    << "Müller-Lüdenscheidt";
    QTest::newRow("separator and quotes")
        << 1 << "Müller; \"Hans\"" << date << QVariant(1.0) << "\"Müller; \"\"Hans\"\"\""
        << "Müller; \"Hans\"";
    QTest::newRow("C1 control") << 1 << QStringLiteral("Max\u0085Muster") << date << QVariant(1.0) << "MaxMuster"
                                << "MaxMuster";
    QTest::newRow("two, three and four bytes") << 1 << QStringLiteral("Öz € 𝄞") << date << QVariant(1.0)
                                               << QStringLiteral("Öz € 𝄞") << QStringLiteral("Öz € 𝄞");
    // The kilometres are a number and keep their minus without an apostrophe, whereas the name
    // "-2" above, a text, gets one.
    QTest::newRow("negative km") << 4 << "Müller" << date << QVariant(-12.5) << "-12,5"
                                 << "-12,5";
    QTest::newRow("a date") << 2 << "Müller" << date << QVariant(1.0) << "05.03.2024 08:15"
                            << "05.03.2024 08:15";
}

void tst_export::cellsAreReadAsData() {
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, column);
    QFETCH(QString, name);
    QFETCH(QString, begin);
    QFETCH(QVariant, km);
    QFETCH(QString, field);
    QFETCH(QString, read);
    if (engine == QLatin1String("postgresql") && name.contains(QChar(0)))
        QSKIP("PostgreSQL stores no NUL in a text");
    // A registration none of the uses from init() has, so the filter leaves exactly this use in
    // the file.
    m_log->addUse(name, begin, QString(), km, QStringLiteral("ZELLE"));
    const QString file = path(QStringLiteral("zellen.csv"));
    const CommandOutcome outcome = runCommand(QStringLiteral("export"), m_db, {file, QStringLiteral("--kfz=ZELLE")});
    QCOMPARE(outcome.code, 0);

    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll().mid(3));
    // Cuts off the heading at the first CRLF. What follows is the only record, which may itself
    // contain line breaks.
    const QString record = text.mid(text.indexOf(QLatin1String("\r\n")) + 2);
    // Searched for with the separators on both sides, so a field with an additional character or
    // missing quotes does not match. The columns used, 1, 2 and 4, all have a neighbour on each
    // side.
    QVERIFY2(record.contains(QLatin1Char(';') + field + QLatin1Char(';')), qPrintable(record));

    const auto strict = parseCsv(text);
    QVERIFY(strict);
    QCOMPARE(strict->size(), 2);
    QCOMPARE(strict->at(1).at(column), read);

    const auto python = pythonCsv(file);
    // On CI a missing python3 is a failure, so the second reader cannot quietly drop out there;
    // elsewhere the macro decides.
    if (!python && qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL("python3 cannot be run to read the file back");
    if (!python)
        KFZ_SKIP_OR_FAIL("python3 is not installed");
    QCOMPARE(python->size(), 2);
    // The whole record must agree between two independent readers, which also guards against a
    // mistake shared by the export and the test's own parser.
    QCOMPARE(python->at(1), strict->at(1));
}

void tst_export::filterMatchingNothingIsNoted_data() {
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QString>("note");
    QTest::newRow("a name") << QStringList{"--mitarbeiter", "Meier"}
                            << "Hinweis: Kein Mitarbeitername im Fahrtenbuch enthält „Meier“.\n";
    QTest::newRow("a registration") << QStringList{"--kfz", "HH-"}
                                    << "Hinweis: Kein Kfz-Kennzeichen im Fahrtenbuch enthält „HH-“.\n";
    // Each value occurs in the log, but in different uses. The note must then blame the
    // combination and not say that a name or registration is unknown.
    QTest::newRow("two that match apart") << QStringList{"--kfz", "M-AB", "--mitarbeiter", "Müller"}
                                          << "Hinweis: Keine Fahrt passt zu den angegebenen Filtern.\n";
    QTest::newRow("a match") << QStringList{"--kfz", "m-ab"} << QString();
}

// Export and check take the same filters and have to give the same note; an empty expected note
// means that nothing at all may be on the error output.
void tst_export::filterMatchingNothingIsNoted() {
    QFETCH(QStringList, filters);
    QFETCH(QString, note);
    for (const QString& command : {QStringLiteral("export"), QStringLiteral("check")}) {
        const QStringList file =
            command == QLatin1String("export") ? QStringList{path(QStringLiteral("a.csv"))} : QStringList{};
        const CommandOutcome outcome = runCommand(command, m_db, file + filters);
        QCOMPARE(outcome.err, note);
        // Code 1 is allowed, as check gives it when it has findings; 2 would mean that the filters
        // were refused.
        QVERIFY2(outcome.code != 2, qPrintable(command));
    }
}

// Tests the helper above, not the program: the comparisons of the export are worth only as much as
// the parser's refusal of malformed text.
void tst_export::parserIsStrict_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("quoted separator, quote and break") << "\"a;\"\"b\"\"\r\nc\";d\r\n" << true;
    QTest::newRow("empty fields") << ";;\r\n" << true;
    QTest::newRow("quote inside an unquoted field") << "a\"b;c\r\n" << false;
    QTest::newRow("bare line feed between records") << "a;b\nc;d\r\n" << false;
    QTest::newRow("text after the closing quote") << "\"a\"b;c\r\n" << false;
    QTest::newRow("quote left open") << "\"a;b\r\n" << false;
}

void tst_export::parserIsStrict() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(parseCsv(text).has_value(), valid);
}

// The codes separate arguments that are wrong in themselves, 2, from a file that cannot be
// written, 1.
void tst_export::badArgumentsWriteNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::newRow("export: bad date") << "export" << QStringList{"x.csv", "--von", "32.01.2024"} << 2;
    QTest::newRow("report: wrong suffix") << "report" << QStringList{"x.csv"} << 2;
    QTest::newRow("export: folder missing") << "export" << QStringList{"fehlt/x.csv"} << 1;
    QTest::newRow("report: folder missing") << "report" << QStringList{"fehlt/x.pdf"} << 1;
}

void tst_export::badArgumentsWriteNothing() {
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    // The file name comes first in each row and is moved into the test's folder, where "fehlt"
    // does not exist.
    arguments[0] = path(arguments[0]);
    const CommandOutcome outcome = runCommand(command, m_db, arguments);
    QCOMPARE(outcome.code, code);
    QVERIFY(outcome.out.isEmpty());
    QVERIFY(!outcome.err.isEmpty());
    // Not even an empty or half-written file may be left, under any name.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
}

void tst_export::reportHoldsTheTotals() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    const QString file = path(QStringLiteral("bericht.pdf"));
    // The period leaves out the use of 1 April and the one without a start, so four of the six
    // uses remain.
    const CommandOutcome outcome = runCommand(QStringLiteral("report"), m_db,
                                              {file, QStringLiteral("--von"), QStringLiteral("01.02.2024"),
                                               QStringLiteral("--bis"), QStringLiteral("31.03.2024")});
    QCOMPARE(outcome.code, 0);
    const QString text = pdfText(file);
    QVERIFY2(!text.isEmpty(), "pdftotext read no text");

    // Patterns and not plain texts, hence the escaped dots and brackets and `\s+` for the width of
    // the gaps. The sums follow from init(): 123.5 and a use without kilometres for the one
    // vehicle, 10 + 42 = 52 for the other, 175.5 in all.
    const QStringList expectedLines{
        "Zeitraum: 01.02.2024 – 31.03.2024\\s+Gedruckt am " +
            QDate::currentDate().toString(QStringLiteral("dd\\.MM\\.yyyy")),
        "Fahrzeug B-KF 123",
        "Müller, Hans\\s+05\\.03\\.2024 08:15\\s+05\\.03\\.2024 17:40\\s+123,5",
        "Summe März 2024 \\(2 Fahrten\\)\\s+123,5",
        "Summe Fahrzeug B-KF 123 \\(2 Fahrten\\)\\s+123,5",
        "Summe Februar 2024 \\(1 Fahrt\\)\\s+10",
        "Summe März 2024 \\(1 Fahrt\\)\\s+42",
        "Summe Fahrzeug M-AB 9 \\(2 Fahrten\\)\\s+52",
        "Gesamtsumme \\(4 Fahrten, 2 Fahrzeuge\\)\\s+175,5",
        "Seite 1 von 1",
    };
    for (const QString& line : expectedLines) {
        // Anchored at both ends of a line, so a sum with further digits or text beside it does not
        // pass.
        const QRegularExpression pattern(QStringLiteral("^\\s*") + line + QStringLiteral("\\s*$"),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(line + QStringLiteral(" not in:\n") + text));
    }
    QVERIFY2(!text.contains(QStringLiteral("Özdemir")), "a use after the period is in the report");
}

void tst_export::reportMarksWhatCheckLists() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    // Enough clean uses of one vehicle for several pages, one implausible use far down.
    qint64 bad = 0;
    // The days run from 2 January to 1 April 2023, before the uses of init(), which the --bis
    // below leaves out. Day 70 is 12 March, where the use ends an hour before it starts.
    for (int day = 1; day <= 90; ++day) {
        const QString date = QDate(2023, 1, 1).addDays(day).toString(QStringLiteral("yyyy-MM-dd"));
        const bool planted = day == 70;
        const qint64 id = m_log->addUse(planted ? QStringLiteral("Verkehrt, Vera") : QStringLiteral("Sauber, Sam"),
                                        date + QStringLiteral(" 10:00:00"),
                                        date + (planted ? QStringLiteral(" 09:00:00") : QStringLiteral(" 11:00:00")),
                                        20, QStringLiteral("B-KF 123"));
        if (planted)
            bad = id;
        // Two uses get a history entry marking a change, so the report must count 2 of 90; the
        // entries have no influence on which uses are marked.
        if (day == 5 || day == 6)
            QVERIFY(m_log->exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Aenderung, Zeitpunkt, Benutzer) "
                                               "VALUES (?, 'geaendert', CURRENT_TIMESTAMP, 'test')"),
                                {id}));
    }
    const QString file = path(QStringLiteral("bericht.pdf"));
    const CommandOutcome outcome =
        runCommand(QStringLiteral("report"), m_db, {file, QStringLiteral("--bis"), QStringLiteral("31.12.2023")});
    QCOMPARE(outcome.code, 0);
    const QStringList pages = pdfText(file).split(QLatin1Char('\f'));
    QVERIFY2(pages.size() > 2, qPrintable(pages.join(QStringLiteral("\n----\n"))));
    QVERIFY2(pages.first().contains(QStringLiteral("Nach der ersten Eingabe geändert: 2 von 90 Fahrten")),
             qPrintable(pages.first()));
    // The number in brackets before the name is the footnote's mark; it is captured to find the
    // footnote with the same number.
    const QRegularExpression row(QStringLiteral(R"(^\s*\((\d+)\) Verkehrt, Vera\s)"),
                                 QRegularExpression::MultilineOption);
    int marked = 0;
    for (const QString& page : pages) {
        const auto match = row.match(page);
        if (!match.hasMatch())
            continue;
        ++marked;
        // Looked for on the page of the marked row itself, since a footnote on another page would
        // be of no use to a reader of the printout. It names the use by its id and gives the
        // reason.
        QVERIFY2(page.contains(QStringLiteral("(%1) Nr. %2: Ende vor Beginn").arg(match.captured(1)).arg(bad)),
                 qPrintable(page));
        // Makes sure that the marked use really lies beyond the first page; otherwise the test
        // would not show that a footnote follows its row there.
        QVERIFY(!pages.first().contains(QStringLiteral("Verkehrt")));
    }
    // Counts pages with a marked row, so a missing mark fails here even though the loop skipped
    // every page.
    QCOMPARE(marked, 1);
    // The closing bracket of a mark directly before the name would mean that a plausible use was
    // marked.
    QVERIFY(!pdfText(file).contains(QStringLiteral(") Sauber, Sam")));
}

// The report looks up why check lists a use by its id while it prints the uses by start. With many listed
// uses in the opposite order of their ids, each footnote must still name its own use's number and reason.
void tst_export::reportFootnotesNameTheirOwnUses() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    constexpr int listed = 600; // more than one block of the look-up
    QHash<int, qint64> ids;
    for (int i = 0; i < listed; ++i) {
        // The first use gets the latest day, 600 days after 1 January 2020, and each later one the
        // day before. Ids thus rise while the starts fall.
        const QString day = QDate(2020, 1, 1).addDays(listed - i).toString(QStringLiteral("yyyy-MM-dd"));
        // The distance identifies the use as well: driver 0 has -1 km, driver 599 has -600 km.
        // None is above 0, so check lists each of them, with a reason that differs from use to
        // use.
        ids.insert(i, m_log->addUse(QStringLiteral("Fahrer %1").arg(i), day + QStringLiteral(" 10:00:00"),
                                    day + QStringLiteral(" 11:00:00"), -(i + 1), QStringLiteral("B-KF 123")));
    }
    const QString file = path(QStringLiteral("bericht.pdf"));
    const CommandOutcome outcome =
        runCommand(QStringLiteral("report"), m_db, {file, QStringLiteral("--bis"), QStringLiteral("31.12.2023")});
    QCOMPARE(outcome.code, 0);
    const QStringList pages = pdfText(file).split(QLatin1Char('\f'));
    QVERIFY2(pages.first().contains(QStringLiteral("geändert: 0 von %1 Fahrten").arg(listed)),
             qPrintable(pages.first()));
    const QRegularExpression row(QStringLiteral(R"(^\s*\((\d+)\) Fahrer (\d+)\s)"),
                                 QRegularExpression::MultilineOption);
    int marked = 0;
    for (const QString& page : pages) {
        // A page holds many marked rows, so all matches are visited, and `marked` goes up with
        // each.
        for (auto match = row.globalMatch(page); match.hasNext(); ++marked) {
            const auto found = match.next();
            const int i = found.captured(2).toInt();
            // Ties together the mark on the row, the id stored for that driver and the driver's
            // own distance; a footnote taken from a neighbouring use would be wrong in at least
            // one of them.
            const QString note = QStringLiteral("(%1) Nr. %2: Kilometer nicht größer als 0 (-%3 km)")
                                     .arg(found.captured(1))
                                     .arg(ids.value(i))
                                     .arg(i + 1);
            QVERIFY2(page.contains(note), qPrintable(note + QStringLiteral(" not in:\n") + page));
        }
    }
    // Without this, rows that lost their mark would go unnoticed, because the loop only sees the
    // marked ones.
    QCOMPARE(marked, listed);
}

// Each vehicle is read on its own: every use must still come in, those without a registration (NULL or
// empty) together and last, with the period and totals of the whole log.
void tst_export::reportWithoutFiltersTakesEveryVehicle() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    // An empty registration, beside the missing one of "bjoern" from init(): the two must share
    // one group, with 1 + 7.25 = 8.25 km.
    m_log->addUse(QStringLiteral("Leer, Lars"), QStringLiteral("2024-03-10 08:00:00"),
                  QStringLiteral("2024-03-10 09:00:00"), 1.0, QStringLiteral(""));
    const QString file = path(QStringLiteral("bericht.pdf"));
    const CommandOutcome outcome = runCommand(QStringLiteral("report"), m_db, {file});
    QCOMPARE(outcome.code, 0);
    const QString text = pdfText(file);
    // Start of the last line found. Each search begins behind it, so the lines must appear in the
    // order given here, with the group without a registration after both vehicles.
    qsizetype previous = -1;
    for (const QString& line : {
             QStringLiteral("Zeitraum: alle Fahrten \\(28\\.02\\.2024 – 01\\.04\\.2024\\)"),
             QStringLiteral("Summe Fahrzeug B-KF 123 \\(3 Fahrten\\)\\s+123,6"),
             QStringLiteral("Summe Fahrzeug M-AB 9 \\(2 Fahrten\\)\\s+52"),
             QStringLiteral("\\(\\d+\\) Leer, Lars\\s+10\\.03\\.2024 08:00"),
             QStringLiteral("Summe ohne Kennzeichen \\(2 Fahrten\\)\\s+8,25"),
             QStringLiteral("Gesamtsumme \\(7 Fahrten, 2 Fahrzeuge\\)\\s+183,85"),
         }) {
        // The sums must agree with one another: 123.6 + 52 + 8.25 = 183.85 km, from 3 + 2 + 2 = 7
        // uses. The period in the first line comes from the earliest and the latest start.
        const auto match = QRegularExpression(QStringLiteral("^\\s*") + line, QRegularExpression::MultilineOption)
                               .match(text, previous + 1);
        QVERIFY2(match.hasMatch(), qPrintable(line + QStringLiteral(" not in order in:\n") + text));
        previous = match.capturedStart();
    }
    QVERIFY2(outcome.out.contains(QStringLiteral("Bericht über 7 Fahrten")), qPrintable(outcome.out));
}

QString tst_export::reportText() {
    const QString file = path(QStringLiteral("bericht.pdf"));
    const CommandOutcome outcome = runCommand(QStringLiteral("report"), m_db, {file});
    if (outcome.code != 0)
        return QStringLiteral("report failed: ") + outcome.err;
    return pdfText(file);
}

// First column of the first row. On failure the statement and the database's error come back as
// the value, so the comparison that uses it fails and prints the cause.
QString tst_export::storedText(const QString& sql) {
    QSqlQuery query(m_log->check().connection());
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("%1: %2").arg(sql, query.lastError().text());
    return query.value(0).toString();
}

namespace {

// Takes the history back to before it was sealed: no seal's table, no seal's columns. (PostgreSQL prepares
// no DDL, so these statements are sent as they are.)
bool unseal(const EngineLog& log) {
    // Returns false as soon as a statement fails, after a warning with the database's message. The
    // connection of the program must be closed beforehand, as the callers do.
    QSqlQuery query(log->check().connection());
    const auto run = [&query](const char* statement) {
        if (query.exec(QString::fromLatin1(statement)))
            return true;
        qWarning("%s: %s", statement, qPrintable(query.lastError().text()));
        return false;
    };
    if (!run("DROP TABLE IF EXISTS kfz_Nutzung_Siegel"))
        return false;
    // A probe that reads no row: it fails only when the columns do not exist, and then there is
    // nothing left to drop.
    if (!query.exec(QStringLiteral("SELECT Siegel, Danach FROM kfz_Nutzung_Historie WHERE 1 = 0")))
        return true;
    return run("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Siegel") &&
           run("ALTER TABLE kfz_Nutzung_Historie DROP COLUMN Danach");
}

// Writes the first 16 characters of a seal in four groups, as the report prints them:
// "0123456789abcdef" becomes "0123 4567 89ab cdef".
QString grouped(const QString& seal) {
    return QStringList{seal.mid(0, 4), seal.mid(4, 4), seal.mid(8, 4), seal.mid(12, 4)}.join(QLatin1Char(' '));
}

} // namespace

// The last page names the number of entries and the last seal exactly as the log holds them: the start value
// while there is no entry, and for entries of an earlier version, sealed when it was first opened for
// writing, their count although their ids left gaps.
void tst_export::reportPinsTheChain_data() {
    // `written` is the number of entries the test makes itself; in an upgraded log the program
    // adds its own to them.
    QTest::addColumn<int>("written");
    QTest::addColumn<bool>("upgraded");
    QTest::newRow("no entry yet") << 0 << false;
    // More than a thousand, so that the count is printed with its thousands separator.
    QTest::newRow("entries written by the program") << 1001 << false;
    QTest::newRow("entries sealed when an earlier version's log was opened") << 3 << true;
}

void tst_export::reportPinsTheChain() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    QFETCH(int, written);
    QFETCH(bool, upgraded);
    // The upgrade gives each record without an entry (all but Müller's, which came in around the program)
    // its entry "neu", numbered after the last.
    qint64 added = 0;
    if (upgraded) {
        // With the six uses of init() this is 5: each use except Müller's, which is given its
        // entries below.
        added = m_log->count() - 1;
        // Closes the program's connection before the tables are changed under it; the history is
        // sealed when the log is opened again.
        m_db = records::Database();
        QVERIFY(unseal(m_log));
        // Numbers with gaps, so that the count of entries and the highest number differ: three
        // entries, the last with the number 20.
        for (const int historyId : {3, 7, 20}) {
            QVERIFY(m_log->exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (Historie_id, id, Aenderung, "
                                               "Zeitpunkt, Benutzer) VALUES (?, ?, 'neu', CURRENT_TIMESTAMP, 'alt')"),
                                {historyId, m_ids.value(QStringLiteral("mueller"))}));
        }
        // Opened for writing, which is what adds the missing entries and seals the old ones; all
        // that follows examines the result of this line.
        m_db = records::Database::open(m_log->location());
        QVERIFY2(m_db.isOpen(), qPrintable(m_db.openError() ? m_db.openError()->message : QString()));
    } else if (written > 0) {
        // One transaction around all entries, which is also a good deal quicker than one for each.
        // The calls return an error or nothing, hence the negations.
        records::Transaction transaction(m_db, QStringLiteral("Das Schreiben"));
        QVERIFY(!transaction.beginError());
        const QList<qint64> ids = m_log->ids();
        // Goes round the existing uses, as there are far fewer of them than entries.
        for (int i = 0; i < written; ++i)
            QVERIFY(!records::History::log(m_db, records::History::Change::Neu, ids.at(i % ids.size())));
        QVERIFY(!transaction.commit());
    }
    // After the upgrade 3 + 5 = 8 entries are expected; in the other rows nothing is added.
    written += int(added);
    const QString text = reportText();
    // The seal the last page must name: the start value while the history is empty, otherwise that
    // of the entry with the highest number.
    const QString last = written == 0
                             ? storedText(QStringLiteral("SELECT Anfang FROM kfz_Nutzung_Siegel"))
                             : storedText(QStringLiteral("SELECT Siegel FROM kfz_Nutzung_Historie WHERE Historie_id = "
                                                         "(SELECT MAX(Historie_id) FROM kfz_Nutzung_Historie)"));
    // The head's row keeps its own copy of the last seal; it has to agree with the chain before
    // the report is compared with it.
    QCOMPARE(storedText(QStringLiteral("SELECT Letztes_Siegel FROM kfz_Nutzung_Siegel")), last);
    QCOMPARE(storedText(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung_Historie")), QString::number(written));
    // Printed in the German way, so 1001 entries appear as "1.001". The same text goes into the
    // command below, which therefore has to read the separator too.
    const QString count = QLocale(QLocale::German).toString(written);
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY2(!pages.isEmpty(), qPrintable(text));
    for (const QString& line :
         {QStringLiteral("Siegel der Änderungshistorie: %1 Einträge, %2").arg(count, grouped(last)),
          QStringLiteral("Prüfen: kfz-nutzung history --pruefen --siegel „%1 %2“").arg(count, grouped(last))}) {
        // The expected lines are plain text here, with dots and brackets of their own possible, so
        // they are escaped before being anchored to a whole line.
        const QRegularExpression pattern(QStringLiteral("^\\s*") + QRegularExpression::escape(line) +
                                             QStringLiteral("\\s*$"),
                                         QRegularExpression::MultilineOption);
        QVERIFY2(pattern.match(pages.last()).hasMatch(), qPrintable(line + QStringLiteral(" not in:\n") + text));
    }
    // The check takes the seal as printed and finds it in its place (the uses of a log not upgraded, which
    // came in around the program, are its findings).
    const CommandOutcome checked = runCommand(
        QStringLiteral("history"), m_db,
        {QStringLiteral("--pruefen"), QStringLiteral("--siegel"), QStringLiteral("%1 %2").arg(count, grouped(last))});
    // Both codes mean that the check ran; 2 would mean that the printed seal was not accepted as
    // an argument.
    QVERIFY2(checked.code == 0 || checked.code == 1, qPrintable(checked.err));
    QVERIFY2(!checked.out.contains(QStringLiteral("steht nicht in der Kette")), qPrintable(checked.out));
    // The last entry sealed afterwards has the number 20 + 5 = 25, and not 8, as this sentence
    // names the entry's number and not the count. The time of day is left open, since the test
    // cannot know the second.
    const QRegularExpression later(
        QStringLiteral("Die Einträge bis Nr\\. %1 wurden am %2 \\d\\d:\\d\\d:\\d\\d nachträglich versiegelt\\.")
            .arg(20 + added)
            .arg(QDate::currentDate().toString(QStringLiteral("dd\\.MM\\.yyyy"))));
    // Compared with `upgraded`, so the sentence must also be absent from a log that was sealed
    // from the start.
    QVERIFY2(later.match(pages.last()).hasMatch() == upgraded, qPrintable(text));
}

// The head's row removed around the program: the report pins nothing and points to the check.
void tst_export::reportSaysWhenTheSealIsGone() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung_Siegel")));
    const QString text = reportText();
    QVERIFY2(text.contains(QStringLiteral("Das Siegel der Änderungshistorie fehlt")), qPrintable(text));
    // Without a seal there is nothing to hand to the check, so the command with --siegel must not
    // be printed either.
    QVERIFY2(!text.contains(QStringLiteral("--siegel")), qPrintable(text));
}

// A log of an earlier version that was only read since: the report cannot pin its history.
void tst_export::reportSaysWhenTheHistoryIsNotSealed() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        KFZ_SKIP_OR_FAIL("pdftotext is not installed (poppler-utils)");
    m_db = records::Database();
    QVERIFY(unseal(m_log));
    // An entry without a seal, so the report faces a history that exists and not an empty one.
    QVERIFY(m_log->exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Aenderung, Zeitpunkt, Benutzer) "
                                       "VALUES (?, 'neu', CURRENT_TIMESTAMP, 'alt')"),
                        {m_ids.value(QStringLiteral("mueller"))}));
    records::OpenOptions options;
    // Opening for writing would seal the history at once and take away the state to be tested.
    options.readOnly = true;
    m_db = records::Database::open(m_log->location(), options);
    QVERIFY2(m_db.isOpen(), qPrintable(m_db.openError() ? m_db.openError()->message : QString()));
    const QString text = reportText();
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY2(!pages.isEmpty() && pages.last().contains(QStringLiteral("Die Änderungshistorie ist noch nicht "
                                                                      "versiegelt.")),
             qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("--siegel")), qPrintable(text));
}

// Started as a process of its own because the test itself already has a running application, whose
// platform could not be taken away.
void tst_export::programWritesReportWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The first two name a display to connect to; the third would choose a Qt platform and could
    // hide that the program depends on one.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    QProcess program;
    program.setProcessEnvironment(environment);
    const QString file = path(QStringLiteral("bericht.pdf"));
    program.start(QStringLiteral(KFZ_PROGRAM),
                  {QStringLiteral("report"), file, QStringLiteral("--kfz"), QStringLiteral("M-AB 9"),
                   QStringLiteral("--database"), m_log->location()});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    // The whole output is compared, so a stray message on it fails too. The two uses are those of
    // the vehicle M-AB 9.
    QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
             QStringLiteral("Bericht über 2 Fahrten nach „%1“ geschrieben.\n").arg(file));
    QFile pdf(file);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // The signature every PDF file starts with; the contents are examined by the other report
    // tests.
    QVERIFY(pdf.read(5) == "%PDF-");
}

// The uses of init() have gaps check reports, such as the missing start, so its normal result here
// is 1 and not 0.
void tst_export::dashWritesToStandardOutput_data() {
    QTest::addColumn<QStringList>("command"); // the file follows
    QTest::addColumn<int>("code");
    QTest::newRow("export") << QStringList{QStringLiteral("export")} << 0;
    QTest::newRow("check --csv") << QStringList{QStringLiteral("check"), QStringLiteral("--csv")} << 1;
}

// "-" as the file: the listing alone on stdout, byte for byte what the file would hold; what the command
// says goes to stderr. A stdout that cannot take it is a failure like a full disk.
void tst_export::dashWritesToStandardOutput() {
    QFETCH(QStringList, command);
    QFETCH(int, code);
    const QStringList database{QStringLiteral("--database"), m_log->location()};
    const QString file = path(QStringLiteral("liste.csv"));
    QProcess toFile;
    // The first run writes a file to compare with. The code must be the same in both runs: writing
    // to standard output does not change what the command has to report.
    toFile.start(QStringLiteral(KFZ_PROGRAM), database + command + QStringList{file});
    QVERIFY(toFile.waitForFinished(60000));
    QCOMPARE(toFile.exitCode(), code);
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));

    QProcess toOutput;
    toOutput.start(QStringLiteral(KFZ_PROGRAM), database + command + QStringList{QStringLiteral("-")});
    QVERIFY(toOutput.waitForFinished(60000));
    const QString said = QString::fromUtf8(toOutput.readAllStandardError());
    QVERIFY2(toOutput.exitCode() == code, qPrintable(said));
    // Compared as bytes, so the byte order mark and the CRLF line ends must reach standard output
    // unchanged, and any message among them fails.
    QCOMPARE(toOutput.readAllStandardOutput(), written.readAll());
    QVERIFY2(said.contains(QStringLiteral("Fahrten")), qPrintable(said));

    QProcess full;
    // A Linux device that accepts being opened but fails each write as a full disk does, so the
    // error only shows when the output is written or flushed.
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(KFZ_PROGRAM), database + command + QStringList{QStringLiteral("-")});
    QVERIFY(full.waitForFinished(60000));
    // The failure must differ from the command's normal result: export goes from 0 to 1, but for
    // check 1 already means findings, so it has to give 2.
    QCOMPARE(full.exitCode(), code == 0 ? 1 : 2);
    QVERIFY(
        QString::fromUtf8(full.readAllStandardError())
            .contains(QStringLiteral("Die Standardausgabe kann nicht geschrieben werden: Der Datenträger ist voll.")));
}

KFZ_GUI_TEST_MAIN(tst_export)
#include "tst_export.moc"

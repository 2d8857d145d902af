/*
 * Sends the same table of awkward times through the window in one test and through export filter,
 * CSV and report in another; both take their rows from addCases(). A third test turns to the
 * stamps of the history, which unlike the times of a use are instants in UTC and must be converted
 * to the local zone. Each test starts with empty tables on the engine of the current row and adds
 * its own uses, so counts and totals can be compared exactly. Before any of them, initTestCase()
 * makes sure that the process really runs in a zone with daylight saving time, without which the
 * tests would prove nothing.
 */
#include "WindowDriver.h"
#include "cli/Commands.h"
#include "cli/ReportLayout.h"
#include "records/store/UsageQuery.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>

// Stored times are clock times without a zone: in the hour a zone skips in spring and the one it repeats
// in autumn, every time is stored, shown, exported, filtered and summed by month as it was typed.
// CTest runs this under TZ=Europe/Berlin and under a zone far from it.
class tst_clocktimes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void windowShowsAndStoresTheTime_data();
    void windowShowsAndStoresTheTime();
    void exportFilterAndReportTakeTheTime_data();
    void exportFilterAndReportTakeTheTime();
    void historyShowsStampsInTheDesksZone();

private:
    // Adds columns and rows for the two data functions, so window and command line face the same
    // times. A test fetches just the columns it needs.
    void addCases();
    // The column as the database's own text, read around the program's conversion to QDateTime,
    // which is the very step that could shift a time.
    QString storedText(qint64 id, const QString& column);

    EngineLog m_log;
    qint64 m_id = 0;
};

void tst_clocktimes::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_clocktimes::initTestCase() {
    const QByteArray zone = qgetenv("TZ");
    // Asks for more than TZ being set: if Qt does not report that same zone, or knows no daylight
    // saving time for it, there is neither a gap nor a repeated hour and the rows would pass
    // without testing anything.
    if (zone.isEmpty() || QTimeZone::systemTimeZoneId() != zone || !QTimeZone::systemTimeZone().hasDaylightTime())
        KFZ_SKIP_OR_FAIL("the test needs TZ set to a zone with daylight saving time, and the zone data (tzdata)");
}

void tst_clocktimes::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::TablesOnly);
}

void tst_clocktimes::cleanup() {
    m_log.end();
}

// The four columns are one time in four forms: as found in the database, as shown and typed, as
// the program must write it back, and as the heading of its month. Rows for both zones run under
// either; in the zone they do not concern they are ordinary times.
void tst_clocktimes::addCases() {
    QTest::addColumn<QString>("stored"); // as this or another program stored it
    QTest::addColumn<QString>("shown");  // in the window, and as the user types it
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("month");
    QTest::newRow("spring gap in Berlin") << "2024-03-31 02:30:00"
                                          << "31.03.2024 02:30"
                                          << "2024-03-31 02:30:00"
                                          << "März 2024";
    QTest::newRow("autumn repeat in Berlin") << "2024-10-27 02:30:00"
                                             << "27.10.2024 02:30"
                                             << "2024-10-27 02:30:00"
                                             << "Oktober 2024";
    // Seconds other than zero are shown, and have to be typed, while a full minute appears without
    // them. This row also covers the last second before the repeated hour ends.
    QTest::newRow("end of the repeated hour") << "2024-10-27 02:59:59"
                                              << "27.10.2024 02:59:59"
                                              << "2024-10-27 02:59:59"
                                              << "Oktober 2024";
    QTest::newRow("spring gap in Auckland") << "2024-09-29 02:30:00"
                                            << "29.09.2024 02:30"
                                            << "2024-09-29 02:30:00"
                                            << "September 2024";
    QTest::newRow("autumn repeat in Auckland") << "2024-04-07 02:30:00"
                                               << "07.04.2024 02:30"
                                               << "2024-04-07 02:30:00"
                                               << "April 2024";
    // The remaining rows are notations other programs may have used. Reading has to accept them,
    // and saving turns them into the one canonical form with blank and seconds.
    QTest::newRow("stored without seconds") << "2024-03-31 02:30"
                                            << "31.03.2024 02:30"
                                            << "2024-03-31 02:30:00"
                                            << "März 2024";
    QTest::newRow("stored with a T") << "2024-10-27T02:30:00"
                                     << "27.10.2024 02:30"
                                     << "2024-10-27 02:30:00"
                                     << "Oktober 2024";
    // A date without a time counts as midnight, both in the window and after saving.
    QTest::newRow("stored as a date alone") << "2024-03-31"
                                            << "31.03.2024 00:00"
                                            << "2024-03-31 00:00:00"
                                            << "März 2024";
}

QString tst_clocktimes::storedText(qint64 id, const QString& column) {
    records::Database& db = m_log->check();
    QSqlQuery query(db.connection());
    query.prepare(QStringLiteral("SELECT %1 FROM kfz_Nutzung WHERE id = ?").arg(db.dateAsText(column)));
    query.addBindValue(id);
    // A failed query or a missing row gives a text no expected time can equal, so the comparison
    // fails and shows why.
    return query.exec() && query.next() ? query.value(0).toString() : QStringLiteral("(nicht gelesen)");
}

void tst_clocktimes::windowShowsAndStoresTheTime_data() {
    addCases();
}

void tst_clocktimes::windowShowsAndStoresTheTime() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, canonical);
    // The same time serves as start and end, so both fields go through each case. The use has to
    // be in the log before the window opens, because its fields are compared straight away.
    const qint64 id = m_log->addUse(QStringLiteral("Zeitfahrer"), stored, stored, 10, QStringLiteral("B-KF 123"));

    ScriptedBoxes boxes;
    WindowDriver driver(m_log->location());
    frm_Kfz_Nutzung& w = *driver.window;
    QCOMPARE(w.txt_Nutzung_Datum_Beginn->text(), shown);
    QCOMPARE(w.txt_Nutzung_Datum_Ende->text(), shown);

    // Typed into both fields: the start is written only where it still holds what was read, so a stored
    // time that did not read back as itself would be refused as someone else's change.
    driver.click(w.cmd_Edit);
    driver.type(w.txt_Nutzung_Datum_Beginn, shown);
    driver.type(w.txt_Nutzung_Datum_Ende, shown);
    driver.type(w.txt_Kilometer, QStringLiteral("11"));
    // The answer must be queued before the click that saves, since the message box appears during
    // that click.
    boxes.expect(ui::vbOK);
    driver.click(w.cmd_Edit);
    // More than the one confirmation means that the save was refused or questioned; the prompt of
    // the last box then tells how.
    QVERIFY2(boxes.shown().size() == 1, qPrintable(boxes.last().prompt));
    QVERIFY(!w.Edit_Modus);
    // Read from the database and not from the window, which would show the same text even if
    // another notation had been stored.
    QCOMPARE(storedText(id, QStringLiteral("Nutzung_Beginn")), canonical);
    QCOMPARE(storedText(id, QStringLiteral("Nutzung_Ende")), canonical);
    // The window must show the times unchanged after saving too; only the kilometres went from 10
    // to 11.
    QCOMPARE(driver.fieldTexts(), (QStringList{"Zeitfahrer", shown, shown, "11", "B-KF 123"}));
    QVERIFY(boxes.allConsumed());
    QVERIFY(boxes.unexpected().isEmpty());
}

void tst_clocktimes::exportFilterAndReportTakeTheTime_data() {
    addCases();
}

void tst_clocktimes::exportFilterAndReportTakeTheTime() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, month);
    m_log->addUse(QStringLiteral("Zeitfahrer"), stored, stored, 10, QStringLiteral("B-KF 123"));
    // A use in June, outside every period the rows ask for. It shows that the filter leaves
    // something out, and gives the report a second month.
    m_log->addUse(QStringLiteral("Andere Stunde"), QStringLiteral("2024-06-01 12:00:00"), QString(), 5,
                  QStringLiteral("B-KF 123"));
    // Opened after the uses were added around the program, as a log holding another program's
    // records would be.
    records::Database db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());

    // A period of exactly the typed minute takes in the use and nothing else.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("fahrten.csv"));
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    // Start and end of the period are the same text. For 02:30 it must still contain a use
    // starting at 02:30:00, and a shift by an hour on either side would leave the file without it.
    cli::Context context{
        {file, QStringLiteral("--von"), shown, QStringLiteral("--bis"), shown}, db, outStream, errStream};
    QCOMPARE(cli::find(QStringLiteral("export"))->run(context), 0);
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading and one use; three lines would mean that the June use came in as well.
    QCOMPARE(lines.size(), 2);
    // Sixteen characters reach to the minutes: "27.10.2024 02:59:59" becomes "27.10.2024 02:59".
    const QString minute = shown.left(16); // the export shows no seconds
    QVERIFY2(lines.at(1).contains(QStringLiteral("Zeitfahrer;%1;%1;10;").arg(minute)), qPrintable(lines.at(1)));

    // An empty filter, so the report is built from both uses and has to sort them by month itself.
    records::UsageFilter filter;
    const auto uses = records::UsageQuery::uses(db, filter);
    QVERIFY(std::holds_alternative<QList<records::Use>>(uses));
    const cli::Report report =
        cli::buildReport(std::get<QList<records::Use>>(uses), filter, QDateTime(QDate(2024, 12, 1), QTime(9, 0)));
    // Month totals are collected and searched after the loop, because their order among the lines
    // does not matter here; the row of the use is checked on the way.
    QStringList totals;
    for (const cli::ReportLine& line : report.lines) {
        if (line.kind == cli::ReportLine::Kind::MonthTotal)
            totals << line.cells.join(QStringLiteral(" | "));
        if (line.kind == cli::ReportLine::Kind::Use && line.cells.first() == QLatin1String("Zeitfahrer"))
            QCOMPARE(line.cells.at(1), minute);
    }
    // One use in the expected month, with its 10 km. A time moved across the end of a month would
    // appear under another heading.
    QVERIFY2(totals.contains(QStringLiteral("Summe %1 (1 Fahrt) | 10").arg(month)), qPrintable(totals.join('\n')));
    // A time the report could not read would leave its use in a group without a date, and the
    // total of its month missing.
    QVERIFY2(!totals.join('\n').contains(QStringLiteral("ohne Datum")), qPrintable(totals.join('\n')));
}

// A change's stamp is an instant, shown as the desk's clock showed it: on either side of each of the two
// zones' changes, in a listing whose stamps go back and forth across them.
void tst_clocktimes::historyShowsStampsInTheDesksZone() {
    QList<QDateTime> stamps;
    // The first two are Berlin's changes of 2024, the next two Auckland's: 6 April 14:00 UTC is 7
    // April 03:00 there, when the clocks go back to 02:00. The last two are far from any change,
    // in years before and after.
    const QDateTime changes[] = {
        {QDate(2024, 3, 31), QTime(1, 0), Qt::UTC}, {QDate(2024, 10, 27), QTime(1, 0), Qt::UTC},
        {QDate(2024, 4, 6), QTime(14, 0), Qt::UTC}, {QDate(2024, 9, 28), QTime(14, 0), Qt::UTC},
        {QDate(1990, 1, 1), QTime(12, 0), Qt::UTC}, {QDate(2040, 7, 1), QTime(12, 0), Qt::UTC},
    };
    // One second and one hour on either side of each moment, and the moment itself, give 30
    // stamps. The inner loop runs over the moments, so neighbouring entries are months or years
    // apart.
    for (const qint64 seconds : {-1, 0, 1, -3600, 3600}) {
        for (const QDateTime& change : changes)
            stamps << change.addSecs(seconds);
    }
    records::Database& db = m_log->check();
    // The dialect's form of a placeholder for a date and time, or a plain "?" where the engine
    // needs no other.
    const QString date = db.dialect().value(records::ColumnType::DateTime, QStringLiteral("?"));
    for (const QDateTime& stamp : stamps) {
        QVERIFY(m_log->exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, Nutzung_Beginn, "
                                           "Nutzung_Ende, km, kfz, Aenderung, Zeitpunkt, Benutzer) VALUES (1, "
                                           "'Zeitfahrer', NULL, NULL, 1, 'B-KF 123', 'neu', %1, 'anna')")
                                .arg(date),
                            {stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}));
    }

    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    cli::Context context{{}, db, outStream, errStream};
    QCOMPARE(cli::find(QStringLiteral("history"))->run(context), 0);
    QStringList shown;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the head line of an entry starts without a blank; its details are indented. The
        // stamp takes the first 19 characters, ten for the date, a blank and eight for the time.
        if (!line.startsWith(QLatin1Char(' ')))
            shown << line.left(19);
    }
    QStringList expected;
    for (auto stamp = stamps.crbegin(); stamp != stamps.crend(); ++stamp) // newest entry first
        expected << stamp->toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // The expected list is the reverse of the order of insertion, so an order by stamp would fail
    // here even with each single stamp converted correctly.
    QCOMPARE(shown, expected);
}

KFZ_GUI_TEST_MAIN(tst_clocktimes)
#include "tst_clocktimes.moc"

/*
 * Tests the check command from its arguments to its printed lines, exit code and CSV file. Before
 * each test, init() fills a log with two listed vehicles and four clean uses; the tests plant
 * faulty uses beside them and compare what check reports. plant() returns the ids that the
 * expected lines need, and check() opens the same log through a connection of its own. An exit
 * code of 0 stands for no findings, 1 for findings and 2 for arguments that are refused.
 */
#include "cli/CheckCommand.h"
#include "cli/Commands.h"
#include "records/checks/Plausibility.h"
#include "records/store/Database.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// One use to plant: its five fields, and the line check must print for it ("" when it must not list it).
// "{0}", "{1}", ... in the line stand for the ids of the uses planted in the same case.
struct Planted {
    QString name, begin, end;
    // A variant, so that a missing distance (null) can be told from a distance of 0.
    QVariant km;
    QString kfz;
    QString line;
};

struct Outcome {
    int code;
    QStringList lines; // without the closing summary
    QString summary, err;
};

} // namespace

// Lets a data row carry the list through QFETCH. The macro must stand at global scope, after the
// type is complete.
Q_DECLARE_METATYPE(QList<Planted>)

// Each kind of finding planted beside clean uses: check lists exactly the planted ones, with their reasons.
class tst_check : public QObject {
    Q_OBJECT
private slots:
    // Global test data: Qt Test repeats the test functions for each of these rows, and findings()
    // for each pairing with its own rows.
    void initTestCase_data() { LogFixture::addEngineRows(); }
    void init();
    // Runs after each data row, as init() runs before it, so uses planted for one case do not
    // reach the next.
    void cleanup() { m_log.end(); }

    void findings_data();
    void findings();
    void cleanLogExitsZero();
    void filtersNarrowWhatIsChecked();
    void csvHoldsTheFindings();
    void eachPassTellsOfEachUseItReads();

private:
    Outcome check(const QStringList& arguments = {});
    qint64 plant(const Planted& use) { return m_log->addUse(use.name, use.begin, use.end, use.km, use.kfz); }

    EngineLog m_log;
};

void tst_check::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::TablesOnly);
    for (const char* registration : {"B-KF 123", "M-AB 9"})
        m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"),
                    {QString::fromUtf8(registration)});
    // Clean uses at the edges of each rule: same time on other vehicles and people, exactly the limits.
    const QList<Planted> clean{
        {"Clean, Anna", "2024-05-01 08:00:00", "2024-05-01 10:00:00", 100, "B-KF 123", {}},
        {"Clean, Ben", "2024-05-01 08:00:00", "2024-05-01 10:00:00", 50, "M-AB 9", {}},
        {"Clean, Anna", "2024-05-01 10:00:00", "2024-05-01 11:00:00", 250, "B-KF 123", {}},
        {"Clean, Ben", "2024-05-02 08:00:00", "2024-05-02 18:00:00", 2000, "m-ab 9 ", {}},
    };
    // Anna's second use starts at 10:00, just as her first ends, and makes 250 km in one hour:
    // touching and the speed limit itself are allowed. Ben's 2000 km in ten hours sit exactly on
    // the distance limit at 200 km/h. His "m-ab 9 " must count as the listed "M-AB 9".
    for (const Planted& use : clean)
        plant(use);
}

Outcome tst_check::check(const QStringList& arguments) {
    records::Database db = records::Database::open(m_log->location());
    const CommandOutcome run = runCommand(QStringLiteral("check"), db, arguments);
    // Skipping empty parts drops the piece after the final line break, so the last element is the
    // summary. A run that prints nothing gives an empty summary, as takeLast() needs a list with
    // something in it.
    QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString summary = lines.isEmpty() ? QString() : lines.takeLast();
    return {run.code, lines, summary, run.err};
}

void tst_check::findings_data() {
    QTest::addColumn<QList<Planted>>("planted");
    // A day in June keeps the planted uses clear of the clean ones in May, which could otherwise
    // overlap them. The trailing blank joins day and time.
    const QString day = QStringLiteral("2024-06-03 ");
    auto at = [&day](const char* time) { return day + QString::fromLatin1(time); };
    // Only one reason is expected: a span that runs backwards must not lead to a speed finding as
    // well.
    QTest::newRow("end before start") << QList<Planted>{
        {"Ende, Eva", at("10:00:00"), at("09:00:00"), 20, "B-KF 123", "Nr. {0}: Ende vor Beginn"}};
    QTest::newRow("start missing") << QList<Planted>{
        {"Ohne, Olaf", {}, at("09:00:00"), 20, "B-KF 123", "Nr. {0}: Beginn fehlt oder ist kein Datum"}};
    // With one end of the span missing, neither a speed nor an overlap may be reported.
    QTest::newRow("end missing") << QList<Planted>{
        {"Ohne, Olaf", at("09:00:00"), {}, 20, "B-KF 123", "Nr. {0}: Ende fehlt oder ist kein Datum"}};
    QTest::newRow("km missing") << QList<Planted>{
        {"Km, Karl", at("08:00:00"), at("09:00:00"), QVariant(), "B-KF 123", "Nr. {0}: Kilometer fehlen"}};
    // Zero is a finding of its own, with other words than a missing distance; the smallest clean
    // value lies above 0.
    QTest::newRow("km zero") << QList<Planted>{
        {"Km, Karl", at("08:00:00"), at("09:00:00"), 0, "B-KF 123", "Nr. {0}: Kilometer nicht größer als 0 (0 km)"}};
    QTest::newRow("km negative") << QList<Planted>{{"Km, Karl", at("08:00:00"), at("09:00:00"), -50, "B-KF 123",
                                                    "Nr. {0}: Kilometer nicht größer als 0 (-50 km)"}};
    // 2500.5 km over 24 hours is about 104 km/h, so the distance rule alone applies. The line
    // shows the number in German form.
    QTest::newRow("too far in one use") << QList<Planted>{{"Weit, Willi", at("00:00:00"), "2024-06-04 00:00:00", 2500.5,
                                                           "B-KF 123",
                                                           "Nr. {0}: mehr als 2.000 km in einer Nutzung (2.500,5 km)"}};
    // 400 km in 1.5 hours is about 267 km/h, above the 250 allowed, while the distance stays well
    // under 2000 km.
    QTest::newRow("too fast for the time used")
        << QList<Planted>{{"Schnell, Susi", at("08:00:00"), at("09:30:00"), 400, "B-KF 123",
                           "Nr. {0}: mehr als 250 km je Stunde (400 km in 1:30 Std.)"}};
    // A span of zero length has no speed to compute, yet any distance covered in it must be
    // reported.
    QTest::newRow("a distance in no time")
        << QList<Planted>{{"Schnell, Susi", at("08:00:00"), at("08:00:00"), 1, "B-KF 123",
                           "Nr. {0}: mehr als 250 km je Stunde (1 km in 0:00 Std.)"}};
    // Emil and Zoe share the vehicle from 09:30 to 10:00, and each line names the other. Dora
    // starts at 11:00, the moment Zoe ends, and stays clean.
    QTest::newRow("one vehicle twice at once, the next use touching")
        << QList<Planted>{{"Erst, Emil", at("08:00:00"), at("10:00:00"), 20, "B-KF 123",
                           "Nr. {0}: überschneidet sich mit Nr. {1} (gleiches Kfz)"},
                          {"Zweit, Zoe", at("09:30:00"), at("11:00:00"), 20, "B-KF 123",
                           "Nr. {1}: überschneidet sich mit Nr. {0} (gleiches Kfz)"},
                          {"Dritt, Dora", at("11:00:00"), at("12:00:00"), 20, "B-KF 123", {}}};
    // Kim does not overlap Kai, the use just before, but does overlap Lea, who drives until 18:00.
    // Comparing neighbours alone would miss this. Lea's own line names only Kai, the first she
    // meets.
    QTest::newRow("a long use holding two short ones")
        << QList<Planted>{{"Lang, Lea", at("08:00:00"), at("18:00:00"), 20, "M-AB 9",
                           "Nr. {0}: überschneidet sich mit Nr. {1} (gleiches Kfz)"},
                          {"Kurz, Kai", at("09:00:00"), at("10:00:00"), 20, "M-AB 9",
                           "Nr. {1}: überschneidet sich mit Nr. {0} (gleiches Kfz)"},
                          {"Kurz, Kim", at("11:00:00"), at("12:00:00"), 20, "M-AB 9",
                           "Nr. {2}: überschneidet sich mit Nr. {0} (gleiches Kfz)"}};
    // The two uses share a single minute, 09:59 to 10:00. The vehicles differ, so only the
    // employee rule may speak.
    QTest::newRow("one employee in two vehicles at once")
        << QList<Planted>{{"Paul, Peter", at("08:00:00"), at("10:00:00"), 20, "B-KF 123",
                           "Nr. {0}: überschneidet sich mit Nr. {1} (gleicher Mitarbeiter)"},
                          {"Paul, Peter", at("09:59:00"), at("11:00:00"), 20, "M-AB 9",
                           "Nr. {1}: überschneidet sich mit Nr. {0} (gleicher Mitarbeiter)"}};
    // The three run at the same time but differ in vehicle and name, so no overlap joins in. The
    // escape character in the last registration must come out as readable text and never raw in
    // the output.
    QTest::newRow("a vehicle not in the list")
        << QList<Planted>{{"Fremd, Frida", at("08:00:00"), at("09:00:00"), 20, "HH-XY 1",
                           "Nr. {0}: Kfz „HH-XY 1“ steht nicht in der Fahrzeugliste"},
                          {"Fremd, Fritz", at("08:00:00"), at("09:00:00"), 20, {}, "Nr. {1}: ohne Kfz-Kennzeichen"},
                          {"Fremd, Fiete", at("08:00:00"), at("09:00:00"), 20, "B\x1b[2J",
                           "Nr. {2}: Kfz „B\\u001b[2J“ steht nicht in der Fahrzeugliste"}};
    // Both uses report both overlaps, but only the later one is called a duplicate and points back
    // to the first. The third has the same clock times a day later and is clean.
    QTest::newRow("the same trip twice") << QList<Planted>{
        {"Doppel, Dirk", at("08:00:00"), at("09:00:00"), 20, "B-KF 123",
         "Nr. {0}: überschneidet sich mit Nr. {1} (gleiches Kfz); überschneidet sich mit Nr. {1} (gleicher "
         "Mitarbeiter)"},
        {"Doppel, Dirk", at("08:00:00"), at("09:00:00"), 20, "B-KF 123",
         "Nr. {1}: überschneidet sich mit Nr. {0} (gleiches Kfz); überschneidet sich mit Nr. {0} (gleicher "
         "Mitarbeiter); doppelt erfasst (wie Nr. {0})"},
        {"Doppel, Dirk", "2024-06-04 08:00:00", "2024-06-04 09:00:00", 20, "B-KF 123", {}}};
    // The reasons share one line, parted by semicolons, in the order time, distance, vehicle.
    QTest::newRow("several reasons on one line")
        << QList<Planted>{{"Viel, Vera", at("10:00:00"), at("09:00:00"), -3, "XX",
                           "Nr. {0}: Ende vor Beginn; Kilometer nicht größer "
                           "als 0 (-3 km); Kfz „XX“ steht nicht in der Fahrzeugliste"}};
}

void tst_check::findings() {
    QFETCH(QList<Planted>, planted);
    QList<qint64> ids;
    // All uses are planted before any line is built, since the line of the first may name the id
    // of the second.
    for (const Planted& use : planted)
        ids << plant(use);
    QStringList expected;
    for (const Planted& use : planted) {
        QString line = use.line;
        // With ids 5 and 6, "Nr. {0}" becomes "Nr. 5" and "Nr. {1}" becomes "Nr. 6", wherever they
        // stand in the line.
        for (int i = 0; i < ids.size(); ++i)
            line.replace(QStringLiteral("{%1}").arg(i), QString::number(ids[i]));
        if (!line.isEmpty())
            expected << line;
    }
    const Outcome outcome = check();
    // Compares order as well: findings must come in the order the uses were planted, one line for
    // each use however many reasons it has.
    QCOMPARE(outcome.lines, expected);
    QCOMPARE(outcome.code, 1);
    // The count is of uses with findings, not of reasons: the doubled trip gives 2. The total
    // after "von" is left unchecked.
    QVERIFY2(outcome.summary.startsWith(QStringLiteral("Auffällig: %1 von ").arg(expected.size())),
             qPrintable(outcome.summary));
}

void tst_check::cleanLogExitsZero() {
    const Outcome outcome = check();
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.lines, QStringList{});
    // The four are the uses init() plants.
    QCOMPARE(outcome.summary, QStringLiteral("Keine Auffälligkeiten in 4 Fahrten."));
}

void tst_check::filtersNarrowWhatIsChecked() {
    // The only faulty use, on M-AB 9 in June. The next two calls return 0 only if the filter by
    // vehicle or by end date really leaves it out.
    const qint64 bad = plant({"Ende, Eva", "2024-06-03 10:00:00", "2024-06-03 09:00:00", 20, "M-AB 9", {}});
    QCOMPARE(check({QStringLiteral("--kfz"), QStringLiteral("B-KF 123")}).code, 0);
    QCOMPARE(check({QStringLiteral("--bis"), QStringLiteral("31.05.2024")}).code, 0);
    // Also covers both ways to pass a value, joined by "=" and as the next argument.
    const Outcome inJune =
        check({QStringLiteral("--von=01.06.2024"), QStringLiteral("--kfz"), QStringLiteral("M-AB 9")});
    QCOMPARE(inJune.lines, QStringList{QStringLiteral("Nr. %1: Ende vor Beginn").arg(bad)});
    // A text that is no date and an argument with no option are both refused, and do not run as an
    // unfiltered check.
    QCOMPARE(check({QStringLiteral("--von"), QStringLiteral("gestern")}).code, 2);
    QCOMPARE(check({QStringLiteral("überflüssig")}).code, 2);
}

void tst_check::csvHoldsTheFindings() {
    const qint64 bad = plant({"Ende, Eva", "2024-06-03 10:00:00", "2024-06-03 09:00:00", -1, "M-AB 9", {}});
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("befunde.csv"));
    // Writing a file does not change the exit code: findings still give 1.
    QCOMPARE(check({QStringLiteral("--csv"), file}).code, 1);
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Byte for byte: a UTF-8 byte order mark, semicolons between fields and CRLF line ends. The
    // reasons are quoted because the text joining them holds a semicolon itself.
    QCOMPARE(csv.readAll(),
             QByteArray("\xEF\xBB\xBFNr.;Befund\r\n") + QByteArray::number(bad) +
                 QStringLiteral(";\"Ende vor Beginn; Kilometer nicht größer als 0 (-1 km)\"\r\n").toUtf8());
    // The same call with another file ending is refused.
    QCOMPARE(check({QStringLiteral("--csv"), folder.filePath(QStringLiteral("befunde.txt"))}).code, 2);
}

// What check shows of its progress: both passes read every use, one pass after the other.
void tst_check::eachPassTellsOfEachUseItReads() {
    using records::Plausibility::Pass;
    records::Database db = records::Database::open(m_log->location());
    QList<Pass> heard;
    // The empty filter takes in the whole log. The callback notes the pass for each use read, so
    // the list records both number and order.
    const auto checked = records::Plausibility::check(db, {}, [&heard](Pass pass) { heard << pass; });
    QVERIFY(std::holds_alternative<records::Plausibility::Checker>(checked));
    // Four clean uses read twice make eight calls; one from the second pass among the first four
    // would fail here.
    QCOMPARE(heard, (QList<Pass>{Pass::ByVehicle, Pass::ByVehicle, Pass::ByVehicle, Pass::ByVehicle, Pass::ByEmployee,
                                 Pass::ByEmployee, Pass::ByEmployee, Pass::ByEmployee}));
}

KFZ_CORE_TEST_MAIN(tst_check)
#include "tst_check.moc"

/*
 * Runs the commands through `runCommand()` against a seeded test log, once per database engine,
 * and compares exit status, both output streams and the stored rows. `init()` starts the log
 * before each case and `cleanup()` ends it, so a case may change its rows. The Access files to
 * import are written on the spot by `writeLogFile()` into a temporary folder. The progress display
 * is tried alone on a string, while the last two cases start the built program as a process of its
 * own. Status 1 stands for a request that was refused, 2 for arguments that cannot be used.
 */
#include "MdbWriter.h"
#include "cli/Commands.h"
#include "cli/ImportCommand.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

using Type = MdbWriter::Type;

namespace {

// Row i runs from 45000.25 + i to 45000.5 + i, which is 06:00 to 12:00 on the i-th day after
// 2023-03-15. Driver and times differ from row to row, distance and vehicle do not.
QList<QVariantList> uses(int count) {
    QList<QVariantList> rows;
    for (int i = 0; i < count; ++i)
        rows << QVariantList{QStringLiteral("Fahrer %1").arg(i), 45000.25 + i, 45000.5 + i, 12.5, "B-KF 123"};
    return rows;
}

// A vehicle row has one value, the registration; QVariant() there makes a vehicle without one. The
// result must be checked, since a case would otherwise go on with a file that was not written.
bool writeLogFile(const QString& path, int records, const QList<QVariantList>& vehicles) {
    MdbWriter writer;
    writer.addLogTables(uses(records), vehicles);
    return writer.write(path);
}

} // namespace

// The subcommands `import` and `vehicles` as a user runs them: texts, exit status, what the log holds.
class tst_commands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void importPrintsSummary();
    void importRefusalsExitNonZero_data();
    void importRefusalsExitNonZero();
    void progressOnTerminalUpdatesInPlace();
    void progressElsewhereInPlainLines();
    void shortImportShowsNoProgress();
    void vehiclesListInPickerOrder();
    void vehiclesAddTrimsAndStores();
    void vehiclesRefusals_data();
    void vehiclesRefusals();
    void vehiclesRemoveKeepsUsageRecords();
    void programRunsImportWithoutDisplay();
    void refusedImportLeavesNoNewLogBehind();

private:
    CommandOutcome run(const QString& command, const QStringList& arguments);

    EngineLog m_log;
    // A reference to the handle inside m_log: m_log must be declared first, and assigning to m_db
    // replaces the fixture's own handle.
    records::Database& m_db = m_log.db();
    QTemporaryDir m_folder;
};

void tst_commands::initTestCase_data() {
    // Rows added here are global test data: Qt Test repeats the test functions for each of them,
    // on top of a function's own rows.
    LogFixture::addEngineRows();
}

void tst_commands::init() {
    KFZ_FETCH_ENGINE(engine);
    // The seeded log holds three usage records and the vehicles B-KF 123 and M-AB 9; the counts
    // and lists expected below start from there.
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
}

void tst_commands::cleanup() {
    m_log.end();
}

CommandOutcome tst_commands::run(const QString& command, const QStringList& arguments) {
    return runCommand(command, m_db, arguments);
}

void tst_commands::importPrintsSummary() {
    const QString file = m_folder.filePath(QStringLiteral("alt.mdb"));
    // One vehicle for each outcome: M-AB 9 is in the seeded list already, HH-X 1 is new, and NULL
    // has no registration to store.
    QVERIFY(writeLogFile(file, 3, {{"M-AB 9"}, {"HH-X 1"}, {QVariant()}}));
    const CommandOutcome outcome = run(QStringLiteral("import"), {file, QStringLiteral("--append")});
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.out, QStringLiteral("Import aus „%1“ abgeschlossen.\n"
                                         "  Nutzungsdatensätze: 3 übernommen, 0 schon vorhanden\n"
                                         "  Fahrzeuge: 1 übernommen, 1 übersprungen (schon in der Liste), 1 abgelehnt "
                                         "(ohne Kennzeichen)\n")
                              .arg(QDir::toNativeSeparators(file)));
    // Three seeded records and three imported ones.
    QCOMPARE(m_log->count(), 6);
}

void tst_commands::importRefusalsExitNonZero_data() {
    QTest::addColumn<QStringList>("arguments"); // FILE: a good Access file; SELF: this test program
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errPart");
    // The arguments lack --append, so the three seeded records alone are reason to refuse.
    QTest::newRow("log has records") << QStringList{"FILE"} << 1 << "enthält schon 3 Nutzungsdatensätze";
    QTest::newRow("not an Access file") << QStringList{"SELF"} << 1 << "keine Access-Datenbank";
    QTest::newRow("no file") << QStringList{} << 2 << "Bitte geben Sie die Access-Datei an.";
    QTest::newRow("two files") << QStringList{"FILE", "FILE"} << 2 << "nur eine Access-Datei";
    QTest::newRow("unknown option") << QStringList{"FILE", "--force"} << 2 << "Unbekannte Option „--force“";
}

void tst_commands::importRefusalsExitNonZero() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, errPart);
    const QString file = m_folder.filePath(QStringLiteral("alt.mdb"));
    QVERIFY(writeLogFile(file, 3, {{"M-AB 9"}}));
    // The placeholders are replaced wherever they occur in an argument; options such as --force
    // pass unchanged.
    arguments.replaceInStrings(QStringLiteral("FILE"), file);
    arguments.replaceInStrings(QStringLiteral("SELF"), QCoreApplication::applicationFilePath());
    const CommandOutcome outcome = run(QStringLiteral("import"), arguments);
    QCOMPARE(outcome.code, status);
    QVERIFY2(outcome.err.contains(errPart), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    QCOMPARE(m_log->count(), 3);
}

void tst_commands::progressOnTerminalUpdatesInPlace() {
    QString text;
    QTextStream stream(&text);
    {
        cli::ImportProgress progress(stream, true);
        // Twenty steps of 100 must give twenty carriage returns, one for each update, and a single
        // line break at the end. The inner block destroys the progress object before the text is
        // checked, so that anything its destructor writes counts too.
        for (qint64 done = 100; done <= 2000; done += 100)
            progress.show(done, 2000);
    }
    QVERIFY(text.startsWith(QStringLiteral("\rNutzungsdatensätze: 100 von 2.000 (5 %)")));
    QVERIFY(text.endsWith(QStringLiteral("\rNutzungsdatensätze: 2.000 von 2.000 (100 %)\n")));
    QCOMPARE(text.count(QLatin1Char('\n')), 1);
    QCOMPARE(text.count(QLatin1Char('\r')), 20);
}

void tst_commands::progressElsewhereInPlainLines() {
    QString text;
    QTextStream stream(&text);
    cli::ImportProgress progress(stream, false);
    // Fifty calls must give ten lines, one for each tenth of the total: the first at 500 of 5,000,
    // the last at 5,000.
    for (qint64 done = 100; done <= 5000; done += 100)
        progress.show(done, 5000);
    progress.finish();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines.first(), QStringLiteral("Nutzungsdatensätze: 500 von 5.000 (10 %)"));
    QCOMPARE(lines.last(), QStringLiteral("Nutzungsdatensätze: 5.000 von 5.000 (100 %)"));
    QVERIFY(!text.contains(QLatin1Char('\r')));
}

void tst_commands::shortImportShowsNoProgress() {
    QString text;
    QTextStream stream(&text);
    cli::ImportProgress progress(stream, true);
    // An import that is complete with its first report stays silent, even on a terminal.
    progress.show(3, 3);
    progress.finish();
    QCOMPARE(text, QString());
}

void tst_commands::vehiclesListInPickerOrder() {
    // A-ZZ 1 is stored last but expected first, so plain insertion order would fail here.
    QVERIFY(m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES ('A-ZZ 1')")));
    const CommandOutcome outcome = run(QStringLiteral("vehicles"), {QStringLiteral("list")});
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.out, QStringLiteral("A-ZZ 1\nB-KF 123\nM-AB 9\n"));

    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM Firmenfahrzeuge")));
    const CommandOutcome empty = run(QStringLiteral("vehicles"), {QStringLiteral("list")});
    QCOMPARE(empty.code, 0);
    QCOMPARE(empty.out, QString());
    // The notice goes to the error stream although the status is 0, which leaves the standard
    // output empty for a script that reads the list.
    QCOMPARE(empty.err, QStringLiteral("Die Fahrzeugliste ist leer.\n"));
}

void tst_commands::vehiclesAddTrimsAndStores() {
    const CommandOutcome outcome =
        run(QStringLiteral("vehicles"), {QStringLiteral("add"), QStringLiteral("  K-ÖL 77 ")});
    QCOMPARE(outcome.code, 0);
    QCOMPARE(outcome.out, QStringLiteral("Fahrzeug „K-ÖL 77“ in die Fahrzeugliste aufgenommen.\n"));
    // Only the outer blanks are gone; the one inside the registration belongs to it.
    QCOMPARE(m_log->vehicles(), (QStringList{"B-KF 123", "M-AB 9", "K-ÖL 77"}));
}

void tst_commands::vehiclesRefusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errPart");
    QTest::newRow("add empty") << QStringList{"add", "   "} << 2 << "Das Kennzeichen ist leer.";
    // The refusal shows the stored spelling, not the one typed.
    QTest::newRow("add duplicate in other case and blanks")
        << QStringList{"add", " b-kf 123"} << 1 << "Das Fahrzeug „B-KF 123“ ist schon in der Fahrzeugliste.";
    QTest::newRow("remove missing") << QStringList{"remove", "HH-X 1"} << 1
                                    << "Das Fahrzeug „HH-X 1“ ist nicht in der Fahrzeugliste.";
    QTest::newRow("no action") << QStringList{} << 2 << "was mit der Fahrzeugliste geschehen soll";
    QTest::newRow("unknown action") << QStringList{"delete", "M-AB 9"} << 2 << "Unbekannter Befehl „delete“";
    QTest::newRow("add without registration") << QStringList{"add"} << 2 << "Bitte geben Sie das Kennzeichen an.";
    // Without quotes the shell hands over three arguments, B, XY and 1, so the message has to
    // mention the quotation marks.
    QTest::newRow("registration not quoted") << QStringList{"add", "B", "XY", "1"} << 2 << "Anführungszeichen";
}

void tst_commands::vehiclesRefusals() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, errPart);
    const CommandOutcome outcome = run(QStringLiteral("vehicles"), arguments);
    QCOMPARE(outcome.code, status);
    QVERIFY2(outcome.err.contains(errPart), qPrintable(outcome.err));
    QCOMPARE(outcome.out, QString());
    QCOMPARE(m_log->vehicles(), (QStringList{"B-KF 123", "M-AB 9"}));
}

void tst_commands::vehiclesRemoveKeepsUsageRecords() {
    // The first record as shown before the removal; it must read the same afterwards, since the
    // list and the records are kept apart.
    const QStringList before = m_log->shown(m_log->ids().first());
    const CommandOutcome outcome =
        run(QStringLiteral("vehicles"), {QStringLiteral("remove"), QStringLiteral("b-kf 123 ")});
    QCOMPARE(outcome.code, 0);
    QVERIFY2(outcome.out.contains(QStringLiteral("aus der Fahrzeugliste gestrichen")), qPrintable(outcome.out));
    QCOMPARE(m_log->vehicles(), QStringList{"M-AB 9"});
    QCOMPARE(m_log->count(), 3);
    QCOMPARE(m_log->shown(m_log->ids().first()), before);
    // Removing a vehicle is no change to a record and so must leave no entry in the history table.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 0);
}

// The executable itself: the subcommand is found, runs without a display, --database after its name,
// and finds its Access reader beside itself in the build tree.
void tst_commands::programRunsImportWithoutDisplay() {
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    // Drops the fixture's own handle, through the reference, before the program opens the same
    // log.
    m_db = records::Database();
    const QString file = m_folder.filePath(QStringLiteral("gross.mdb"));
    QVERIFY(writeLogFile(file, 1500, {{"M-AB 9"}}));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables could supply a platform, a display or a reader from the tester's session and
    // hide that the program cannot do without them.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("KFZ_MDB_READER"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KFZ_PROGRAM),
                  {QStringLiteral("import"), file, QStringLiteral("--database"), m_log->location()});
    QVERIFY(program.waitForFinished(120000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(err.endsWith(QStringLiteral("Nutzungsdatensätze: 1.500 von 1.500 (100 %)\n")), qPrintable(err));
    QVERIFY(QString::fromUtf8(program.readAllStandardOutput()).contains(QStringLiteral("1.500 übernommen")));
    QCOMPARE(m_log->count(), 1500);
}

// A log file made only for an import that was refused does not stay behind; one that was there stays.
void tst_commands::refusedImportLeavesNoNewLogBehind() {
    if (m_log->isServer())
        QSKIP("a file of its own is the point here");
    const QString damaged = m_folder.filePath(QStringLiteral("kaputt.mdb"));
    QVERIFY(writeLogFile(damaged, 10, {{"M-AB 9"}}));
    // 5 * 4096 + 100 = 20,580 bytes are not a whole number of pages, which is what the expected
    // message reports.
    QVERIFY(QFile(damaged).resize(5 * 4096 + 100));
    const QString fresh = m_folder.filePath(QStringLiteral("neu.sqlite"));
    // The second log holds three records and --append is not given, yet the message must be about
    // the damage for both.
    for (const QString& log : {fresh, m_log->location()}) {
        QProcess program;
        program.start(QStringLiteral(KFZ_PROGRAM),
                      {QStringLiteral("import"), damaged, QStringLiteral("--database"), log});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 1);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("ist beschädigt: sie ist unvollständig")), qPrintable(err));
    }
    QVERIFY(!QFile::exists(fresh));
    // SQLite may keep a write-ahead log beside the database; it has to go with it.
    QVERIFY(!QFile::exists(fresh + QStringLiteral("-wal")));
    QVERIFY(QFile::exists(m_log->location()));
    QCOMPARE(m_log->count(), 3);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
KFZ_CORE_TEST_MAIN(tst_commands)
#include "tst_commands.moc"

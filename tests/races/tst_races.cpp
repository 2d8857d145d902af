/*
 * Runs the real program as separate processes against one log database and judges their races by
 * exit codes, messages and what the database holds afterwards. A test usually prepares the log
 * through the LogFixture that init() made, runs its calls through runAtOnce() and reads records,
 * registrations or schema back through the same fixture. m_log is the shared state: the helpers
 * take the database's location or connection from it, so it must exist before they are called. The
 * tests on older logs begin with makeOldLog() and look at tablesAndIndexes() after an opening was
 * held or killed half-way.
 */
#include "MdbWriter.h"
#include "records/store/RecordSet.h"
#include "support/ChainWalk.h"
#include "support/CommandRun.h"
#include "support/LogFixture.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

namespace {

// What one process left behind. Look at exit before trusting status: Qt gives a meaningful exit
// code only after a NormalExit, not for a process that was killed.
struct Run {
    QProcess::ExitStatus exit = QProcess::CrashExit;
    int status = -1;
    QString out, err;
};

// Starts every call at once, then waits for each: the calls race as desks started together do.
QList<Run> runAtOnce(const QString& program, const QList<QStringList>& calls) {
    // QProcess can be neither copied nor moved, so the vector holds pointers. Starting and waiting
    // need two loops: a wait inside the first one would run the calls one after the other and
    // there would be no race.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : calls) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(program, arguments);
    }
    QList<Run> runs;
    // The results keep the order of the calls, whichever process ends first, so runs[0] belongs to
    // calls[0]. The limit of 120 seconds holds for each wait, not for all of them together.
    for (const auto& process : processes) {
        process->waitForFinished(120000);
        runs << Run{process->exitStatus(), process->exitCode(), QString::fromUtf8(process->readAllStandardOutput()),
                    QString::fromUtf8(process->readAllStandardError())};
    }
    return runs;
}

} // namespace

// Desks that change one log at the same moment: a registration is stored once whoever adds it, desks
// started together on a new database all open it, and adding what an older log lacks is all or nothing.
class tst_races : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void oneRegistrationFromTwoDesks();
    void oneRecordRestoredByTwoDesks();
    void oneFileImportedByTwoDesks();
    void desksWritingAtOnceMakeOneChain();
    void firstStartsOnAnEmptyDatabase();
    void duplicateRegistrationsOpenAndAreMerged();
    void desksWaitForTheTablesBeingMade();
    void killedFirstOpeningLeavesTheLogAsItWas_data();
    void killedFirstOpeningLeavesTheLogAsItWas();

private:
    QList<Run> addAtOnce(const QStringList& registrations);
    QList<Run> twiceAtOnce(const QStringList& command);
    void ddl(const QString& statement);
    QStringList tablesAndIndexes();
    void makeOldLog();

    QString m_engine;
    std::unique_ptr<LogFixture> m_log;
};

// Rows made here are Qt Test's global data: each test function runs once for every engine row, and
// init() fetches the engine of the current one.
void tst_races::initTestCase_data() {
    LogFixture::addEngineRows();
}

// Runs before each test function and data row, so no test sees records or tables that another one
// left.
void tst_races::init() {
    KFZ_FETCH_ENGINE(engine);
    m_engine = engine;
    m_log = std::make_unique<LogFixture>(engine);
}

void tst_races::cleanup() {
    m_log.reset();
}

QList<Run> tst_races::addAtOnce(const QStringList& registrations) {
    QList<QStringList> calls;
    for (const QString& registration : registrations)
        calls << QStringList{QStringLiteral("--database"), m_log->location(), QStringLiteral("vehicles"),
                             QStringLiteral("add"), registration};
    return runAtOnce(QStringLiteral(KFZ_PROGRAM), calls);
}

// Ten registrations, each listed twice in a row, make 20 processes. Of each pair one must exit
// with 0 and the other with 1 and the message that the vehicle is already listed, so exactly 10
// count as added. Any other failure, such as a lock error, fails the test by its exit code or its
// text.
void tst_races::oneRegistrationFromTwoDesks() {
    m_log->createTables();
    QStringList registrations;
    for (int i = 1; i <= 10; ++i)
        registrations << QStringLiteral("R-%1").arg(i) << QStringLiteral("R-%1").arg(i);
    const QList<Run> runs = addAtOnce(registrations);
    int added = 0;
    for (const Run& run : runs) {
        QCOMPARE(run.exit, QProcess::NormalExit);
        if (run.status == 0) {
            ++added;
            continue;
        }
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err.contains(QStringLiteral("ist schon in der Fahrzeugliste")), qPrintable(run.err));
    }
    QCOMPARE(added, 10);
    QStringList stored = m_log->vehicles();
    stored.sort();
    // The expected list still holds each registration twice and has to be reduced to ten. Both
    // lists are sorted as text, R-10 before R-2, because the order in which the desks got their
    // turn is left to chance.
    registrations.removeDuplicates();
    registrations.sort();
    QCOMPARE(stored, registrations);
}

QList<Run> tst_races::twiceAtOnce(const QStringList& command) {
    const QStringList call = QStringList{QStringLiteral("--database"), m_log->location()} + command;
    return runAtOnce(QStringLiteral(KFZ_PROGRAM), {call, call});
}

void tst_races::oneRecordRestoredByTwoDesks() {
    m_log->seed();
    // The record is deleted within a block so that this connection is closed before the two
    // restoring processes start. open() and deleteCurrent() give back an error if there is one,
    // hence the negated checks.
    const qint64 id = m_log->ids().first();
    {
        records::Database db = records::Database::open(m_log->location());
        records::RecordSet set(records::usageTable());
        QVERIFY(!set.open(db));
        QVERIFY(!set.deleteCurrent());
    }
    const QList<Run> runs = twiceAtOnce({QStringLiteral("restore"), QString::number(id)});
    // One exit code of 0 and one of 1 add up to 1. Two successes would give 0 and two refusals 2,
    // so the sum shows that exactly one desk restored the record without saying which.
    QCOMPARE(runs[0].status + runs[1].status, 1);
    const Run& refused = runs[0].status == 1 ? runs[0] : runs[1];
    QVERIFY2(refused.err.contains(QStringLiteral("Der Datensatz ist vorhanden")), qPrintable(refused.err));
    QCOMPARE(m_log->count(), 3);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 2); // deleted, restored once
}

// Both desks import the same 50 trips with --append, and both must succeed: a trip the other desk
// has already stored is no error. The count must still be 50 and not 100, and the one vehicle must
// be listed once.
void tst_races::oneFileImportedByTwoDesks() {
    m_log->createTables();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("fahrten.mdb"));
    MdbWriter writer;
    QList<QVariantList> uses;
    for (int i = 0; i < 50; ++i)
        uses << QVariantList{QStringLiteral("Fahrer %1").arg(i), 45000.25 + i, 45000.5 + i, 12.5, "B-KF 123"};
    writer.addLogTables(uses, {{QStringLiteral("B-KF 123")}});
    QVERIFY(writer.write(file));
    for (const Run& run : twiceAtOnce({QStringLiteral("import"), file, QStringLiteral("--append")}))
        QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(m_log->count(), 50);
    QCOMPARE(m_log->vehicles(), QStringList{QStringLiteral("B-KF 123")});
}

// Desks that save at the same moment each take the chain's head in turn: the entries are numbered one
// after the other and every seal follows from the one before.
void tst_races::desksWritingAtOnceMakeOneChain() {
    m_log->createTables();
    const int desks = 4, rounds = 12;
    const QList<Run> runs = runAtOnce(QStringLiteral(CHAIN_WRITER),
                                      QList<QStringList>(desks, {m_log->location(), QString::number(rounds)}));
    for (const Run& run : runs)
        QVERIFY2(run.exit == QProcess::NormalExit && run.status == 0, qPrintable(run.err));
    // With 4 desks and 12 rounds, rounds / 3 is 4: the log must hold 4 * (12 - 4) = 32 records and
    // the history 4 * (24 + 4) = 112 entries. Keep rounds and these formulas in step with what
    // CHAIN_WRITER does per round, or the counts no longer fit.
    QCOMPARE(m_log->count(), desks * (rounds - rounds / 3));
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), desks * (2 * rounds + rounds / 3));
    const QStringList faults = chainFaults(m_log->check());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void tst_races::firstStartsOnAnEmptyDatabase() {
    // Who makes the tables first is decided anew in each round, so the race is tried three times.
    // The registrations differ from each other, so no desk can be refused for a duplicate, and any
    // exit code but 0 points to the opening itself.
    for (int round = 0; round < 3; ++round) {
        m_log = std::make_unique<LogFixture>(m_engine); // an empty database, no tables
        const QStringList registrations{QStringLiteral("F-1"), QStringLiteral("F-2"), QStringLiteral("F-3"),
                                        QStringLiteral("F-4")};
        for (const Run& run : addAtOnce(registrations)) {
            QCOMPARE(run.exit, QProcess::NormalExit);
            QVERIFY2(run.status == 0, qPrintable(run.err));
        }
        QStringList stored = m_log->vehicles();
        stored.sort();
        QCOMPARE(stored, registrations);
    }
}

void tst_races::duplicateRegistrationsOpenAndAreMerged() {
    m_log->seed();
    const QString key = QStringLiteral("Firmenfahrzeuge_Kennzeichen");
    // The key has to go first, for with it the database would refuse the second D-1. MariaDB wants
    // the table named in DROP INDEX, the other engines take the index name alone.
    ddl(m_engine == QLatin1String("mariadb") ? QStringLiteral("DROP INDEX %1 ON Firmenfahrzeuge").arg(key)
                                             : QStringLiteral("DROP INDEX %1").arg(key));
    for (int i = 0; i < 2; ++i)
        QVERIFY(m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES ('D-1')")));

    // Two equal registrations must not keep the log from opening, although the key cannot be made
    // over them. The check command reports them and exits with 1, and adding D-1 a third time is
    // refused even without the key.
    records::Database db = records::Database::open(m_log->location());
    QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
    const CommandOutcome checked = runCommand(QStringLiteral("check"), db, {});
    QCOMPARE(checked.code, 1);
    QVERIFY2(checked.out.contains(QStringLiteral("„D-1“ steht 2-mal darin")), qPrintable(checked.out));
    const CommandOutcome again =
        runCommand(QStringLiteral("vehicles"), db, {QStringLiteral("add"), QStringLiteral("D-1")});
    QCOMPARE(again.code, 1);

    // Merged by hand, as the README says: the next opening adds the key.
    QVERIFY(
        m_log->exec(QStringLiteral("DELETE FROM Firmenfahrzeuge WHERE id = (SELECT m FROM (SELECT MAX(id) AS m FROM "
                                   "Firmenfahrzeuge WHERE Kennzeichen = 'D-1') AS newest)")));
    db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());
    QCOMPARE(runCommand(QStringLiteral("check"), db, {}).out.contains(QStringLiteral("Fahrzeugliste")), false);
    // Proves that the key is back in the database itself: the insert goes past the program's own
    // check for duplicates and must still fail, with an error the dialect recognises as a
    // duplicate key.
    QSqlQuery twice(db.connection());
    QVERIFY(!twice.exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES ('D-1')")));
    QVERIFY2(db.dialect().isDuplicateKey(twice.lastError()), qPrintable(twice.lastError().text()));
}

// A statement that changes the tables: not prepared, which PostgreSQL cannot do with these.
void tst_races::ddl(const QString& statement) {
    QSqlQuery query(m_log->check().connection());
    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
}

// The tables and indexes the database holds, as the test's own connection reads them.
QStringList tst_races::tablesAndIndexes() {
    const QString sql =
        m_engine == QLatin1String("sqlite") ? QStringLiteral("SELECT type || ' ' || name FROM sqlite_master")
        : m_engine == QLatin1String("postgresql")
            ? QStringLiteral("SELECT 'table ' || table_name FROM information_schema.tables WHERE table_schema = "
                             "current_schema() UNION ALL SELECT 'index ' || indexname FROM pg_indexes WHERE "
                             "schemaname = current_schema()")
            : QStringLiteral("SELECT CONCAT('table ', table_name) FROM information_schema.tables WHERE table_schema = "
                             "DATABASE() UNION ALL SELECT DISTINCT CONCAT('index ', index_name) FROM "
                             "information_schema.statistics WHERE table_schema = DATABASE()");
    QSqlQuery query(m_log->check().connection());
    if (!query.exec(sql))
        qWarning("%s", qPrintable(query.lastError().text()));
    QStringList names;
    while (query.next())
        names << query.value(0).toString().toLower();
    names.sort();
    return names;
}

// A log as an earlier version of the program left it: records, but no history and no indexes.
void tst_races::makeOldLog() {
    m_log->seed();
    QStringList indexes{QStringLiteral("Firmenfahrzeuge_Kennzeichen")};
    for (const records::IndexSpec& index : records::usageIndexes())
        indexes << index.name;
    // The table name goes into the statement for MariaDB only; for the others %2 becomes empty.
    // Firmenfahrzeuge_Kennzeichen thus gives "DROP INDEX IF EXISTS Firmenfahrzeuge_Kennzeichen ON
    // Firmenfahrzeuge" there and the same without the ON part elsewhere. An index whose name does
    // not start with Firmenfahrzeuge is taken to belong to kfz_Nutzung.
    for (const QString& index : indexes) {
        const QString table = index.startsWith(QLatin1String("Firmenfahrzeuge")) ? QStringLiteral(" ON Firmenfahrzeuge")
                                                                                 : QStringLiteral(" ON kfz_Nutzung");
        ddl(QStringLiteral("DROP INDEX IF EXISTS %1%2")
                .arg(index, m_engine == QLatin1String("mariadb") ? table : QString()));
    }
    ddl(QStringLiteral("DROP TABLE kfz_Nutzung_Historie"));
}

// One desk adds what an older log lacks; another that opens it meanwhile waits, within its bound, and
// then opens it as made, without making it again.
void tst_races::desksWaitForTheTablesBeingMade() {
    makeOldLog();
    QProcess maker;
    maker.start(QStringLiteral(FIRST_OPENER), {m_log->location(), QStringLiteral("1"), QStringLiteral("hold")});
    QByteArray steps;
    // The output may arrive in pieces, so it is collected until step 1 has been reported. The loop
    // also ends when the maker does, and the comparison after it then fails instead of waiting
    // forever.
    while (!steps.contains("1/") && maker.state() != QProcess::NotRunning) {
        maker.waitForReadyRead(10000);
        steps += maker.readAllStandardOutput();
    }
    QCOMPARE(maker.state(), QProcess::Running); // holding the lock, half-way through

    // Short bounds make this opening give up while the maker still holds the lock. The refusal
    // must say that another desk is making the tables.
    records::OpenOptions impatient;
    impatient.lockWait = std::chrono::milliseconds(100);
    impatient.schemaWait = std::chrono::milliseconds(200);
    const records::Database refused = records::Database::open(m_log->location(), impatient);
    QVERIFY(!refused.isOpen());
    QVERIFY2(refused.openError()->message.contains(QStringLiteral("legt gerade die Tabellen")),
             qPrintable(refused.openError()->message));

    QProcess waiter;
    waiter.start(QStringLiteral(KFZ_PROGRAM),
                 {QStringLiteral("--database"), m_log->location(), QStringLiteral("vehicles"), QStringLiteral("add"),
                  QStringLiteral("W-1")});
    QVERIFY(waiter.waitForStarted());
    // The waiter is started before the maker's input is closed, which is the maker's sign to go
    // on. In the other order the tables could be finished before the waiter had begun.
    maker.closeWriteChannel();
    QVERIFY(maker.waitForFinished(120000));
    QCOMPARE(maker.exitCode(), 0);
    QVERIFY(waiter.waitForFinished(120000));
    const QString said = QString::fromUtf8(waiter.readAllStandardError());
    QVERIFY2(waiter.exitCode() == 0, qPrintable(said));
    // "eingerichtet" is what the program reports when it adds the tables itself, so the waiter
    // must not say it: it found them made.
    QVERIFY2(!said.contains(QStringLiteral("eingerichtet")), qPrintable(said));
    QVERIFY(m_log->vehicles().contains(QStringLiteral("W-1")));
    QVERIFY(tablesAndIndexes().contains(QStringLiteral("table kfz_nutzung_historie")));
}

void tst_races::killedFirstOpeningLeavesTheLogAsItWas_data() {
    QTest::addColumn<int>("killAt");
    QTest::newRow("after the history table") << 1;
    QTest::newRow("before the last index") << -1;
}

void tst_races::killedFirstOpeningLeavesTheLogAsItWas() {
    QFETCH(int, killAt);
    if (m_engine == QLatin1String("mariadb"))
        QSKIP("MariaDB commits each CREATE at once: there the tables are only made one desk at a time");
    makeOldLog();
    const QStringList before = tablesAndIndexes();
    const QList<qint64> ids = m_log->ids();

    // The helper must have died from a signal, and its output must begin with step 0, which shows
    // that the opening had started to make tables. The same schema and ids afterwards mean that
    // nothing of the half-done work was kept.
    const QList<Run> killed = runAtOnce(QStringLiteral(FIRST_OPENER), {{m_log->location(), QString::number(killAt)}});
    QCOMPARE(killed.first().exit, QProcess::CrashExit);
    QVERIFY2(killed.first().out.startsWith(QStringLiteral("0/")), qPrintable(killed.first().out));
    QCOMPARE(tablesAndIndexes(), before);
    QCOMPARE(m_log->ids(), ids);

    // The command line says what it does meanwhile, and does it once.
    const QList<Run> opened = addAtOnce({QStringLiteral("K-1")});
    QCOMPARE(opened.first().status, 0);
    QVERIFY2(opened.first().err.contains(QStringLiteral("eingerichtet")), qPrintable(opened.first().err));
    QVERIFY(tablesAndIndexes().contains(QStringLiteral("table kfz_nutzung_historie")));
    QVERIFY(tablesAndIndexes().contains(QStringLiteral("index firmenfahrzeuge_kennzeichen")));
    QCOMPARE(m_log->ids(), ids);
    // The log is complete by now, so a second call has nothing to set up and must leave stderr
    // empty.
    const QList<Run> quiet = addAtOnce({QStringLiteral("K-2")});
    QCOMPARE(quiet.first().status, 0);
    QCOMPARE(quiet.first().err, QString());
}

KFZ_CORE_TEST_MAIN(tst_races)
#include "tst_races.moc"

/*
 * Runs vehicles add, vehicles remove and restore against a database server through a proxy that
 * swallows one answer, and expects success without a word on stderr. Each combination of engine,
 * command and kind of loss starts from a newly seeded log. The order matters: prepare the log
 * directly, start the proxy, open the connection through it, arm the cut, then run the command.
 * Afterwards the log is read to see that the change was made.
 */
#include "records/store/RecordSet.h"
#include "support/CommandRun.h"
#include "support/CuttingProxy.h"
#include "support/EngineLog.h"
#include "support/TestMain.h"

#include <QSqlQuery>

// The writing subcommands when the answer to their change or to its commit is lost on the way: they read
// what the log holds and know, and say what they did.
class tst_lostanswers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();
    void writingCommandSettlesLostAnswerByReading_data();
    void writingCommandSettlesLostAnswerByReading();

private:
    EngineLog m_log;
};

// Rows of initTestCase_data() are global in Qt Test: each test row runs once per engine, here 6
// rows on 2 engines, so 12 runs.
void tst_lostanswers::initTestCase_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
    QTest::newRow("mariadb") << QStringLiteral("mariadb");
}

void tst_lostanswers::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::Seeded);
}

void tst_lostanswers::cleanup() {
    m_log.end();
}

void tst_lostanswers::writingCommandSettlesLostAnswerByReading_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("sent"); // in the statement whose answer, or whose commit's, is lost
    QTest::addColumn<bool>("atCommit");
    for (const bool atCommit : {false, true}) {
        const char* where = atCommit ? "answer to the commit lost" : "answer to the change lost";
        QTest::addRow("vehicles add, %s", where)
            << "vehicles" << QStringList{"add", "R-LOST 1"} << QByteArray("R-LOST 1") << atCommit;
        QTest::addRow("vehicles remove, %s", where)
            << "vehicles" << QStringList{"remove", "M-AB 9"} << QByteArray("DELETE FROM Firmenfahrzeuge") << atCommit;
        // The id is unknown until a record has been deleted, so the test itself adds it to the
        // empty list.
        QTest::addRow("restore, %s", where)
            << "restore" << QStringList{} << QByteArray("wiederhergestellt") << atCommit;
    }
}

void tst_lostanswers::writingCommandSettlesLostAnswerByReading() {
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);
    QFETCH(bool, atCommit);
    if (command == QLatin1String("restore")) {
        // Goes around the proxy, so this deletion cannot lose its answer. The id must be read
        // first, while the record is still the current one.
        records::RecordSet set(records::usageTable());
        QVERIFY(!set.open(m_log->check()));
        arguments << QString::number(*set.currentId());
        QVERIFY(!set.deleteCurrent());
    }
    // The port is known only after start(), hence two calls of around(): the first for the server
    // to connect to, the second for the location that leads through the proxy.
    CuttingProxy proxy(CuttingProxy::around(m_log->location(), 0).first);
    QVERIFY(proxy.start());
    records::Database db = records::Database::open(CuttingProxy::around(m_log->location(), proxy.port()).second);
    QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
    QList<QByteArray> cut{sent};
    if (atCommit)
        cut << QByteArray("COMMIT");
    proxy.cutAnswerTo(cut);

    const CommandOutcome outcome = runCommand(command, db, arguments);
    // Without this check a row would also pass if no answer had been lost.
    QVERIFY(proxy.hasCut());
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.err.isEmpty(), qPrintable(outcome.err));
    if (command == QLatin1String("restore")) {
        QCOMPARE(m_log->count(), 3);
        // Exactly one entry in the history shows that the restore was not carried out a second
        // time after the loss.
        QSqlQuery restored(m_log->check().connection());
        QVERIFY(restored.exec(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung_Historie "
                                             "WHERE Aenderung = 'wiederhergestellt'")));
        QVERIFY(restored.next());
        QCOMPARE(restored.value(0).toInt(), 1);
    } else if (arguments.first() == QLatin1String("add")) {
        QCOMPARE(m_log->vehicles(), (QStringList{"B-KF 123", "M-AB 9", "R-LOST 1"}));
    } else {
        QCOMPARE(m_log->vehicles(), QStringList{"B-KF 123"});
    }
}

KFZ_CORE_TEST_MAIN(tst_lostanswers)
#include "tst_lostanswers.moc"

#include "WindowDriver.h"
#include "records/store/RecordSet.h"
#include "support/CommandRun.h"
#include "support/CuttingProxy.h"
#include "support/LogFixture.h"
#include "support/MariaDbServer.h"
#include "support/PgServer.h"
#include "support/RunServers.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"
#include "ui/TextField.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>

using Kind = records::StoreError::Kind;

namespace {
// The PostgreSQL test server trusts every local user, so a password in the location is taken and ignored;
// the MariaDB one has it as the test user's password, already in its addresses. Enough to show it never
// reaches a message.
const QString password = MariaDbServer::password();

QString withPassword(QString uri) {
    return uri.replace(QStringLiteral("postgresql://kfz@"), QStringLiteral("postgresql://kfz:%1@").arg(password));
}

// The test program's own server of one engine, which the tests stop and start.
struct Server {
    std::function<bool()> stop;
    std::function<bool()> start;
    std::function<QString(const QString&)> uri;
};

template <typename Engine> Server serverOf(Engine* server) {
    return {[server] { return server->stop(); }, [server] { return server->start(); },
            [server](const QString& name) { return server->uri(name); }};
}
} // namespace

// A database server that stops and comes back while the program works with it.
class tst_connection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void lostConnectionIsReportedAndReconnected();
    void changeWhoseAnswerIsLostIsSettledByReading_data();
    void changeWhoseAnswerIsLostIsSettledByReading();
    void windowKeepsTypedTextWhileServerIsAway();
    void unknownDatabaseIsNamed();
    void modeWithNothingToWriteEndsWhileServerIsAway();
    void newRecordCommittedBeforeConnectionDropsIsStoredOnce_data();
    void newRecordCommittedBeforeConnectionDropsIsStoredOnce();
    void savedTextsStayWhenConnectionDropsAfterCommit_data();
    void savedTextsStayWhenConnectionDropsAfterCommit();
    void answerLostOnTheWayIsSettledByReading_data();
    void answerLostOnTheWayIsSettledByReading();
    void commitHeldForAbsentStandbyEndsWithinTheLimit();

private:
    static void addDropRows();
    // Right after the window's next commit, before the record is read back, stops the server or, with
    // `cut`, ends the window's connection on a server that stays up, so that a reconnect succeeds at once.
    void dropAfterNextCommit(frm_Kfz_Nutzung& w, bool cut);
    bool endOtherConnections();
    // False where a change is one statement answered with the record as stored (PostgreSQL): nothing is
    // read after its commit that a lost connection could keep from being shown.
    bool readsBackAfterCommit() const { return m_engine != QLatin1String("postgresql"); }

    // Makes the server wait at every commit for a synchronous standby that is not there, or no longer.
    bool nameAbsentStandby(bool named);

    bool m_droppedAfterCommit = false;
    bool m_standbyNamed = false;
    QString m_engine;
    std::optional<Server> m_server;
    std::unique_ptr<LogFixture> m_log;
};

void tst_connection::initTestCase_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
    QTest::newRow("mariadb") << QStringLiteral("mariadb");
}

void tst_connection::initTestCase() {
    // These tests stop the servers, so no other test program may be using them.
    PgServer::keepToOwnServer();
    MariaDbServer::keepToOwnServer();
}

void tst_connection::init() {
    KFZ_FETCH_ENGINE(engine);
    m_engine = engine;
    m_server =
        engine == QLatin1String("mariadb") ? serverOf(MariaDbServer::instance()) : serverOf(PgServer::instance());
    m_log = std::make_unique<LogFixture>(engine);
    m_log->seed();
}

void tst_connection::addDropRows() {
    QTest::addColumn<bool>("cut");
    QTest::newRow("server stopped") << false;
    QTest::newRow("connection cut") << true;
}

void tst_connection::dropAfterNextCommit(frm_Kfz_Nutzung& w, bool cut) {
    m_droppedAfterCommit = false;
    if (!cut)
        m_log = nullptr; // the fixture's own connection would be cut too
    auto armed = std::make_shared<bool>(true);
    w.data_Kfz_Nutzung.Recordset().setAnswersForTests([this, armed, cut](records::WritePoint point) {
        if (point == records::WritePoint::AfterCommit && *armed) {
            *armed = false;
            m_droppedAfterCommit = cut ? endOtherConnections() : m_server->stop();
        }
        return records::ScriptedAnswer::Carry;
    });
}

bool tst_connection::endOtherConnections() {
    if (m_engine == QLatin1String("postgresql")) {
        // The one-argument form, which every supported version has; it only signals, so the sessions'
        // end is waited for.
        const QString others = QStringLiteral(" FROM pg_stat_activity WHERE datname = current_database() "
                                              "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
        if (!m_log->exec(QStringLiteral("SELECT pg_terminate_backend(pid)") + others))
            return false;
        return QTest::qWaitFor(
            [&] {
                QSqlQuery left(m_log->check().connection());
                return left.exec(QStringLiteral("SELECT COUNT(*)") + others) && left.next() &&
                       left.value(0).toLongLong() == 0;
            },
            5000);
    }
    QSqlQuery ids(m_log->check().connection());
    if (!ids.exec(QStringLiteral("SELECT id FROM information_schema.processlist "
                                 "WHERE db = DATABASE() AND id <> CONNECTION_ID()")))
        return false;
    QList<qint64> others;
    while (ids.next())
        others << ids.value(0).toLongLong();
    for (const qint64 id : others) {
        if (!m_log->exec(QStringLiteral("KILL CONNECTION ?"), {id}))
            return false;
    }
    return !others.isEmpty();
}

void tst_connection::cleanup() {
    if (m_standbyNamed)
        nameAbsentStandby(false);
    if (m_server)
        m_server->start(); // a failed test must not leave the server down for the next
    m_server.reset();
    m_log.reset();
}

void tst_connection::lostConnectionIsReportedAndReconnected() {
    records::Database db = records::Database::open(withPassword(m_log->location()));
    QVERIFY(db.isOpen());
    records::RecordSet set(records::usageTable());
    QVERIFY(!set.open(db));
    const qint64 id = *set.currentId();

    m_log = nullptr; // the fixture's own connection would be cut too
    QVERIFY(m_server->stop());
    const auto error = set.write({{0, QStringLiteral("Während der Pause")}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::ConnectionLost);
    QVERIFY2(error->message.contains(QStringLiteral("Verbindung zur Datenbank")), qPrintable(error->message));
    QVERIFY2(!error->message.contains(password), qPrintable(error->message));
    const auto again = set.moveNext();
    QVERIFY(again);
    QVERIFY2(!again->message.contains(password), qPrintable(again->message));

    QVERIFY(m_server->start());
    const auto stored = set.write({{0, QStringLiteral("Nach der Pause")}});
    QVERIFY2(!stored, stored ? qPrintable(stored->message) : "");
    m_log = std::make_unique<LogFixture>(m_engine, LogFixture::Keep);
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Nach der Pause"));
}

void tst_connection::changeWhoseAnswerIsLostIsSettledByReading_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("new record") << "new";
    QTest::newRow("edit") << "edit";
}

// A change sent as one statement is its own commit: when the connection dies without a word from the
// server (its process killed, as in a crash or a lost link), it may have been stored. Once the server is
// back the record is read: it still holds what the window read, so the change is sent once more, and
// the user hears nothing.
void tst_connection::changeWhoseAnswerIsLostIsSettledByReading() {
    QFETCH(QString, change);
    if (m_engine != QLatin1String("postgresql"))
        QSKIP("a change that is one statement of its own: PostgreSQL");
    records::Database db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());
    records::RecordSet set(records::usageTable());
    QVERIFY(!set.open(db));
    const qint64 before = m_log->count();
    QSqlQuery pid(m_log->check().connection());
    QVERIFY(pid.exec(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                    "AND pid <> pg_backend_pid()")));
    QVERIFY(pid.next());
    const qint64 serverProcess = pid.value(0).toLongLong();
    QVERIFY(!pid.next());
    pid.finish();
    m_log = nullptr; // the server ends every session while it recovers
    QCOMPARE(::kill(pid_t(serverProcess), SIGKILL), 0);
    // Back once it has recovered: the record set's connection is the dead one.
    QTRY_VERIFY_WITH_TIMEOUT(records::Database::open(m_server->uri(QStringLiteral("postgres"))).isOpen(), 60000);

    const auto save = [&] {
        if (change == QLatin1String("new")) {
            if (!set.isAdding())
                set.addNew();
            return set.update({{0, QStringLiteral("Einmal gespeichert")}});
        }
        return set.write({{0, QStringLiteral("Einmal gespeichert")}});
    };
    const auto stored = save();
    QVERIFY2(!stored, stored ? qPrintable(stored->message) : "");
    m_log = std::make_unique<LogFixture>(m_engine, LogFixture::Keep);
    QCOMPARE(m_log->count(), change == QLatin1String("new") ? before + 1 : before);
    QCOMPARE(m_log->shown(*set.currentId()).at(0), QStringLiteral("Einmal gespeichert"));
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
}

void tst_connection::windowKeepsTypedTextWhileServerIsAway() {
    ScriptedBoxes boxes;
    WindowDriver driver(withPassword(m_log->location()));
    frm_Kfz_Nutzung& w = *driver.window;
    const qint64 id = *w.data_Kfz_Nutzung.Recordset().currentId();
    driver.click(w.cmd_Edit);
    driver.type(w.txt_Mitarbeiter, QStringLiteral("Getippt"));

    m_log = nullptr;
    QVERIFY(m_server->stop());
    boxes.expect(ui::vbOK);
    boxes.expect(ui::vbOK);
    driver.click(w.cmd_Edit);
    QVERIFY2(boxes.last().prompt.contains(QStringLiteral("Verbindung")), qPrintable(boxes.last().prompt));
    QVERIFY(!boxes.last().prompt.contains(password));
    QVERIFY(w.Edit_Modus);
    QCOMPARE(w.txt_Mitarbeiter->text(), QStringLiteral("Getippt"));

    QVERIFY(m_server->start());
    boxes.expect(ui::vbOK);
    driver.click(w.cmd_Edit);
    QVERIFY(!w.Edit_Modus);
    QVERIFY(boxes.allConsumed());
    QVERIFY(boxes.unexpected().isEmpty());
    m_log = std::make_unique<LogFixture>(m_engine, LogFixture::Keep);
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Getippt"));
    driver.click(w.cmd_ende);
}

void tst_connection::unknownDatabaseIsNamed() {
    const QString uri = m_server->uri(QStringLiteral("gibt_es_nicht"));
    records::Database db = records::Database::open(uri);
    QVERIFY(!db.isOpen());
    QVERIFY2(db.openError()->message.contains(QStringLiteral("gibt_es_nicht")), qPrintable(db.openError()->message));
}

void tst_connection::modeWithNothingToWriteEndsWhileServerIsAway() {
    ScriptedBoxes boxes;
    WindowDriver driver(m_log->location());
    frm_Kfz_Nutzung& w = *driver.window;
    driver.click(w.cmd_Edit);
    m_log = nullptr;
    QVERIFY(m_server->stop());
    boxes.expect(ui::vbCancel); // the question
    boxes.expect(ui::vbOK);     // the report that the log could not be read again
    driver.click(w.cmd_Edit);
    QVERIFY2(boxes.last().prompt.contains(QStringLiteral("Verbindung")), qPrintable(boxes.last().prompt));
    QVERIFY(!w.Edit_Modus);
    QCOMPARE(w.windowTitle(), w.Titel);
    QVERIFY(!w.cmd_ende->isHidden());
    QVERIFY(boxes.unexpected().isEmpty());
    QVERIFY(m_server->start());
    driver.click(w.cmd_ende);
}

void tst_connection::newRecordCommittedBeforeConnectionDropsIsStoredOnce_data() {
    addDropRows();
}

void tst_connection::newRecordCommittedBeforeConnectionDropsIsStoredOnce() {
    QFETCH(bool, cut);
    ScriptedBoxes boxes;
    const qint64 before = m_log->count();
    WindowDriver driver(m_log->location());
    frm_Kfz_Nutzung& w = *driver.window;
    driver.click(w.cmd_neu);
    driver.type(w.txt_Mitarbeiter, QStringLiteral("Nach dem Commit"));
    driver.type(w.txt_Nutzung_Datum_Beginn, QStringLiteral("05.03.2024 08:15"));

    dropAfterNextCommit(w, cut);
    boxes.expect(ui::vbOK); // the question
    if (readsBackAfterCommit())
        boxes.expect(ui::vbOK); // stored, but not shown
    driver.click(w.cmd_neu);
    QVERIFY(m_droppedAfterCommit);
    QCOMPARE(boxes.shown().size(), readsBackAfterCommit() ? 2 : 1);
    if (readsBackAfterCommit()) {
        QCOMPARE(boxes.last().title, QStringLiteral("Datensatz gespeichert"));
        QVERIFY2(boxes.last().prompt.contains(QStringLiteral("wurde gespeichert")), qPrintable(boxes.last().prompt));
        QVERIFY2(!boxes.last().prompt.contains(QStringLiteral("anderen Benutzer")), qPrintable(boxes.last().prompt));
    }
    QVERIFY(!w.Neu_Modus);
    QCOMPARE(w.windowTitle(), w.Titel);
    QVERIFY(!w.cmd_ende->isHidden());
    QCOMPARE(w.txt_Mitarbeiter->text(), QStringLiteral("Nach dem Commit"));
    QCOMPARE(w.txt_Nutzung_Datum_Beginn->text(), QStringLiteral("05.03.2024 08:15"));
    QVERIFY(boxes.unexpected().isEmpty());

    if (!cut)
        QVERIFY(m_server->start());
    m_log = std::make_unique<LogFixture>(m_engine, LogFixture::Keep);
    QCOMPARE(m_log->count(), before + 1);
    const auto id = w.data_Kfz_Nutzung.Recordset().currentId();
    QVERIFY(id);
    QCOMPARE(m_log->shown(*id).at(0), QStringLiteral("Nach dem Commit"));
    driver.click(w.cmd_ende);
}

void tst_connection::savedTextsStayWhenConnectionDropsAfterCommit_data() {
    addDropRows();
}

// A failed read-back shows what was stored; a cut connection is read again at once.
void tst_connection::savedTextsStayWhenConnectionDropsAfterCommit() {
    QFETCH(bool, cut);
    ScriptedBoxes boxes;
    WindowDriver driver(m_log->location());
    frm_Kfz_Nutzung& w = *driver.window;
    const qint64 id = *w.data_Kfz_Nutzung.Recordset().currentId();
    driver.click(w.cmd_Edit);
    driver.type(w.txt_Mitarbeiter, QStringLiteral("Gespeichert"));
    driver.type(w.txt_Nutzung_Datum_Beginn, QStringLiteral("05.03.2024 08:15"));

    dropAfterNextCommit(w, cut);
    boxes.expect(ui::vbOK); // the question
    const bool notReadBack = !cut && readsBackAfterCommit();
    if (notReadBack)
        boxes.expect(ui::vbOK); // the report that the log could not be read again
    driver.click(w.cmd_Edit);
    QVERIFY(m_droppedAfterCommit);
    QCOMPARE(boxes.shown().size(), notReadBack ? 2 : 1);
    QVERIFY(!w.Edit_Modus);
    QCOMPARE(w.txt_Mitarbeiter->text(), QStringLiteral("Gespeichert"));
    QCOMPARE(w.txt_Nutzung_Datum_Beginn->text(), QStringLiteral("05.03.2024 08:15"));

    // The next edit compares with what was stored, so it is no conflict.
    if (!cut)
        QVERIFY(m_server->start());
    driver.click(w.cmd_Edit);
    driver.type(w.txt_Mitarbeiter, QStringLiteral("Danach"));
    driver.type(w.txt_Nutzung_Datum_Beginn, QStringLiteral("06.03.2024 09:30"));
    boxes.expect(ui::vbOK);
    driver.click(w.cmd_Edit);
    QVERIFY2(!boxes.last().prompt.contains(QStringLiteral("anderen Benutzer")), qPrintable(boxes.last().prompt));
    QVERIFY(!w.Edit_Modus);
    QCOMPARE(boxes.shown().size(), notReadBack ? 3 : 2);
    QVERIFY(boxes.unexpected().isEmpty());
    m_log = std::make_unique<LogFixture>(m_engine, LogFixture::Keep);
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Danach"));
    QCOMPARE(m_log->shown(id).at(1), QStringLiteral("06.03.2024 09:30"));
    driver.click(w.cmd_ende);
}

void tst_connection::answerLostOnTheWayIsSettledByReading_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("atCommit");
    for (const char* change : {"new", "edit", "delete"}) {
        QTest::addRow("%s, answer to the change lost", change) << change << false;
        QTest::addRow("%s, answer to the commit lost", change) << change << true;
    }
}

// Through a proxy that passes a statement to the server and cuts the connection before its answer: the
// server did it (a change that is one statement, or a commit) or dropped it with the connection (a
// statement inside a transaction). The window reads the record and knows: the change is stored once, and
// the user is asked nothing more.
void tst_connection::answerLostOnTheWayIsSettledByReading() {
    QFETCH(QString, change);
    QFETCH(bool, atCommit);
    const auto [socket, proxied] = CuttingProxy::around(m_log->location(), 0);
    CuttingProxy proxy(socket);
    QVERIFY(proxy.start());
    ScriptedBoxes boxes;
    const qint64 before = m_log->count();
    WindowDriver driver(CuttingProxy::around(m_log->location(), proxy.port()).second);
    frm_Kfz_Nutzung& w = *driver.window;
    QVERIFY(w.data_Kfz_Nutzung.Recordset().isOpen());
    records::Database direct = records::Database::open(m_log->location());
    if (atCommit && direct.dialect().sendsChangeAsOne())
        QSKIP("a change that is one statement has no commit of its own");

    const QByteArray typed = QStringLiteral("Über den Proxy").toUtf8();
    const QByteArray sent = change == QLatin1String("delete") ? QByteArray("geloescht") : typed;
    QList<QByteArray> cut{sent};
    if (atCommit)
        cut << QByteArray("COMMIT");
    boxes.expect(ui::vbOK); // the question
    if (change == QLatin1String("delete")) {
        proxy.cutAnswerTo(cut);
        driver.click(w.cmd_loeschen);
    } else {
        QAbstractButton* button = change == QLatin1String("new") ? w.cmd_neu : w.cmd_Edit;
        driver.click(button);
        driver.type(w.txt_Mitarbeiter, QString::fromUtf8(typed));
        proxy.cutAnswerTo(cut);
        driver.click(button);
    }
    QVERIFY(proxy.hasCut());
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY(boxes.unexpected().isEmpty());
    QVERIFY(!w.Neu_Modus && !w.Edit_Modus);
    const qint64 expected = before + (change == QLatin1String("new") ? 1 : change == QLatin1String("delete") ? -1 : 0);
    QCOMPARE(m_log->count(), expected);
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 1);
    if (change != QLatin1String("delete"))
        QCOMPARE(w.txt_Mitarbeiter->text(), QString::fromUtf8(typed));
    driver.click(w.cmd_ende);
}

bool tst_connection::nameAbsentStandby(bool named) {
    LogFixture admin(m_engine, LogFixture::Keep);
    const QString set = named ? QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'abwesend'")
                              : QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names");
    m_standbyNamed = named;
    QSqlQuery query(admin.check().connection()); // not prepared: PostgreSQL prepares no ALTER SYSTEM
    return query.exec(set) && query.exec(QStringLiteral("SELECT pg_reload_conf()"));
}

// A server that holds every commit for a standby that is not there: the program stops waiting after its
// answer wait, and says what is known. PostgreSQL keeps such a commit here once its wait is cancelled.
void tst_connection::commitHeldForAbsentStandbyEndsWithinTheLimit() {
    if (m_engine != QLatin1String("postgresql"))
        QSKIP("a synchronous standby named in the server's settings: PostgreSQL");
    const std::chrono::milliseconds limit(1500);
    records::Database db =
        records::Database::open(m_log->location(), {.lockWait = std::chrono::milliseconds(500), .answerWait = limit});
    QVERIFY(db.isOpen());
    records::RecordSet set(records::usageTable());
    QVERIFY(!set.open(db));
    const qint64 id = *set.currentId();
    QVERIFY(nameAbsentStandby(true));
    // The server tells its sessions of a changed setting a moment later.
    const auto named = [&db] {
        QSqlQuery show(db.connection());
        return show.exec(QStringLiteral("SHOW synchronous_standby_names")) && show.next() ? show.value(0).toString()
                                                                                          : QString();
    };
    QTRY_COMPARE(named(), QStringLiteral("abwesend"));
    const QString words = QStringLiteral("auf diesem Server gespeichert, vom Standby noch nicht bestätigt");
    // Commits are held only once the server's checkpointer has taken the setting up too, a moment after
    // the sessions: probed with commits of a desk of its own that waits a fraction of a second.
    records::Database probe = records::Database::open(
        m_log->location(), {.lockWait = std::chrono::milliseconds(100), .answerWait = std::chrono::milliseconds(300)});
    int probes = 0;
    const auto held = [&] {
        const auto outcome =
            runCommand(QStringLiteral("vehicles"), probe, {"add", QStringLiteral("PROBE-%1").arg(++probes)});
        return outcome.err.contains(words);
    };
    QTRY_VERIFY_WITH_TIMEOUT(held(), 20000);

    QElapsedTimer waited;
    waited.start();
    const auto edit = set.write({{0, QStringLiteral("Ohne Standby")}});
    QVERIFY(edit);
    QVERIFY2(waited.elapsed() >= limit.count() && waited.elapsed() < 10 * limit.count(),
             qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(edit->kind, Kind::StoredNotShown);
    QVERIFY2(edit->message.contains(words), qPrintable(edit->message));

    const CommandOutcome added = runCommand(QStringLiteral("vehicles"), db, {"add", "S-TB 1"});
    QCOMPARE(added.code, 0);
    QVERIFY2(added.err.contains(words), qPrintable(added.err));

    QVERIFY(nameAbsentStandby(false));
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Ohne Standby"));
    QVERIFY(m_log->vehicles().contains(QStringLiteral("S-TB 1")));
}

KFZ_GUI_TEST_MAIN(tst_connection)
#include "tst_connection.moc"

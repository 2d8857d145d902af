// A log without the program's indexes (made by another program, or only ever read): the reading commands
// say so once, and `pflegen` adds the indexes, on every engine.
#include "support/EngineLog.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The status stays -1 unless the program ended by itself, so a run that crashed or never finished
// matches neither of the codes 0 and 1 the tests accept.
struct Run {
    int status = -1;
    QString out, err;
};

// Starts the built program as a process of its own, with HOME and the working directory both in
// the test's folder, so that what it looks up or writes relative to either stays out of the user's
// own home.
Run run(const QStringList& arguments, const QString& home) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(home);
    program.start(QStringLiteral(KFZ_PROGRAM), arguments);
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// Only the fixed beginning, up to the bracket, so it can be counted whatever index names follow; a
// test looks for one of the names separately.
const QString note = QStringLiteral("Hinweis: Dem Fahrtenbuch fehlen Indizes (");

} // namespace

class tst_maintain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { LogFixture::addEngineRows(); }
    void init();
    void cleanup() { m_log.end(); }

    void readingCommandsSayTheIndexesAreMissing_data();
    void readingCommandsSayTheIndexesAreMissing();
    void maintainAddsThem();
    void maintainCreatesNoLog();

private:
    // The program's indexes dropped, as a log another program made would lack them.
    void dropIndexes();
    // Puts `--database` and the log's location before the subcommand, so each call works on the
    // engine row of the moment.
    Run program(QStringList arguments) const {
        return run(QStringList{QStringLiteral("--database"), m_log->location()} << arguments, m_home.path());
    }

    QTemporaryDir m_home;
    EngineLog m_log;
    // Kept from init() because the form of DROP INDEX depends on the engine and one test applies
    // to SQLite only.
    QString m_engine;
};

void tst_maintain::init() {
    KFZ_FETCH_ENGINE(engine);
    m_engine = engine;
    m_log.start(engine, EngineLog::Seeded);
}

void tst_maintain::dropIndexes() {
    for (const char* index : {"kfz_Nutzung_kfz", "kfz_Nutzung_Mitarbeiter", "kfz_Nutzung_Beginn"}) {
        const QString name = QString::fromLatin1(index);
        // Not prepared: PostgreSQL prepares no DROP.
        QSqlQuery query(m_log->check().connection());
        // MariaDB names an index within its table and needs the ON part; SQLite and PostgreSQL
        // take the index name alone.
        QVERIFY2(query.exec(m_engine == QLatin1String("mariadb")
                                ? QStringLiteral("DROP INDEX %1 ON kfz_Nutzung").arg(name)
                                : QStringLiteral("DROP INDEX %1").arg(name)),
                 qPrintable(query.lastError().text()));
    }
}

void tst_maintain::readingCommandsSayTheIndexesAreMissing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("noted");
    QTest::newRow("export") << QStringList{"export", "fahrten.csv"} << true;
    QTest::newRow("report") << QStringList{"report", "bericht.pdf"} << true;
    QTest::newRow("check") << QStringList{"check"} << true;
    QTest::newRow("history") << QStringList{"history"} << true;
    QTest::newRow("vehicles list reads no uses") << QStringList{"vehicles", "list"} << false;
}

void tst_maintain::readingCommandsSayTheIndexesAreMissing() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, noted);
    for (QString& argument : arguments) {
        // An argument with a dot is taken for a file name and moved into the test's folder:
        // "fahrten.csv" becomes a path there, "export" stays as it is.
        if (argument.contains(QLatin1Char('.')))
            argument = m_home.filePath(argument);
    }
    QVERIFY(!program(arguments).err.contains(note)); // a log of the program's own
    dropIndexes();
    const Run read = program(arguments);
    QVERIFY2(read.status == 0 || read.status == 1, qPrintable(read.err)); // check: 1 with findings
    // Counted instead of merely searched for, so a command that says it twice, once for each time
    // it opens or reads the log, fails too.
    QCOMPARE(read.err.count(note), noted ? 1 : 0);
    if (noted)
        QVERIFY2(read.err.contains(QStringLiteral("kfz_Nutzung_kfz")) &&
                     read.err.contains(QStringLiteral("„kfz-nutzung pflegen“")),
                 qPrintable(read.err));
}

void tst_maintain::maintainAddsThem() {
    dropIndexes();
    // The indexes are dropped through the test's connection and added by the program's process;
    // the export afterwards is a third party to both and proves that they are really in the log.
    const Run maintained = program({QStringLiteral("pflegen")});
    QCOMPARE(maintained.status, 0);
    QVERIFY2(maintained.out.contains(QStringLiteral("hat alle Indizes")), qPrintable(maintained.out));
    const Run read = program({QStringLiteral("export"), m_home.filePath(QStringLiteral("fahrten.csv"))});
    QCOMPARE(read.status, 0);
    QVERIFY2(!read.err.contains(note), qPrintable(read.err));
    // Once more changes nothing and still succeeds.
    QCOMPARE(program({QStringLiteral("pflegen")}).status, 0);
}

void tst_maintain::maintainCreatesNoLog() {
    if (m_engine != QLatin1String("sqlite"))
        QSKIP("a file of its own");
    const QString missing = m_home.filePath(QStringLiteral("gibt-es-nicht.sqlite"));
    // Calls run() directly, because program() would put the location of the existing log in front.
    const Run maintained = run({QStringLiteral("--database"), missing, QStringLiteral("pflegen")}, m_home.path());
    QCOMPARE(maintained.status, 1);
    QVERIFY2(maintained.err.contains(QStringLiteral("gibt es nicht")), qPrintable(maintained.err));
    QVERIFY(!QFileInfo::exists(missing));
    // SQLite keeps its write-ahead log beside the database under this suffix, so a database opened
    // and removed again could still leave it.
    QVERIFY(!QFileInfo::exists(missing + QStringLiteral("-wal")));
}

KFZ_CORE_TEST_MAIN(tst_maintain)
#include "tst_maintain.moc"

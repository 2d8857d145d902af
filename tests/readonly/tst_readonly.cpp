/*
 * Checks that reading a log never writes to it, by hashing each file of its folder before and
 * after the program has run. Each test builds a log with makeLog(), alters it over a raw SQLite
 * connection where needed, takes a snapshot() and starts the program as a process of its own.
 * Permissions come last in the preparation, because lockDown() may shut the folder to the test as
 * well, and cleanup() has to open it again before it can be removed. A last test holds a writing
 * command to the same rule when the file is not a whole log.
 */
#include "records/store/RecordSet.h"
#include "support/LogFixture.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A status of -1 stands for a process that did not start, did not finish in time or crashed, so it
// cannot be mistaken for an exit code of the program.
struct Outcome {
    int status = -1;
    QString out, err;
};

// Every file of a folder with a hash of its bytes: a reader must leave all of them as they were and add none.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files count too, and files are keyed by name: a -wal, -shm or -journal file left
    // behind appears as an additional entry and makes two snapshots differ even if the log's own
    // bytes are the same.
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        file.open(QIODevice::ReadOnly);
        files.insert(info.fileName(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

// Runs the program as an ordinary user: as root, as "nobody" through setpriv, for CI runs as root.
Outcome runAsUser(const QStringList& arguments) {
    QProcess process;
    // Root is not bound by permission bits, so a run as root would prove nothing about a log that
    // is closed to writing.
    if (geteuid() == 0)
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                  QStringLiteral("--clear-groups"), QStringLiteral(KFZ_PROGRAM)} +
                          arguments);
    else
        process.start(QStringLiteral(KFZ_PROGRAM), arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000))
        return outcome;
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

// Changes the file past the program's own opening, which might add or refuse something. The
// connection and its query live in an inner block because Qt wants both gone before
// removeDatabase(); otherwise it warns that the connection is still in use. Gives false after a
// warning if the file does not open or the statement fails.
bool exec(const QString& path, const QString& sql) {
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        ok = db.open() && query.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

} // namespace

// A log the user may read but not write: every reading command reads it, and no byte of it changes.
class tst_readonly : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readingCommandsReadAndChangeNothing_data();
    void readingCommandsReadAndChangeNothing();
    void walLogWithoutItsFilesIsExplained();
    void oddLogsAreNotChangedByReading_data();
    void oddLogsAreNotChangedByReading();
    void writingCommandChecksTheWholeFileFirst();

private:
    QString logPath() const { return m_folder->filePath(QStringLiteral("fahrten.sqlite")); }
    void makeLog();
    void lockDown(); // the folder and the file: readable by all, writable by none but the owner

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<QTemporaryDir> m_output; // where the user may write the export and the report
};

void tst_readonly::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    m_output = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid() && m_output->isValid());
    // QTemporaryDir makes a folder for its owner alone, but under root the program runs as nobody
    // and must be able to write its export and report here.
    chmod(QFile::encodeName(m_output->path()).constData(), 0777);
}

void tst_readonly::cleanup() {
    // Files cannot be deleted from a folder its owner may not write to, so the rights come back
    // before reset() removes it.
    chmod(QFile::encodeName(m_folder->path()).constData(), 0700);
    m_folder.reset();
    m_output.reset();
}

// Leaves a log with one vehicle, one trip and one change. The trip is inserted by plain SQL with
// 123.5 km; the write through RecordSet then makes it 124, which is the change the history command
// is expected to show.
void tst_readonly::makeLog() {
    {
        records::Database db = records::Database::open(logPath());
        QVERIFY(db.isOpen());
        QSqlQuery query(db.connection());
        QVERIFY(query.exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES ('B-KF 123')")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, "
                                          "kfz) VALUES ('Müller, Hans', '2024-03-05 08:15:00', "
                                          "'2024-03-05 17:40:00', 123.5, 'B-KF 123')")));
        records::RecordSet set(records::usageTable());
        QVERIFY(!set.open(db));
        QVERIFY(!set.write({{records::usage::km, QStringLiteral("124")}}));
    }
    // Closing the last connection lets SQLite move the WAL's content into the database and delete
    // the file. This is why the connection sits in its own block: a -wal file left over would hold
    // part of the log outside the main file.
    QVERIFY(!QFile::exists(logPath() + QStringLiteral("-wal")));
}

void tst_readonly::lockDown() {
    QVERIFY(
        QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // Under root the program runs as nobody, and 0755 is enough to keep it out. Otherwise it runs
    // as the folder's owner, so the owner's write bit must go as well, or SQLite could still put
    // its own files beside the log.
    QVERIFY(chmod(QFile::encodeName(m_folder->path()).constData(), geteuid() == 0 ? 0755 : 0555) == 0);
}

void tst_readonly::readingCommandsReadAndChangeNothing_data() {
    QTest::addColumn<QStringList>("arguments"); // OUT: the user's own folder
    QTest::addColumn<QString>("outPart");
    QTest::newRow("vehicles list") << QStringList{"vehicles", "list"} << "B-KF 123";
    QTest::newRow("history") << QStringList{"history"} << "Kilometer: 123,5 → 124";
    QTest::newRow("export") << QStringList{"export", "OUT/fahrten.csv"} << "1 Fahrt";
    QTest::newRow("report") << QStringList{"report", "OUT/bericht.pdf"} << "1 Fahrt";
    QTest::newRow("check") << QStringList{"check"} << "";
}

void tst_readonly::readingCommandsReadAndChangeNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, outPart);
    // The order matters: changing the journal mode writes to the file and needs the folder open,
    // so it comes before lockDown(), and the snapshot is taken only when all preparation is over.
    makeLog();
    // Out of WAL mode, as its owner may leave it so that readers need no -shm file.
    QVERIFY(exec(logPath(), QStringLiteral("PRAGMA journal_mode = DELETE")));
    lockDown();
    const auto before = snapshot(m_folder->path());

    // "OUT/fahrten.csv" becomes a path in m_output, outside the folder under snapshot, so the
    // export does not count as a change to the log's folder.
    arguments.replaceInStrings(QStringLiteral("OUT"), m_output->path());
    const Outcome outcome = runAsUser(QStringList{QStringLiteral("--database"), logPath()} + arguments);
    QVERIFY2(outcome.status == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains(outPart), qPrintable(outcome.out));
    QVERIFY2(!outcome.err.contains(QStringLiteral("readonly database")), qPrintable(outcome.err));
    QCOMPARE(snapshot(m_folder->path()), before);
}

void tst_readonly::walLogWithoutItsFilesIsExplained() {
    makeLog();
    lockDown();
    const auto before = snapshot(m_folder->path());
    const Outcome outcome =
        runAsUser({QStringLiteral("--database"), logPath(), QStringLiteral("vehicles"), QStringLiteral("list")});
    // Whether SQLite can read a WAL log without its side files in a closed folder is left open,
    // and both outcomes pass. A refusal has to name the WAL mode and the journal mode that helps;
    // in either case nothing in the folder may change.
    if (outcome.status == 0) {
        QVERIFY2(outcome.out.contains(QStringLiteral("B-KF 123")), qPrintable(outcome.out)); // SQLite could read it
    } else {
        QVERIFY2(outcome.err.contains(QStringLiteral("WAL-Modus")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("journal_mode=DELETE")), qPrintable(outcome.err));
    }
    QCOMPARE(snapshot(m_folder->path()), before);
}

void tst_readonly::oddLogsAreNotChangedByReading_data() {
    QTest::addColumn<QString>("change"); // made to a log of ours before it is read
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("part"); // of stdout, or of stderr when refused
    QTest::newRow("without the history") << "DROP TABLE kfz_Nutzung_Historie" << 0 << "B-KF 123";
    QTest::newRow("with a foreign table") << "CREATE TABLE Fremd (x)" << 0 << "B-KF 123";
    QTest::newRow("lacking a column") << "ALTER TABLE kfz_Nutzung DROP COLUMN km" << 1 << "fehlen Spalten";
}

// Both commands must end with the expected status, so even history exits with 0 on a log whose
// history table is gone. The text is looked for only with vehicles: on stdout after a success, on
// stderr after a refusal.
void tst_readonly::oddLogsAreNotChangedByReading() {
    QFETCH(QString, change);
    QFETCH(int, status);
    QFETCH(QString, part);
    makeLog();
    QVERIFY(exec(logPath(), QStringLiteral("PRAGMA journal_mode = DELETE")));
    QVERIFY(exec(logPath(), change));
    const auto before = snapshot(m_folder->path());
    // As the file's owner: only the program itself keeps from writing.
    for (const QStringList& command : {QStringList{"vehicles", "list"}, QStringList{"history"}}) {
        QProcess process;
        process.start(QStringLiteral(KFZ_PROGRAM), QStringList{QStringLiteral("--database"), logPath()} + command);
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), status);
        if (command.first() == QLatin1String("vehicles"))
            QVERIFY2((status == 0 ? out : err).contains(part), qPrintable(out + err));
        QCOMPARE(snapshot(m_folder->path()), before);
    }
}

// The file lacks things an opening for writing could add, the history table and an index, and also
// a column that makes it refuse the log. The refusal must come before any addition, otherwise a
// file that is turned away would already have been changed.
void tst_readonly::writingCommandChecksTheWholeFileFirst() {
    makeLog();
    QVERIFY(exec(logPath(), QStringLiteral("PRAGMA journal_mode = DELETE")));
    QVERIFY(exec(logPath(), QStringLiteral("DROP TABLE kfz_Nutzung_Historie")));
    QVERIFY(exec(logPath(), QStringLiteral("DROP INDEX kfz_Nutzung_kfz")));
    QVERIFY(exec(logPath(), QStringLiteral("ALTER TABLE kfz_Nutzung DROP COLUMN km")));
    const auto before = snapshot(m_folder->path());
    QProcess process;
    process.start(QStringLiteral(KFZ_PROGRAM), {QStringLiteral("--database"), logPath(), QStringLiteral("vehicles"),
                                                QStringLiteral("add"), QStringLiteral("M-AB 9")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("fehlen Spalten")), qPrintable(err));
    // No history table, no index, no journal mode added to a file that is not a whole log of ours.
    QCOMPARE(snapshot(m_folder->path()), before);
}

KFZ_CORE_TEST_MAIN(tst_readonly)
#include "tst_readonly.moc"

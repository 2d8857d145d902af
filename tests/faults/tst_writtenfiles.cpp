/*
 * Runs the programs named by KFZ_PROGRAM and KFZ_MANPAGE as child processes and checks what is
 * left on disk when their output file is a hard target or they are killed midway. A data-driven
 * test builds its target from the row's label, passes it through commandLine() and run(), then
 * compares exit status, message and the state of target and log. FullFileSystem and Desk set up
 * surroundings that last as long as the object: a full disk, and a second connection with
 * unfinished work. The kill tests start QProcess themselves, because they must act while the child
 * is still running.
 */
#include "support/LogFixture.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The code stays -1 unless the process ended by itself, so a crash, a timeout or a program that
// could not be started matches none of the expected statuses 0, 1 and 2.
struct Run {
    int code = -1;
    QByteArray out;
    QString err;
};

// Waits up to two minutes for the end. A failed start makes waitForFinished() return false too, so
// it takes the same way out as a timeout, with output and error text left empty.
Run run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    // Both channels can be read this late because QProcess collects them while it waits, so a
    // child with much to say does not block on a full pipe.
    result.code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// How each writing command is called with `target` as its file; the log is given before the command.
QStringList commandLine(const QString& command, const QString& log, const QString& target) {
    const QStringList database{QStringLiteral("--database"), log};
    if (command == QLatin1String("check"))
        return database + QStringList{QStringLiteral("check"), QStringLiteral("--csv"), target};
    // The man page tool is a program of its own, see program(), and takes nothing but its file, so
    // the log is dropped here.
    if (command == QLatin1String("manpage"))
        return {target};
    return database + QStringList{command, target};
}

QString program(const QString& command) {
    return command == QLatin1String("manpage") ? QStringLiteral(KFZ_MANPAGE) : QStringLiteral(KFZ_PROGRAM);
}

QString suffix(const QString& command) {
    if (command == QLatin1String("report"))
        return QStringLiteral(".pdf");
    if (command == QLatin1String("backup"))
        return QStringLiteral(".sqlite");
    if (command == QLatin1String("manpage"))
        return QStringLiteral(".1");
    return QStringLiteral(".csv");
}

// A command that found nothing to complain about and wrote its file exits 0; check exits 2 when it
// could not write its findings, as when it cannot read the log.
int refusedStatus(const QString& command) {
    return command == QLatin1String("check") ? 2 : 1;
}

const QStringList writingCommands{QStringLiteral("export"), QStringLiteral("check"), QStringLiteral("report"),
                                  QStringLiteral("backup"), QStringLiteral("manpage")};

// Uses lstat, which does not follow links: a link to the right device does not count, nor does a
// regular file that has taken the device's place. Comparing st_rdev also tells the null device
// from the full one.
bool isCharDevice(const QString& path, dev_t device) {
    struct stat found;
    return ::lstat(QFile::encodeName(path).constData(), &found) == 0 && S_ISCHR(found.st_mode) &&
           found.st_rdev == device;
}

// A file that cannot be opened yields "(missing)", which shows up in the output of a failed
// QCOMPARE. Two missing files compare equal, so a test that compares before and after must first
// make sure that the file exists.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// A small file system of its own, filled up to the last byte: what an office's full disk looks like.
class FullFileSystem {
public:
    // Mounting needs privileges that a test run may lack. That is no error here: m_why keeps the
    // reason, taken from errno right after the failed call, and the caller skips its row with it.
    FullFileSystem() {
        if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", 0, "size=256k") != 0) {
            m_why = QStringLiteral("a tmpfs cannot be mounted here (%1); the full device stands in for a full disk")
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    // The mount has to go before the folder beneath it: this body runs first, and m_folder removes
    // its directory afterwards. MNT_DETACH takes the mount out of the tree even if something still
    // uses it.
    ~FullFileSystem() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    const QString& why() const { return m_why; }
    QString filePath(const QString& name) const { return m_folder.filePath(name); }
    // Hidden and system entries are listed too, so a leftover with a leading dot would be noticed.
    // QDir sorts by name, which lets a test compare with a fixed list.
    QStringList entries() const { return QDir(m_folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // Writes into a file of its own until no byte more fits.
    bool fill() {
        // Unbuffered, so that a write reaches the file system at once and its failure is seen by
        // the loop; with a buffer, write() would report success for bytes that find no room later.
        QFile filler(filePath(QStringLiteral("füllung")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        // Whole blocks fill the space quickly, and single bytes then use up what a block of 4096
        // no longer fits into. Both loops end at the first write that stores nothing.
        const QByteArray block(4096, 'x');
        while (filler.write(block) > 0) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) > 0) {
        }
        // The last write must have failed for want of room or with a write error. The filler file
        // stays behind when it is closed, which is what keeps the disk full.
        return filler.error() == QFileDevice::ResourceError || filler.error() == QFileDevice::WriteError;
    }

private:
    QTemporaryDir m_folder;
    bool m_mounted = false;
    QString m_why;
};

// A second desk on the log, in WAL mode: 20 uses committed but not yet written back into the log file, and
// one more in a transaction still open.
class Desk {
public:
    // The connection name "desk" is shared by the whole process, so one Desk at a time can exist.
    // Without automatic checkpoints the commits stay in the write-ahead log, where a command that
    // wrote to the wrong file would destroy them.
    explicit Desk(const QString& log) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("desk"));
        m_db.setDatabaseName(log);
        m_ok = m_db.open() && exec(QStringLiteral("PRAGMA journal_mode=WAL")) &&
               exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        // Outside a transaction SQLite commits after each statement, so these are 20 commits. The
        // first failure ends the loop, and m_error keeps its text for the test's message.
        for (int i = 0; m_ok && i < 20; ++i)
            m_ok = exec(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter, km) VALUES ('Schreibtisch', 1)"));
        // This row is in no commit and is rolled back by close(), so it must not turn up in a
        // later count.
        m_ok = m_ok && exec(QStringLiteral("BEGIN")) &&
               exec(QStringLiteral("INSERT INTO kfz_Nutzung (Mitarbeiter, km) VALUES ('offen', 2)"));
    }
    ~Desk() { close(); }
    bool isReady() const { return m_ok; }
    const QString& error() const { return m_error; }
    // The order matters: the transaction ends, the connection closes, and m_db lets go of its
    // handle before removeDatabase(), which otherwise warns that the connection is still in use. A
    // second call finds m_db invalid and returns, so a test may close early and leave the
    // destructor nothing to do.
    void close() {
        if (!m_db.isValid())
            return;
        exec(QStringLiteral("ROLLBACK"));
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("desk"));
    }

private:
    // The query lives only for this call, so no statement stays active on the connection when
    // close() wants to end it.
    bool exec(const QString& sql) {
        QSqlQuery query(m_db);
        if (query.exec(sql))
            return true;
        m_error = query.lastError().text();
        return false;
    }
    QSqlDatabase m_db;
    bool m_ok = false;
    QString m_error;
};

// The files of TMPDIR `folder` a process has open, as /proc shows them.
QStringList openScratchFiles(qint64 pid, const QString& folder) {
    QStringList open;
    // If the process has ended, the folder does not exist and the list comes back empty.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    // The entries are links, and those to deleted files, pipes or sockets lead to no existing
    // path. QDir leaves such broken links out unless System is asked for.
    for (const QString& entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[4096];
        // readlink() adds no terminating zero, so the name is cut by the returned length. A
        // descriptor closed since the listing gives -1 and an empty name, which the prefix test
        // passes over.
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors.filePath(entry)).constData(), target, sizeof target - 1);
        const QString name = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
        // The slash keeps out neighbours whose names merely begin alike: for "/tmp/ab", the file
        // "/tmp/abc/x" does not match.
        if (name.startsWith(folder + QLatin1Char('/')))
            open << name;
    }
    return open;
}

} // namespace

// What every writing command leaves when the disk is full, the target is a device, a pipe or one of the
// log's own files, and when it is refused or killed: the old file or nothing, never a half file.
class tst_writtenfiles : public QObject {
    Q_OBJECT

private:
    // A log with one plausible use, so that check has nothing to complain about.
    static void seedClean(LogFixture& log) {
        log.createTables();
        log.exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES ('B-KF 123')"));
        log.addUse(QStringLiteral("Müller, Hans"), QStringLiteral("2024-03-05 08:15:00"),
                   QStringLiteral("2024-03-05 17:40:00"), 123.5, QStringLiteral("B-KF 123"));
    }

    // `count` uses with a name of 200 characters each and no kilometres, so that check lists each one.
    static bool seedMany(LogFixture& log, int count) {
        // The recursive query counts from 1 to `count`, so one statement inserts them all. 95
        // random bytes give 190 hex digits; with "Fahrer 1 " before them that makes 199
        // characters, and with "Fahrer 60000 " 203. The bulk keeps a command busy long enough to
        // be killed in the middle.
        log.createTables();
        return log.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                                       "INSERT INTO kfz_Nutzung (Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, kfz) "
                                       "SELECT printf('Fahrer %d ', i) || hex(randomblob(95)), "
                                       "'2024-03-05 08:00:00', '2024-03-05 09:00:00', 'B-KF ' || (i % 50) FROM n"),
                        {count});
    }

private slots:
    // Four rows for each of the five commands. The label in `fixture` decides what fullTargets()
    // builds, so a new label needs a branch there as well.
    void fullTargets_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        const QString full = QStringLiteral("Der Datenträger ist voll.");
        const QString noFile = QStringLiteral("keine gewöhnliche Datei");
        for (const QString& command : writingCommands) {
            // A report and a backup are files of their own: a device is refused, never written or replaced.
            const bool onlyFiles = command == QLatin1String("report") || command == QLatin1String("backup");
            const QByteArray name = command.toUtf8();
            QTest::newRow(name + ", the full device behind a link")
                << command << "/dev/full" << refusedStatus(command) << (onlyFiles ? noFile : full);
            QTest::newRow(name + ", a device node of its own behind a link")
                << command << "node" << refusedStatus(command) << (onlyFiles ? noFile : full);
            // Writing to the null device succeeds, so export, check and manpage exit 0. Their
            // reason is an empty string, which contains() finds in whatever was printed.
            QTest::newRow(name + ", the null device behind a link")
                << command << "null" << (onlyFiles ? 1 : 0) << (onlyFiles ? noFile : QString());
            QTest::newRow(name + ", a full file system") << command << "full" << refusedStatus(command) << full;
        }
    }
    void fullTargets() {
        QFETCH(QString, command);
        QFETCH(QString, fixture);
        QFETCH(int, code);
        QFETCH(QString, reason);
        LogFixture log;
        seedClean(log);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("ziel") + suffix(command));
        const QString node = folder.filePath(QStringLiteral("gerät"));
        // On Linux, character device 1,3 is the null device and 1,7 the full one. The row on the
        // full file system uses neither value.
        const dev_t device = fixture == QLatin1String("null") ? makedev(1, 3) : makedev(1, 7);
        // Mounted only for the row that needs it, and unmounted on each way out of the function,
        // including the early returns inside QVERIFY and QSKIP.
        std::optional<FullFileSystem> disk;
        QString written = target;
        if (fixture == QLatin1String("/dev/full")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
        } else if (fixture == QLatin1String("full")) {
            disk.emplace();
            if (!disk->isMounted())
                QSKIP(qPrintable(disk->why()));
            // The target moves to the small disk; in the other rows `written` stays the link in
            // the temporary folder.
            written = disk->filePath(QStringLiteral("ziel") + suffix(command));
            // The old file has to be there, and closed so that its three bytes have left the
            // buffer, before fill() takes the remaining room.
            QFile old(written);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("alt") == 3);
            old.close();
            QVERIFY(disk->fill());
        } else {
            // The kernel goes by type and number, so this node behaves like the one in /dev, yet
            // it lies in a folder of the test's own, where a command could replace it.
            QVERIFY2(::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, device) == 0, std::strerror(errno));
            QVERIFY(QFile::link(node, target));
        }

        const Run done = run(program(command), commandLine(command, log.location(), written));
        QVERIFY2(done.code == code, qPrintable(QStringLiteral("%1: %2").arg(done.code).arg(done.err)));
        QVERIFY2(done.err.contains(reason), qPrintable(done.err));
        // The message has to quote the name as it was given, so for a link the link itself and not
        // what it points to.
        if (code != 0)
            QVERIFY2(done.err.contains(QStringLiteral("„%1“").arg(written)), qPrintable(done.err));
        if (fixture == QLatin1String("full")) {
            QCOMPARE(contents(written), QByteArray("alt"));
            // The old file and the filler are all there may be: a partial file left beside the
            // target would show up as a third entry.
            QCOMPARE(disk->entries(), (QStringList{QStringLiteral("füllung"), QFileInfo(written).fileName()}));
        } else {
            // Both ends are checked: the device must still be a device with its number, and the
            // target still a link, which it would not be if a finished file had been renamed over
            // it.
            QVERIFY(isCharDevice(fixture == QLatin1String("/dev/full") ? fixture : node, device));
            QVERIFY(QFileInfo(target).isSymLink());
        }
        QCOMPARE(log.count(), 1);
    }

    // A named pipe is written as a shell writes into it; without a reader the command does not wait.
    void pipes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("reader");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        // Only these two commands get a row without a reader. Report and backup, further down,
        // refuse the pipe even though somebody reads from it.
        for (const QString& command : {QStringLiteral("export"), QStringLiteral("check")}) {
            QTest::newRow(qPrintable(command + QStringLiteral(" with a reader"))) << command << true << 0 << QString();
            QTest::newRow(qPrintable(command + QStringLiteral(" without a reader")))
                << command << false << refusedStatus(command) << QStringLiteral("Kein Programm liest aus der Pipe.");
        }
        QTest::newRow("report") << QStringLiteral("report") << true << 1 << QStringLiteral("keine gewöhnliche Datei");
        QTest::newRow("backup") << QStringLiteral("backup") << true << 1 << QStringLiteral("keine gewöhnliche Datei");
    }
    void pipes() {
        QFETCH(QString, command);
        QFETCH(bool, reader);
        QFETCH(int, code);
        QFETCH(QString, said);
        LogFixture log;
        seedClean(log);
        QTemporaryDir folder;
        const QString pipe = folder.filePath(QStringLiteral("rohr"));
        const QString target = folder.filePath(QStringLiteral("ziel") + suffix(command));
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        QVERIFY(QFile::link(pipe, target));
        // Without O_NONBLOCK, opening the read end would wait for a writer, and the command that
        // writes has not been started yet.
        const int readEnd = reader ? ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK) : -1;
        QVERIFY(!reader || readEnd >= 0);

        const Run done = run(program(command), commandLine(command, log.location(), target));
        QByteArray received(65536, 0);
        // The command has already ended, and its output waits in the pipe. That works because the
        // CSV of a log with one use is small; output beyond the pipe's capacity would hold the
        // command up until run() gives up.
        const ssize_t got = reader ? ::read(readEnd, received.data(), received.size()) : 0;
        if (readEnd >= 0)
            ::close(readEnd);
        QVERIFY2(done.code == code, qPrintable(QStringLiteral("%1: %2").arg(done.code).arg(done.err)));
        QVERIFY2(done.err.contains(said), qPrintable(done.err));
        if (code == 0)
            QVERIFY(received.left(got).startsWith("\xEF\xBB\xBFNr.;"));
        struct stat found;
        // The pipe must still be a pipe, so the command wrote into it or refused it, but did not
        // put a file in its place.
        QVERIFY(::lstat(QFile::encodeName(pipe).constData(), &found) == 0 && S_ISFIFO(found.st_mode));
    }

    // Whatever name leads to the log's file, its journal, its write-ahead log or that log's shared memory,
    // nothing is written there, while another desk holds work in them.
    void logFilesAreNoTarget_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("how");
        // The test below takes these labels apart by their beginnings and ends, so their wording
        // is part of its logic.
        const QStringList backupTargets{QStringLiteral("-wal"),
                                        QStringLiteral("-shm"),
                                        QStringLiteral("-journal"),
                                        QStringLiteral("the log"),
                                        QStringLiteral("-wal through a link and .."),
                                        QStringLiteral("link to -wal"),
                                        QStringLiteral("hard link to -wal"),
                                        QStringLiteral("hard link to the log")};
        for (const QString& how : backupTargets)
            QTest::newRow(qPrintable(QStringLiteral("backup, ") + how)) << QStringLiteral("backup") << how;
        for (const QString& command : {QStringLiteral("export"), QStringLiteral("check"), QStringLiteral("report")}) {
            for (const QString& how : {QStringLiteral("link to -wal"), QStringLiteral("link to -shm"),
                                       QStringLiteral("hard link to -wal"), QStringLiteral("hard link to the log")})
                QTest::newRow(qPrintable(command + QStringLiteral(", ") + how)) << command << how;
        }
    }
    void logFilesAreNoTarget() {
        QFETCH(QString, command);
        QFETCH(QString, how);
        LogFixture log;
        log.seed();
        const QString file = log.location();
        Desk desk(file);
        QVERIFY2(desk.isReady(), qPrintable(desk.error()));
        // Proves that the desk's commits are still in the write-ahead log. It also makes the later
        // comparison mean something, since contents() would return the same text twice for a
        // missing file.
        QVERIFY(QFileInfo(file + QStringLiteral("-wal")).size() > 0);

        QTemporaryDir elsewhere;
        const QString name = QStringLiteral("ziel") + suffix(command);
        QString target;
        // Has to come before the branch for a leading "-", which this label would match too.
        if (how.startsWith(QLatin1String("-wal through"))) {
            // ".." after a link goes up from where the link points, not from where it stands.
            const QString deeper = QFileInfo(file).absolutePath() + QStringLiteral("/tiefer");
            QVERIFY(QDir().mkdir(deeper));
            QVERIFY(QFile::link(deeper, elsewhere.filePath(QStringLiteral("hinein"))));
            // With the log at /a/log, "hinein" points to /a/tiefer, so "hinein/../log-wal" is
            // /a/log-wal to the kernel. Shortened as mere text it would be a harmless name in
            // `elsewhere`.
            target = elsewhere.filePath(QStringLiteral("hinein/../%1-wal").arg(QFileInfo(file).fileName()));
        } else if (how.startsWith(QLatin1Char('-'))) {
            target = file + how;
        } else if (how == QLatin1String("the log")) {
            target = file;
        } else {
            // The file is read off the label: "link to -wal" gives the part from the dash, "-wal",
            // which is added to the log's name, while a label ending in "the log" means the log
            // itself.
            const QString companion = how.endsWith(QLatin1String("the log")) ? file : file + how.mid(how.indexOf('-'));
            target = elsewhere.filePath(name);
            // A hard link is a second name for the same file, so comparing paths cannot reveal it.
            // It also needs both names on one file system.
            if (how.startsWith(QLatin1String("hard")))
                QVERIFY2(::link(QFile::encodeName(companion).constData(), QFile::encodeName(target).constData()) == 0,
                         std::strerror(errno));
            else
                QVERIFY(QFile::link(companion, target));
        }
        const QByteArray wal = contents(file + QStringLiteral("-wal"));

        const Run done = run(program(command), commandLine(command, file, target));
        QVERIFY2(done.code == refusedStatus(command),
                 qPrintable(QStringLiteral("%1: %2%3").arg(done.code).arg(done.err, QString::fromUtf8(done.out))));
        QVERIFY2(done.err.contains(QStringLiteral("gehört zum Fahrtenbuch selbst")), qPrintable(done.err));
        QCOMPARE(contents(file + QStringLiteral("-wal")), wal);
        // In WAL mode SQLite keeps no rollback journal, so a file of this name could only come
        // from the command, above all in the row that has it as its target.
        QVERIFY(!QFile::exists(file + QStringLiteral("-journal")));

        // Closed before the checks, so that the open transaction is rolled back. What remains is
        // the 3 seeded uses and the 20 committed ones, without the row "offen".
        desk.close();
        QCOMPARE(LogFixture::integrity(file), QStringList{QStringLiteral("ok")});
        QCOMPARE(log.count(), 3 + 20);
    }

    // A backup killed while it copies leaves its partial copy; the next backup to the same place removes
    // it, and an older copy stays whole until then.
    void killedBackupIsRemovedByTheNext() {
        LogFixture log;
        QVERIFY(seedMany(log, 60000));
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("sicherung.sqlite"));
        const QStringList arguments{QStringLiteral("--database"), log.location(), QStringLiteral("backup"), target};
        // A first backup runs to its end, so that there is an older copy which the killed one
        // could damage.
        QCOMPARE(run(QStringLiteral(KFZ_PROGRAM), arguments).code, 0);

        // Set up after the first backup, so that the signal comes from the second one.
        QFileSystemWatcher watcher({folder.path()});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        QProcess backup;
        backup.start(QStringLiteral(KFZ_PROGRAM), arguments);
        QVERIFY(backup.waitForStarted());
        // Killed as soon as its partial copy has a name.
        QVERIFY(changed.wait(60000));
        ::kill(pid_t(backup.processId()), SIGKILL);
        QVERIFY(backup.waitForFinished());
        // SIGKILL cannot be caught, so the program had no chance to tidy up. More than one file
        // means that the partial copy is there beside the finished one.
        const QStringList left = QDir(folder.path()).entryList(QDir::Files);
        QVERIFY2(left.size() > 1, qPrintable(left.join(QLatin1Char(' '))));
        QCOMPARE(LogFixture::integrity(target), QStringList{QStringLiteral("ok")});

        // Another program's files beside it are not ours to remove.
        for (const QString& other :
             {QStringLiteral("sicherung.sqlite.alt"), QStringLiteral("andere.sqlite.abcdef.partial")})
            QVERIFY(QFile(folder.filePath(other)).open(QIODevice::WriteOnly));
        const Run again = run(QStringLiteral(KFZ_PROGRAM), arguments);
        QVERIFY2(again.code == 0, qPrintable(again.err));
        // The partial copy is gone. The two others show how narrow the match must be: one starts
        // with the target's name but does not end in ".partial", the other ends that way but
        // belongs to another target.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("andere.sqlite.abcdef.partial"), QStringLiteral("sicherung.sqlite"),
                              QStringLiteral("sicherung.sqlite.alt")}));
    }

    // A partial copy another backup is still writing holds a lock: it is left alone.
    void runningBackupKeepsItsCopy() {
        LogFixture log;
        log.seed();
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("sicherung.sqlite"));
        // Two partial copies with their journals, alike but for the six characters in the middle.
        // What tells them apart is the lock that the test takes on the first.
        const QString running = target + QStringLiteral(".Ab12Cd.partial");
        const QString stale = target + QStringLiteral(".Xy34Zw.partial");
        for (const QString& file :
             {running, running + QStringLiteral("-journal"), stale, stale + QStringLiteral("-journal")})
            QVERIFY(QFile(file).open(QIODevice::WriteOnly));
        // A lock taken with flock() belongs to this open descriptor and lasts until it is closed,
        // so `held` must stay open while the first backup runs.
        const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const QStringList arguments{QStringLiteral("--database"), log.location(), QStringLiteral("backup"), target};
        const Run first = run(QStringLiteral(KFZ_PROGRAM), arguments);
        ::close(held);
        QVERIFY2(first.code == 0, qPrintable(first.err));
        // The stale copy and its journal are gone, while the locked one keeps both of its files:
        // the journal must share the fate of its copy.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("sicherung.sqlite"), QStringLiteral("sicherung.sqlite.Ab12Cd.partial"),
                              QStringLiteral("sicherung.sqlite.Ab12Cd.partial-journal")}));
        // With the lock released, the same files count as leftovers, and the next backup removes
        // them.
        QCOMPARE(run(QStringLiteral(KFZ_PROGRAM), arguments).code, 0);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("sicherung.sqlite")});
    }

    // The report's scratch files have no name: a kill leaves nothing in TMPDIR.
    void killedReportLeavesNothing() {
        LogFixture log;
        QVERIFY(seedMany(log, 20000));
        // Separate folders, so that a leftover can be traced: scratch files in one, the report in
        // another, and Qt's runtime files out of the way in the third.
        QTemporaryDir scratch, folder, runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), scratch.path());
        // Without one, Qt makes a runtime folder in TMPDIR.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        QProcess report;
        report.setProcessEnvironment(environment);
        report.start(QStringLiteral(KFZ_PROGRAM),
                     {QStringLiteral("--database"), log.location(), QStringLiteral("report"),
                      folder.filePath(QStringLiteral("bericht.pdf"))});
        QVERIFY(report.waitForStarted());
        // Killed once it has its scratch files open.
        QTRY_VERIFY_WITH_TIMEOUT(openScratchFiles(report.processId(), scratch.path()).size() >= 2 ||
                                     report.state() == QProcess::NotRunning,
                                 60000);
        // The wait above also ends when the report has stopped by itself. Without this check, a
        // report that failed early would look like one that left nothing behind.
        QVERIFY2(report.state() == QProcess::Running,
                 qPrintable(QStringLiteral("the report ended before it could be killed: ") +
                            QString::fromUtf8(report.readAllStandardError())));
        // Listed before the kill, because the process's entries in /proc go away with it.
        const QStringList open = openScratchFiles(report.processId(), scratch.path());
        ::kill(pid_t(report.processId()), SIGKILL);
        QVERIFY(report.waitForFinished());
        // Linux adds " (deleted)" to the link of an open file whose name has been removed. The
        // kernel frees such a file when its last descriptor closes, however the process ends.
        for (const QString& file : open)
            QVERIFY2(file.endsWith(QLatin1String(" (deleted)")), qPrintable(file));
        QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        // No half report may lie at the place asked for either.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

KFZ_CORE_TEST_MAIN(tst_writtenfiles)
#include "tst_writtenfiles.moc"

/*
 * Starts a second process that locks the log, then checks what this process's store and commands
 * do meanwhile. The writer test runs one change per data row under the lock, expects it to succeed
 * and reads the result back. The reader test, for PostgreSQL only, pairs a stronger lock with a
 * short wait and expects a refusal naming the lock, on opening and on export. Both depend on the
 * order: prepare the log, start the holder, read its "held" line, then make the call under test.
 */
#include "MdbWriter.h"
#include "cli/Commands.h"
#include "records/store/RecordSet.h"
#include "support/EngineLog.h"
#include "support/TestMain.h"

#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

using Type = MdbWriter::Type;

bool writeAccessFile(const QString& path) {
    MdbWriter writer;
    // One use and one vehicle with the same plate. The single use is what takes the log from 3 to
    // 4 records in the append check.
    writer.addLogTables({{QStringLiteral("Aus Access"), 45000.25, 45000.5, 12.5, QStringLiteral("HH-X 1")}},
                        {{QStringLiteral("HH-X 1")}});
    return writer.write(path);
}

} // namespace

// Another program holds the log's write lock for a second: every writer waits for it and then succeeds,
// as the five-second wait promises, instead of being refused at once.
class tst_locks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void writerWaitsForTheLock_data();
    void writerWaitsForTheLock();
    void readerOfALockedTableIsToldItIsLocked();

private:
    int runCommand(const QStringList& arguments, QString* err);
    records::MaybeError write(const QString& action);
    void expectWritten(const QString& action);

    EngineLog m_log;
    // Must stay declared after m_log: members are initialised in declaration order, and this
    // reference is bound by a call on it.
    records::Database& m_db = m_log.db();
    QTemporaryDir m_folder;
};

// Global data: Qt Test repeats each test function, with init and cleanup around it, for every
// engine row added here.
void tst_locks::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_locks::init() {
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
}

void tst_locks::cleanup() {
    m_log.end();
}

// The first argument picks the command and the rest go to it. The name must be one cli::find
// knows, since the result is used directly. Both streams are destroyed on return, which flushes
// them, so the caller sees the complete error text.
int tst_locks::runCommand(const QStringList& arguments, QString* err) {
    QString out;
    QTextStream outStream(&out);
    QTextStream errStream(err);
    cli::Context context{arguments.mid(1), m_db, outStream, errStream};
    return cli::find(arguments.first())->run(context);
}

void tst_locks::writerWaitsForTheLock_data() {
    QTest::addColumn<QString>("action");
    for (const char* action : {"vehicles add", "vehicles remove", "import --append", "restore", "window save",
                               "window new record", "window delete"})
        QTest::newRow(action) << QString::fromLatin1(action);
}

records::MaybeError tst_locks::write(const QString& action) {
    const QString file = m_folder.filePath(QStringLiteral("alt.mdb"));
    QString err;
    int status = 0;
    if (action == QLatin1String("vehicles add"))
        status = runCommand({QStringLiteral("vehicles"), QStringLiteral("add"), QStringLiteral("HB-Q 7")}, &err);
    else if (action == QLatin1String("vehicles remove"))
        status = runCommand({QStringLiteral("vehicles"), QStringLiteral("remove"), QStringLiteral("M-AB 9")}, &err);
    else if (action == QLatin1String("import --append"))
        status = runCommand({QStringLiteral("import"), file, QStringLiteral("--append")}, &err);
    else if (action == QLatin1String("restore"))
        status = runCommand({QStringLiteral("restore"), QString::number(m_log->ids().isEmpty() ? 0 : 1)}, &err);
    // A command passes only with status 0 and an empty error stream, so even a warning counts as a
    // failure. Window actions have run nothing yet and fall through with both initial values.
    if (status != 0 || !err.isEmpty())
        return records::StoreError{records::StoreError::Kind::Engine, err};
    if (!action.startsWith(QLatin1String("window")))
        return std::nullopt;

    // The window actions skip the commands and work on a record set opened while the lock is
    // already held. Save and delete act on the record that is current after opening.
    records::RecordSet set(records::usageTable());
    if (auto error = set.open(m_db))
        return error;
    if (action == QLatin1String("window save"))
        return set.write({{0, QStringLiteral("Gewartet")}});
    if (action == QLatin1String("window delete"))
        return set.deleteCurrent();
    set.addNew();
    return set.update({{0, QStringLiteral("Gewartet")}});
}

// A failed QCOMPARE returns only from this helper, not from the calling test, so the call belongs
// at the end of the test.
void tst_locks::expectWritten(const QString& action) {
    QSqlQuery query(m_log->check().connection());
    // Gives -1 when the query fails or has no row, so a broken query cannot pass for the 0
    // expected after "vehicles remove".
    const auto countOf = [&](const QString& sql) {
        return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
    };
    if (action == QLatin1String("vehicles add"))
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM Firmenfahrzeuge WHERE Kennzeichen = 'HB-Q 7'")), 1);
    else if (action == QLatin1String("vehicles remove"))
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM Firmenfahrzeuge WHERE Kennzeichen = 'M-AB 9'")), 0);
    else if (action == QLatin1String("import --append"))
        QCOMPARE(m_log->count(), 4);
    else if (action == QLatin1String("restore"))
        QCOMPARE(m_log->ids().first(), 1);
    else if (action == QLatin1String("window delete"))
        QCOMPARE(m_log->count(), 2);
    else
        QCOMPARE(countOf(QStringLiteral("SELECT COUNT(*) FROM kfz_Nutzung WHERE Mitarbeiter = 'Gewartet'")), 1);
    // Each change made through the window, and a restore, keeps its history entry.
    if (action.startsWith(QLatin1String("window")) || action == QLatin1String("restore"))
        QVERIFY(m_log->count(QStringLiteral("kfz_Nutzung_Historie")) >= 1);
}

void tst_locks::writerWaitsForTheLock() {
    QFETCH(QString, action);
    if (action == QLatin1String("import --append"))
        QVERIFY(writeAccessFile(m_folder.filePath(QStringLiteral("alt.mdb"))));
    // Deletes record 1 first so that there is something to restore; expectWritten then looks for
    // id 1 at the front again. This has to come before the holder starts, as the deletion needs
    // the write lock too.
    if (action == QLatin1String("restore")) {
        records::RecordSet set(records::usageTable());
        QVERIFY(!set.open(m_db));
        QCOMPARE(*set.currentId(), 1);
        QVERIFY(!set.deleteCurrent());
    }

    QProcess holder;
    holder.start(QStringLiteral(LOCK_HOLDER), {m_log->location(), QStringLiteral("1000")});
    // The holder prints only after its lock statements succeeded. If it exits early or stays
    // silent for ten seconds, its error output becomes the failure message.
    QVERIFY2(holder.waitForReadyRead(10000), holder.readAllStandardError().constData());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    // Still holding: the write below starts while the lock is taken.
    QCOMPARE(holder.state(), QProcess::Running);

    const auto error = write(action);
    QVERIFY2(!error, error ? qPrintable(error->message) : "");
    QVERIFY(holder.waitForFinished(10000));
    // The holder returns 1 when it cannot open or lock the log and 2 for a wrong argument count.
    QCOMPARE(holder.exitCode(), 0);
    expectWritten(action);
}

// A session that locks the tables even against readers (as ALTER TABLE does): a reading command gives up
// after its wait and says the log is locked, not that a table lacks columns.
void tst_locks::readerOfALockedTableIsToldItIsLocked() {
    if (!m_log->location().startsWith(QLatin1String("postgres")))
        QSKIP("a PostgreSQL session's lock against readers");
    QProcess holder;
    holder.start(QStringLiteral(LOCK_HOLDER), {m_log->location(), QStringLiteral("3000"), QStringLiteral("all")});
    QVERIFY2(holder.waitForReadyRead(10000), holder.readAllStandardError().constData());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    records::OpenOptions options;
    options.readOnly = true;
    // Far shorter than the holder's 3000 ms, so the attempt gives up while the tables are still
    // locked.
    options.lockWait = std::chrono::milliseconds(200);
    const records::Database reader = records::Database::open(m_log->location(), options);
    QVERIFY(!reader.isOpen());
    QCOMPARE(reader.openError()->kind, records::StoreError::Kind::Locked);
    QVERIFY2(reader.openError()->message.contains(QStringLiteral("gesperrt")), qPrintable(reader.openError()->message));
    QVERIFY2(!reader.openError()->message.contains(QStringLiteral("fehlen Spalten")),
             qPrintable(reader.openError()->message));

    // Opened before the lock was taken, the export itself is refused as locked.
    QVERIFY(holder.waitForFinished(10000));
    // The first holder has to be gone before this open can succeed. The second one then locks the
    // tables behind a connection that already exists, so the refusal has to come from the export's
    // own reading.
    records::Database open = records::Database::open(m_log->location(), options);
    QVERIFY(open.isOpen());
    QProcess again;
    again.start(QStringLiteral(LOCK_HOLDER), {m_log->location(), QStringLiteral("3000"), QStringLiteral("all")});
    QVERIFY(again.waitForReadyRead(10000));
    const QString file = m_folder.filePath(QStringLiteral("fahrten.csv"));
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    cli::Context context{{file}, open, outStream, errStream};
    QCOMPARE(cli::find(QStringLiteral("export"))->run(context), 1);
    // Unlike in runCommand, the stream is still alive here, and without the flush err could lack
    // buffered text.
    errStream.flush();
    QVERIFY2(err.contains(QStringLiteral("gesperrt")), qPrintable(err));
    QVERIFY(again.waitForFinished(10000));
}

// The moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
KFZ_CORE_TEST_MAIN(tst_locks)
#include "tst_locks.moc"

/*
 * Copies a log with records::Backup::copyTo under several conditions and checks both the returned
 * variant, which holds either the number of uses copied or an error, and what is on disk
 * afterwards. The main test runs crash_writer as a separate process that keeps adding records
 * while copies are taken in this one. The others cover refused targets, replacing an earlier copy,
 * and a PostgreSQL log, for which an error carrying a ready command is expected instead of a copy.
 */
#include "records/files/Backup.h"
#include "records/store/Database.h"
#include "support/LogFixture.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

// A copy of a log taken while another program writes into it must be whole and pass the engine's check.
class tst_backup : public QObject {
    Q_OBJECT

private:
    // Gives the error's message, or an empty string for a successful copy, so it can be passed as
    // the failure text whatever the outcome.
    static QString why(const std::variant<records::Backup::Copied, records::StoreError>& copied) {
        const auto* error = std::get_if<records::StoreError>(&copied);
        return error ? error->message : QString();
    }

private slots:
    void copyWhileAnotherProgramWrites() {
        LogFixture log;
        log.seed();
        QProcess writer;
        // In "add" mode the writer stores new records until it is killed, so the number of uses in
        // the log only grows.
        writer.start(QStringLiteral(CRASH_WRITER), {log.location(), QStringLiteral("add")});
        QVERIFY(writer.waitForStarted());
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("sicherung.sqlite"));
        records::Database db = records::Database::open(log.location());
        QVERIFY(db.isOpen());
        qint64 previous = 0;
        for (int round = 0; round < 5; ++round) {
            // Wait for the writer's next announced change, so each copy is taken amid its writes.
            while (!writer.canReadLine())
                QVERIFY2(writer.waitForReadyRead(10000), "the writer stored nothing");
            // Discards every line announced so far, so the next round has to wait for a line read
            // after this copy was begun.
            writer.readAll();
            const auto copied = records::Backup::copyTo(db, target);
            QVERIFY2(std::holds_alternative<records::Backup::Copied>(copied), qPrintable(why(copied)));
            const qint64 uses = std::get<records::Backup::Copied>(copied).uses;
            // All rounds write to the same target, so from the second on a copy replaces the one
            // before, and it must not hold fewer uses.
            QCOMPARE_GE(uses, previous);
            previous = uses;
            QCOMPARE(LogFixture::integrity(target), QStringList{QStringLiteral("ok")});
            records::Database copy = records::Database::open(target);
            // The message is built only if opening failed, since openError() has nothing to
            // dereference otherwise.
            QVERIFY2(copy.isOpen(), copy.isOpen() ? "" : qPrintable(copy.openError()->message));
        }
        writer.kill();
        writer.waitForFinished();
        // The log was seeded with 3 uses, so more than 3 proves that the last copy took in some of
        // the writer's records.
        QCOMPARE_GT(previous, 3);
        // Only the finished copy may be left in the folder, with no temporary or journal file
        // beside it.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("sicherung.sqlite")});
    }

    void refusals_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        // The empty target stands for the log's own path, which is not known until refusals() has
        // created its fixture.
        QTest::newRow("the log itself") << QString() << QStringLiteral("Fahrtenbuch selbst");
        QTest::newRow("missing folder") << QStringLiteral("/nonexistent/kopie.sqlite") << QStringLiteral("Ordner");
        QTest::newRow("a folder") << QStringLiteral("/tmp") << QStringLiteral("Ordner");
    }
    void refusals() {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        LogFixture log;
        log.seed();
        records::Database db = records::Database::open(log.location());
        const auto copied = records::Backup::copyTo(db, target.isEmpty() ? log.location() : target);
        QVERIFY(std::holds_alternative<records::StoreError>(copied));
        QVERIFY2(why(copied).contains(reason), qPrintable(why(copied)));
        // A refused copy must leave the three seeded uses in the log, above all when the target
        // was the log itself.
        QCOMPARE(log.count(), 3);
    }

    void olderCopyIsReplacedOnlyByAGoodOne() {
        LogFixture log;
        log.seed();
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("sicherung.sqlite"));
        records::Database db = records::Database::open(log.location());
        QVERIFY(std::holds_alternative<records::Backup::Copied>(records::Backup::copyTo(db, target)));
        log.addUse(QStringLiteral("Neu"), QStringLiteral("2024-05-01 08:00:00"), QStringLiteral("2024-05-01 09:00:00"),
                   10, QStringLiteral("B-KF 123"));
        // The first copy held the 3 seeded uses; with the one added since, the second must report
        // 4 at the same path.
        const auto copied = records::Backup::copyTo(db, target);
        QVERIFY(std::holds_alternative<records::Backup::Copied>(copied));
        QCOMPARE(std::get<records::Backup::Copied>(copied).uses, 4);
    }

    void serverLogPointsToPgDump() {
        QString why;
        if (!LogFixture::available(QStringLiteral("postgresql"), &why)) {
            KFZ_SKIP_OR_FAIL(qPrintable(why));
        }
        LogFixture log(QStringLiteral("postgresql"));
        log.seed();
        records::Database db = records::Database::open(log.location());
        const auto copied = records::Backup::copyTo(db, QStringLiteral("/tmp/fahrten.dump"));
        QVERIFY(std::holds_alternative<records::StoreError>(copied));
        const QString message = std::get<records::StoreError>(copied).message;
        // The fragment stops after the opening quote of --dbname because the connection that
        // follows depends on the server used for the run.
        QVERIFY2(message.contains(QStringLiteral("pg_dump --format=custom --file='/tmp/fahrten.dump' --dbname='")),
                 qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("pg_restore")));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/fahrten.dump")));
    }
};

KFZ_CORE_TEST_MAIN(tst_backup)
#include "tst_backup.moc"

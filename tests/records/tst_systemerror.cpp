/*
 * Provokes real failures and compares the German text that comes out, first from the reason
 * helpers alone, then from a failed file write, a failed open and a refused insert. The file
 * errors come from the operating system itself, so the rows rely on paths such as /dev/full, which
 * Linux provides. The two log tests build their database file in a temporary folder of their own.
 * Database messages are taken apart at the line break, because the cause stands on a line after
 * the first.
 */
#include "cli/ExportCommand.h"
#include "records/base/SystemError.h"
#include "records/store/Database.h"
#include "records/store/Vehicles.h"
#include "support/TestMain.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

// The system's reasons reach the user in German: errno values, Qt's file errors, SQLite's refusals.
class tst_systemerror : public QObject {
    Q_OBJECT
private slots:
    void fileErrors_data();
    void fileErrors();
    void unusualErrorKeepsTheSystemsWords();
    void writingIntoAMissingFolder();
    void openingWhatIsNoLog();
    void refusedWriteNamesOnlyTheCause();
};

void tst_systemerror::fileErrors_data() {
    QTest::addColumn<QString>("path");
    // The open mode travels as an int, so each row casts it and fileErrors() turns it back into
    // flags.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such file") << "/nonexistent/fahrten.mdb" << int(QIODevice::ReadOnly)
                                  << "Die Datei oder der Ordner existiert nicht.";
    QTest::newRow("a folder") << "/tmp" << int(QIODevice::WriteOnly) << "Der Pfad ist ein Ordner, keine Datei.";
    // /dev/full opens without complaint and refuses the bytes, so this row fails only once
    // something is written; the two rows above fail in open() already.
    QTest::newRow("disk full") << "/dev/full" << int(QIODevice::WriteOnly) << "Der Datenträger ist voll.";
}

void tst_systemerror::fileErrors() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    QFile file(path);
    if (file.open(QIODevice::OpenMode(mode))) {
        file.write(QByteArray(64 * 1024, 'x'));
        // QFile may hold written bytes in its buffer; the flush hands them to the device, so that
        // a refusal shows in error().
        file.flush();
    }
    QVERIFY(file.error() != QFileDevice::NoError);
    QCOMPARE(records::SystemError::fileReason(file), reason);
}

void tst_systemerror::unusualErrorKeepsTheSystemsWords() {
    QCOMPARE(records::SystemError::reason(ENOSPC), QStringLiteral("Der Datenträger ist voll."));
    // An errno without a German sentence of its own. Only the text up to the bracket is compared,
    // since what follows is the system's wording and can differ between machines.
    const QString rare = records::SystemError::reason(EL2HLT);
    QVERIFY2(rare.startsWith(QStringLiteral("Das Betriebssystem meldet Fehler Nr. %1 (").arg(EL2HLT)),
             qPrintable(rare));
}

void tst_systemerror::writingIntoAMissingFolder() {
    const auto error = cli::writeFile(QStringLiteral("/nonexistent/fahrten.csv"), "x");
    QVERIFY(error);
    QCOMPARE(error->kind, records::StoreError::Kind::File);
    QCOMPARE(error->message,
             QStringLiteral("Die Datei „/nonexistent/fahrten.csv“ kann nicht geschrieben werden: Die Datei oder der "
                            "Ordner existiert nicht."));
}

void tst_systemerror::openingWhatIsNoLog() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fahrten.sqlite"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes must be there and must not be a SQLite header: SQLite takes an empty file for a
    // new database and would open it.
    file.write(QByteArray(4096, 'x'));
    file.close();
    const records::Database db = records::Database::open(path);
    QVERIFY(!db.isOpen());
    const QStringList lines = db.openError()->message.split(QLatin1Char('\n'));
    // value(1) gives an empty string when the message has one line, so a missing cause fails the
    // comparison instead of reading out of range.
    QCOMPARE(lines.value(1), QStringLiteral("Die Datei ist keine SQLite-Datenbank."));
    QCOMPARE(lines.size(), 2); // SQLite's English words add nothing to that
}

// A write into a log opened only for reading: the German sentence names the cause, SQLite's English
// ("attempt to write a readonly database") adds nothing.
void tst_systemerror::refusedWriteNamesOnlyTheCause() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fahrten.sqlite"));
    // The first open creates the file, and its temporary connection ends with the statement. A
    // read-only open needs an existing file.
    QVERIFY(records::Database::open(path).isOpen());
    records::OpenOptions reading;
    reading.readOnly = true;
    records::Database db = records::Database::open(path, reading);
    QVERIFY(db.isOpen());
    const auto refused = records::Vehicles::add(db, QStringLiteral("B-KF 1"));
    QVERIFY(refused);
    QVERIFY2(refused->message.endsWith(QStringLiteral("\nDie Datenbank ist schreibgeschützt.")),
             qPrintable(refused->message));
    QVERIFY2(!refused->message.contains(QStringLiteral("readonly")), qPrintable(refused->message));
}

KFZ_CORE_TEST_MAIN(tst_systemerror)
#include "tst_systemerror.moc"

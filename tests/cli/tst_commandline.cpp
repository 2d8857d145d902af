/*
 * Starts the built program in a child process and compares its exit status, output and error text
 * with fixed expectations. init() gives each run of a test a fresh temporary folder, and run()
 * makes that folder both HOME and working folder, so files left behind by a command turn up there.
 * The tables pair arguments with the expected text. A few tests call linked code directly instead:
 * the manual page's date, the filter for driver warnings and the list of commands. The tests
 * expect status 2 for a usage error or a check that could not look, and 1 for other refusals.
 */
#include "app/ManualPage.h"
#include "cli/Commands.h"
#include "cli/DriverWarnings.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// What one call of the program left behind. An object without values keeps status -1, which no
// test expects, so a program that hung or crashed fails the first comparison of the status.
struct Run {
    int status = -1;
    QString out, err;
};

} // namespace

// The program as a shell calls it, without a display: help, usage errors, and that neither opens a log.
class tst_commandline : public QObject {
    Q_OBJECT
private slots:
    void init();

    void programHelpListsCommands();
    void benchmarkOptionWorksUnlisted();
    // Qt Test pairs a slot ending in _data with the test of the same name and runs that test once
    // per row. Renaming one of the two without the other breaks the pair.
    void manualPageDate_data();
    void manualPageDate();
    void manualPageNamesEnginesAndStatuses();
    void commandHelp_data();
    void commandHelp();
    void usageErrors_data();
    void usageErrors();
    void checkOfALogThatCannotBeOpened();
    void refusedCommandsLeaveNoLog_data();
    void refusedCommandsLeaveNoLog();
    void historyCheckCannotLook_data();
    void historyCheckCannotLook();
    void logInAFolderThatCannotBeEntered();
    void driverWarningsAreDropped();
    void everyCommandIsInTheTables();

private:
    // Needs the folder made by init(). Relative file names in the arguments are resolved inside
    // that folder.
    Run run(const QStringList& arguments) const;
    // Only builds the path and creates nothing, so a test may use it to check that no log
    // appeared.
    QString logFile() const { return m_folder->filePath(QStringLiteral("neu.sqlite")); }

    // Replaced before each run. Destroying the old QTemporaryDir deletes its folder with the
    // contents, so no row sees the files of an earlier one.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Qt Test calls this before each test function and, where there is a table, before each of its
// rows.
void tst_commandline::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

// Waits up to 60 seconds for the program to end. A timeout or a crash gives the empty Run with
// status -1, and its output is lost; otherwise both streams are decoded as UTF-8.
Run tst_commandline::run(const QStringList& arguments) const {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"})
        environment.remove(QString::fromLatin1(name));
    // Variables for the display are gone by now, so a call that opened a window without naming a
    // platform would not find the desktop of whoever runs the tests.
    environment.insert(QStringLiteral("HOME"), m_folder->path()); // the default log would be created here
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(m_folder->path());
    program.start(QStringLiteral(KFZ_PROGRAM), arguments);
    if (!program.waitForFinished(60000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// Takes the command names from cli::commands(), so a new command missing from the program's help
// fails here without a change to the test.
void tst_commandline::programHelpListsCommands() {
    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    QVERIFY2(help.out.startsWith(QStringLiteral("Aufruf: kfz-nutzung")), qPrintable(help.out));
    // The line break, two blanks and the blank after the name tie the match to an entry of the
    // list. A mention of "check" within a sentence would not do.
    for (const auto& command : cli::commands())
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1 ").arg(command->name())), qPrintable(command->name()));
    QVERIFY(help.out.contains(QStringLiteral("kfz-nutzung vehicles add \"B-KF 123\"")));
    QVERIFY2(help.out.contains(QStringLiteral("PostgreSQL- oder MariaDB-Server")), qPrintable(help.out));
    QVERIFY2(help.out.contains(QStringLiteral("mariadb://benutzer@server/datenbank")), qPrintable(help.out));
    // The option is accepted, as benchmarkOptionWorksUnlisted() shows, but must stay out of the
    // help text.
    QVERIFY2(!help.out.contains(QStringLiteral("exit-after-first-paint")), qPrintable(help.out));
    QVERIFY(!QFileInfo::exists(m_folder->filePath(QStringLiteral(".local"))));
}

// The start-up benchmarks still end the window after its first frame.
void tst_commandline::benchmarkOptionWorksUnlisted() {
    // run() removes QT_QPA_PLATFORM and the display variables, so the platform has to be named as
    // an argument. "offscreen" lets Qt create the window without a display.
    const Run window = run({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--database"),
                            logFile(), QStringLiteral("--exit-after-first-paint")});
    // Status 0 also proves that the window closed by itself: had it stayed open, run() would have
    // given up after 60 seconds and returned -1.
    QCOMPARE(window.status, 0);
    QVERIFY(QFileInfo::exists(logFile()));
}

// Rows for the text of SOURCE_DATE_EPOCH, in seconds since 1970 in UTC. 1714521599 is 23:59:59 on
// 30 April 2024 and one second more is 1 May, so a conversion in local time would fail one of the
// two in most zones. A line break at the end is accepted; unset, unreadable, negative or
// overflowing values fall back to the release date.
void tst_commandline::manualPageDate_data() {
    QTest::addColumn<QByteArray>("sourceDateEpoch");
    QTest::addColumn<QDate>("date");
    const QDate release(2027, 1, 3);
    QTest::newRow("unset: the release") << QByteArray() << release;
    QTest::newRow("a day in UTC") << QByteArray("1714521599") << QDate(2024, 4, 30);
    QTest::newRow("the next second") << QByteArray("1714521600\n") << QDate(2024, 5, 1);
    QTest::newRow("not a number") << QByteArray("gestern") << release;
    QTest::newRow("before 1970") << QByteArray("-5") << release;
    QTest::newRow("too large") << QByteArray("99999999999999999999") << release;
}

// Checks the date alone first, then that the page carries it in its title line in ISO form, such
// as 2024-04-30.
void tst_commandline::manualPageDate() {
    QFETCH(QByteArray, sourceDateEpoch);
    QFETCH(QDate, date);
    // The leading :: is needed because this test has the same name as the free function and would
    // hide it. The release date passed here must equal the one in the table, or the fallback rows
    // fail.
    QCOMPARE(::manualPageDate(sourceDateEpoch, QDate(2027, 1, 3)), date);
    QVERIFY(manualPage(date).contains(QStringLiteral(".TH KFZ\\-NUTZUNG 1 \"%1\" ").arg(date.toString(Qt::ISODate))));
}

// Reads the page made by the build instead of calling manualPage(), so it also covers the step
// that writes the file.
void tst_commandline::manualPageNamesEnginesAndStatuses() {
    QFile built(QStringLiteral(KFZ_MANUAL_PAGE));
    QVERIFY(built.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(built.readAll());
    // Only the form of the date is checked, four, two and two digits, since the day depends on the
    // build. The four backslashes in the source become two in the pattern, which match the single
    // one before the hyphen in the page.
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("\n\\.TH KFZ\\\\-NUTZUNG 1 \"\\d{4}-\\d\\d-\\d\\d\" "))),
             qPrintable(page.left(300)));
    // The page spells the engines in two ways, with escaped hyphens in one place and plain ones in
    // another, so each needs its own search.
    QVERIFY(page.contains(QStringLiteral("PostgreSQL\\- oder MariaDB\\-Server. Jede")));
    QVERIFY(page.contains(QStringLiteral("PostgreSQL- oder MariaDB-Server (postgresql://")));
    QVERIFY(!page.contains(QStringLiteral("first\\-paint")));
    // Cuts out the section on exit statuses: all that follows its heading, up to the next ".SH ".
    // If the heading is missing, section() returns an empty string and the checks below fail
    // instead of matching text elsewhere in the page.
    const QString statuses =
        page.section(QStringLiteral(".SH RÜCKGABEWERT\n"), 1).section(QStringLiteral(".SH "), 0, 0);
    const QString ofCheck = statuses.section(QStringLiteral("\\fBcheck\\fR antwortet so:\n"), 1);
    QVERIFY2(ofCheck.contains(QStringLiteral(".TP\n1\nEs gibt unplausible Fahrten")), qPrintable(statuses));
    QVERIFY2(ofCheck.contains(QStringLiteral(".TP\n2\nDie Angaben passen nicht zum Befehl, oder das Fahrtenbuch")),
             qPrintable(statuses));
}

// Help must win wherever it stands: before or after --database, after an action such as "add", and
// even beside a value like "gestern" that is no date.
void tst_commandline::commandHelp_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage");
    QTest::newRow("history") << QStringList{"history", "--help"} << "kfz-nutzung history [OPTIONEN] [ID]";
    QTest::newRow("restore, -h") << QStringList{"restore", "-h"} << "kfz-nutzung restore ID";
    QTest::newRow("export, --database before")
        << QStringList{"--database", "neu.sqlite", "export", "--help"} << "kfz-nutzung export [OPTIONEN] DATEI.csv";
    QTest::newRow("report, among bad arguments")
        << QStringList{"report", "--bis", "gestern", "--help"} << "kfz-nutzung report [OPTIONEN] DATEI.pdf";
    QTest::newRow("import, --database after")
        << QStringList{"import", "--help", "--database", "neu.sqlite"} << "kfz-nutzung import [OPTIONEN] DATEI.mdb";
    QTest::newRow("vehicles") << QStringList{"vehicles", "add", "--help"}
                              << "kfz-nutzung vehicles list|add|remove [KENNZEICHEN]";
    QTest::newRow("backup") << QStringList{"backup", "--help"} << "kfz-nutzung backup DATEI";
    QTest::newRow("check") << QStringList{"check", "--help"} << "kfz-nutzung check [OPTIONEN]";
    QTest::newRow("pflegen") << QStringList{"pflegen", "--help"} << "kfz-nutzung pflegen";
}

// The usage line must come first and be followed by an empty line. The check for the log matters
// in the rows that name neu.sqlite: run() works in the temporary folder, so this relative name is
// the same file as logFile().
void tst_commandline::commandHelp() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    const Run help = run(arguments);
    QCOMPARE(help.status, 0);
    QCOMPARE(help.err, QString());
    QVERIFY2(help.out.startsWith(QStringLiteral("Aufruf: %1\n\n").arg(usage)), qPrintable(help.out));
    QVERIFY2(help.out.contains(QStringLiteral("\nOptionen:\n")), qPrintable(help.out));
    QVERIFY2(help.out.contains(QStringLiteral("  --database DATEI|URI  ")), qPrintable(help.out));
    QVERIFY(!QFileInfo::exists(logFile()));
}

// "who" is the prefix of the message: the program with its command, or the bare program where no
// known command was given. It is used again in the last line, which points to the help.
void tst_commandline::usageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("reason");
    QTest::newRow("history: a word") << QStringList{"history", "eins"} << "kfz-nutzung history"
                                     << "„eins“ ist keine Datensatznummer.";
    QTest::newRow("history: two ids") << QStringList{"history", "1", "2"} << "kfz-nutzung history"
                                      << "Es wird höchstens eine Datensatznummer angegeben; „2“ ist zu viel.";
    QTest::newRow("restore: no id") << QStringList{"restore"} << "kfz-nutzung restore"
                                    << "Es fehlt die Nummer des gelöschten Datensatzes.";
    QTest::newRow("export: unknown option") << QStringList{"export", "a.csv", "--fahrer", "X"} << "kfz-nutzung export"
                                            << "Unbekannte Option „--fahrer“.";
    QTest::newRow("report: value missing") << QStringList{"report", "a.pdf", "--von"} << "kfz-nutzung report"
                                           << "Bei --von fehlt der Wert.";
    QTest::newRow("import: a value for a switch")
        << QStringList{"import", "a.mdb", "--append=ja"} << "kfz-nutzung import"
        << "--append nimmt keinen Wert an.";
    QTest::newRow("vehicles: unknown action") << QStringList{"vehicles", "delete", "M-AB 9"} << "kfz-nutzung vehicles"
                                              << "Unbekannter Befehl „delete“ für die Fahrzeugliste.";
    // A plate typed without quotes arrives as two words. The unknown action is still what gets
    // reported, not the extra word.
    QTest::newRow("vehicles: unknown action, three words")
        << QStringList{"vehicles", "delete", "M-AB", "9"} << "kfz-nutzung vehicles"
        << "Unbekannter Befehl „delete“ für die Fahrzeugliste.";
    QTest::newRow("vehicles: list with two words")
        << QStringList{"vehicles", "list", "M-AB", "9"} << "kfz-nutzung vehicles"
        << "Zu list gehört keine weitere Angabe.";
    // "B-KF 123 " has 9 characters and A to Q another 17, which makes the 26 named in the message,
    // six above the limit of 20.
    QTest::newRow("vehicles: 26 characters")
        << QStringList{"vehicles", "add", "B-KF 123 ABCDEFGHIJKLMNOPQ"} << "kfz-nutzung vehicles"
        << "Das Kennzeichen ist mit 26 Zeichen zu lang; erlaubt sind höchstens 20 Zeichen.";
    // The position counts from 1: four characters precede the tab, so it is at 5. The message
    // names the character by its code, as printing the tab itself would show nothing.
    QTest::newRow("vehicles: a tab") << QStringList{"vehicles", "add", "B-KF\t1"} << "kfz-nutzung vehicles"
                                     << "Das Kennzeichen enthält an Stelle 5 ein Steuerzeichen (U+0009), etwa einen "
                                        "Tabulator, Zeilenumbruch oder ein Escape-Zeichen. Bitte geben Sie nur "
                                        "sichtbare Zeichen und Leerzeichen an.";
    QTest::newRow("backup: two files") << QStringList{"backup", "a.sqlite", "b.sqlite"} << "kfz-nutzung backup"
                                       << "Es wird nur eine Datei geschrieben; „b.sqlite“ ist zu viel.";
    QTest::newRow("check: a file without --csv") << QStringList{"check", "befunde.csv"} << "kfz-nutzung check"
                                                 << "„befunde.csv“ gehört nicht zum Aufruf.";
    QTest::newRow("pflegen: an argument") << QStringList{"pflegen", "jetzt"} << "kfz-nutzung pflegen"
                                          << "„jetzt“ passt nicht: pflegen braucht keine Angabe außer --database.";
    QTest::newRow("no such command") << QStringList{"help"} << "kfz-nutzung"
                                     << "Unbekannter Befehl „help“.";
    QTest::newRow("unknown option of the window") << QStringList{"--farbe", "rot"} << "kfz-nutzung"
                                                  << "Unbekannte Option „--farbe“.";
}

// A refusal is exactly three lines on stderr: the reason, the usage and the pointer to the help.
// Nothing goes to stdout, where a script might take it for a result.
void tst_commandline::usageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, who);
    QFETCH(QString, reason);
    arguments.replaceInStrings(QStringLiteral("\\t"), QStringLiteral("\t"));
    // Each row names a log that does not exist yet, so the last check shows that the arguments
    // were refused before a file was created.
    const Run refused = run(QStringList{"--database", logFile()} + arguments);
    QCOMPARE(refused.status, 2);
    QCOMPARE(refused.out, QString());
    const QStringList lines = refused.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], who + QStringLiteral(": ") + reason);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Aufruf: kfz-nutzung")), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Mehr dazu zeigt „%1 --help“.").arg(who));
    QVERIFY(!QFileInfo::exists(logFile()));
}

// check exits 1 for findings, so a log it cannot open is 2, for cron to tell them apart.
void tst_commandline::checkOfALogThatCannotBeOpened() {
    const Run refused = run({QStringLiteral("--database"), m_folder->path(), QStringLiteral("check")});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("Ordner")), qPrintable(refused.err));
    // The same unusable log gives 1 for export, which has no findings to keep apart from a
    // failure.
    QCOMPARE(
        run({QStringLiteral("--database"), m_folder->path(), QStringLiteral("export"), QStringLiteral("a.csv")}).status,
        1);
}

// A command the log refuses on a new file leaves no file behind, nor a journal beside it.
void tst_commandline::refusedCommandsLeaveNoLog_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason"); // a part of the message
    QTest::newRow("restore") << QStringList{"restore", "7"} << "7";
    QTest::newRow("vehicles remove") << QStringList{"vehicles", "remove", "B-KF 1"} << "B-KF 1";
    QTest::newRow("vehicles list") << QStringList{"vehicles", "list"} << "gibt es nicht";
    QTest::newRow("history") << QStringList{"history"} << "gibt es nicht";
    QTest::newRow("export") << QStringList{"export", "a.csv"} << "gibt es nicht";
    QTest::newRow("backup") << QStringList{"backup", "b.sqlite"} << "gibt es nicht";
    QTest::newRow("import of a missing file") << QStringList{"import", "fehlt.mdb"} << "fehlt.mdb";
}

// The listing includes hidden files and must be empty. As the folder is also the working folder,
// this covers a half-made a.csv or b.sqlite as well as the log. Folders are not listed.
void tst_commandline::refusedCommandsLeaveNoLog() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const Run refused = run(QStringList{"--database", logFile()} + arguments);
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.err.contains(reason), qPrintable(refused.err));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// 1 says that the check found something: a log it cannot open is 2.
void tst_commandline::historyCheckCannotLook_data() {
    QTest::addColumn<QByteArray>("content"); // of the log's file; none: no file
    QTest::addColumn<QString>("reason");     // a part of the message
    QTest::newRow("no log") << QByteArray() << "gibt es nicht";
    QTest::newRow("no database") << QByteArray("Fahrtenbuch 2024\n").repeated(300) << "neu.sqlite";
}

void tst_commandline::historyCheckCannotLook() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    if (!content.isEmpty()) {
        // The block ends before the program starts, so the destructor of QFile has written out and
        // closed the file by then.
        QFile file(logFile());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    // Without --pruefen, history on a missing log gives 1, as refusedCommandsLeaveNoLog() expects;
    // with it the status must be 2.
    const Run refused =
        run({QStringLiteral("--database"), logFile(), QStringLiteral("history"), QStringLiteral("--pruefen")});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(reason), qPrintable(refused.err));
    QCOMPARE(refused.out, QString());
}

// A folder on the way that the user may not enter is named as such, not as a missing file. Root may
// enter every folder, so as root the program runs as "nobody".
void tst_commandline::logInAFolderThatCannotBeEntered() {
    // QTemporaryDir makes its folder for the owner alone. Others need to read and enter it, or
    // "nobody" would already fail here and the message would name the wrong folder.
    QVERIFY(QFile::setPermissions(m_folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                        QFileDevice::ExeOther));
    const QString closed = m_folder->filePath(QStringLiteral("geschlossen"));
    QVERIFY(QDir().mkdir(closed));
    // Without the right to execute, a folder cannot be entered, even by its owner. That is enough
    // when the tests run as an ordinary user; "nobody" has no rights here at all.
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QStringList arguments{QStringLiteral("--database"), closed + QStringLiteral("/fahrten.sqlite"),
                                QStringLiteral("history")};
    // run() can only start the program directly, so this test has a process of its own to go
    // through runuser.
    QProcess program;
    if (geteuid() == 0) {
        // "nobody" may not reach a build tree under /root: it runs a copy in the test's open folder.
        const QString copy = m_folder->filePath(QStringLiteral("kfz-nutzung"));
        QVERIFY(QFile::copy(QStringLiteral(KFZ_PROGRAM), copy));
        program.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), copy} +
                          arguments);
    } else
        program.start(QStringLiteral(KFZ_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(30000));
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // runuser passes on the status of the command it ran, so the same value holds for both ways of
    // starting.
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(err.contains(QStringLiteral("Zugriff auf den Ordner „%1“ ist nicht erlaubt.").arg(closed)),
             qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("gibt es nicht")), qPrintable(err));
}

namespace {

// A message handler is a plain function pointer and cannot capture anything, so the texts are
// gathered here. The list is not cleared: one test without rows fills it.
QStringList passedOn;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    passedOn << message;
}

} // namespace

// The SQL drivers' English warnings do not reach a command's stderr; the program's own still do.
void tst_commandline::driverWarningsAreDropped() {
    // keepMessage has to be installed before the filter, since the last warning is expected to get
    // through the filter to it.
    const QtMessageHandler before = qInstallMessageHandler(keepMessage);
    cli::dropDriverWarnings();
    qWarning("QPSQLDriver::rollbackTransaction: Database not open");
    // This text names no driver class, unlike its two neighbours, so a filter that looked only for
    // such names would let it through.
    qWarning("Unable to free statement: no connection to the server");
    qWarning("QMYSQLResult::cleanup: unable to free statement handle");
    qWarning("Das Programm hat etwas zu sagen.");
    // Restored before the comparison, because a failing QCOMPARE leaves the function at once and
    // later messages would still end up in the list.
    qInstallMessageHandler(before);
    QCOMPARE(passedOn, QStringList{QStringLiteral("Das Programm hat etwas zu sagen.")});
}

// A command added later must show up in the tables above, or its help and usage errors go unchecked.
void tst_commandline::everyCommandIsInTheTables() {
    QStringList names;
    for (const auto& command : cli::commands())
        names << command->name();
    // Names and order must both match. The list is kept by hand: whoever extends it should add
    // rows for the new command's help and usage errors too. The extra parentheses keep the macro
    // from splitting the list at its commas.
    QCOMPARE(names, (QStringList{"history", "restore", "export", "report", "import", "vehicles", "check", "backup",
                                 "pflegen"}));
}

KFZ_CORE_TEST_MAIN(tst_commandline)
#include "tst_commandline.moc"

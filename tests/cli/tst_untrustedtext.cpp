/*
 * Follows harmful characters through the two ways they can take: out to the terminal and into the
 * log. The table of terminalTextIsEscaped() checks the escaping functions alone, without a log;
 * the other tests run whole subcommands in this process against a seeded log on each engine and
 * compare exit code, output and error text. The log is started in init() and ended in cleanup()
 * for each data row, so what one row stores is not seen by the next. Input typed by the user is
 * refused, while texts already stored are printed with their control characters spelled out.
 */
#include "cli/Commands.h"
#include "cli/TerminalText.h"
#include "records/store/Vehicles.h"
#include "support/CommandRun.h"
#include "support/EngineLog.h"
#include "support/TestMain.h"

#include <QSqlQuery>

namespace {

const QString esc = QStringLiteral("\x1b");
// U+202E makes a terminal that supports it show the following characters from right to left, so
// "321" would be read as "123".
const QString rtlOverride = QStringLiteral("\u202e");

} // namespace

// Texts typed by a careless or hostile colleague, or stored by another program: what the subcommands
// print of them and what `vehicles add` takes.
class tst_untrustedtext : public QObject {
    Q_OBJECT
private slots:
    void terminalTextIsEscaped_data();
    void terminalTextIsEscaped();

    void initTestCase_data();
    void init();
    void cleanup();
    void vehiclesAdd_data();
    void vehiclesAdd();
    void printedLogTextsAreEscaped();

private:
    CommandOutcome run(const QString& command, const QStringList& arguments);

    EngineLog m_log;
    // A reference into m_log, which therefore has to be declared before it: members are
    // initialised in the order of their declaration.
    records::Database& m_db = m_log.db();
};

// Two expected forms for each text: `line` must fit on one line, `message` may keep its line
// feeds. They differ only in the row that contains a line feed.
void tst_untrustedtext::terminalTextIsEscaped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain, with umlauts") << "Müller, Jürgen „B-KF 123“"
                                         << "Müller, Jürgen „B-KF 123“"
                                         << "Müller, Jürgen „B-KF 123“";
    QTest::newRow("escape sequence") << esc + "[2J" + esc + "]0;x\x07" << "\\u001b[2J\\u001b]0;x\\u0007"
                                     << "\\u001b[2J\\u001b]0;x\\u0007";
    QTest::newRow("bidi override") << "B-KF " + rtlOverride + "321" << "B-KF \\u202e321"
                                   << "B-KF \\u202e321";
    // The line feed survives in the message form alone; carriage return and tab are escaped in
    // both, since a carriage return could let later text overwrite the start of the line.
    QTest::newRow("line feed, carriage return, tab") << "a\nb\rc\td"
                                                     << "a\\u000ab\\u000dc\\u0009d"
                                                     << "a\nb\\u000dc\\u0009d";
    // Needs QStringLiteral, which knows its length: a plain literal converted to QString would end
    // at the NUL and drop the "c" after it.
    QTest::newRow("C1 control, DEL, NUL") << QStringLiteral("a\u009bb\x7f\0c") << "a\\u009bb\\u007f\\u0000c"
                                          << "a\\u009bb\\u007f\\u0000c";
    QTest::newRow("line separator, zero width space") << "a\u2028b\u200bc"
                                                      << "a\\u2028b\\u200bc"
                                                      << "a\\u2028b\\u200bc";
    // Both characters lie above U+FFFF and take two UTF-16 units in a QString. The tag character
    // must come out as one escape with eight digits, not as two surrogates, and the emoji must
    // stay whole.
    QTest::newRow("outside the BMP") << "a" + QString::fromUcs4(U"\U000E0001") + "😀" << "a\\U000e0001😀"
                                     << "a\\U000e0001😀";
}

void tst_untrustedtext::terminalTextIsEscaped() {
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QString, message);
    QCOMPARE(cli::TerminalText::line(text), line);
    QCOMPARE(cli::TerminalText::message(text), message);
}

void tst_untrustedtext::initTestCase_data() {
    LogFixture::addEngineRows();
}

void tst_untrustedtext::init() {
    // The test whose name starts with "terminal" needs no log, so none is started for it.
    // cleanup() still runs afterwards and calls end() without a start.
    if (!QTest::currentTestFunction() || QByteArray(QTest::currentTestFunction()).startsWith("terminal"))
        return;
    KFZ_FETCH_ENGINE(engine);
    QVERIFY(m_log.startConnected(engine, EngineLog::Seeded));
}

void tst_untrustedtext::cleanup() {
    m_log.end();
}

CommandOutcome tst_untrustedtext::run(const QString& command, const QStringList& arguments) {
    return runCommand(command, m_db, arguments);
}

// A row with an empty `stored` expects a refusal. `message` is only searched for as a part of the
// output, so a row may give the whole sentence or just the part that matters to it.
void tst_untrustedtext::vehiclesAdd_data() {
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::addColumn<QString>("message");
    // Blanks, tabs and line feeds at the ends are cut off before the check for control characters;
    // the same tab inside the text, as in a later row, is refused.
    QTest::newRow("blanks and a tab around") << " \t K-ÖL 77  \n"
                                             << "K-ÖL 77"
                                             << "Fahrzeug „K-ÖL 77“ in die Fahrzeugliste aufgenommen.";
    // Exactly at the limit: 2 + 1 + 5 + 1 + 11 = 20 characters. The next row adds an L and is the
    // first length refused.
    QTest::newRow("a special plate of 20") << "CD 0-123 ABCDEFGHIJK"
                                           << "CD 0-123 ABCDEFGHIJK"
                                           << "aufgenommen";
    QTest::newRow("21 characters") << "CD 0-123 ABCDEFGHIJKL"
                                   << ""
                                   << "Das Kennzeichen ist mit 21 Zeichen zu lang; erlaubt sind höchstens 20 Zeichen.";
    QTest::newRow("100,000 characters") << QString(100000, QLatin1Char('X')) << ""
                                        << "Das Kennzeichen ist mit 100000 Zeichen zu lang";
    // Places are counted from 1: "B-KF" takes 1 to 4, so the tab is at 5. In the next row the line
    // feed follows six characters and is at 7.
    QTest::newRow("a tab inside") << "B-KF\t123"
                                  << ""
                                  << "Das Kennzeichen enthält an Stelle 5 ein Steuerzeichen (U+0009)";
    QTest::newRow("a line feed inside") << "B-KF 1\nB-KF 2"
                                        << ""
                                        << "Stelle 7 ein Steuerzeichen (U+000a)";
    QTest::newRow("a bidi override") << "B-KF " + rtlOverride + "321" << ""
                                     << "(U+202e)";
    QTest::newRow("an escape sequence") << esc + "[31mB-KF 123" << ""
                                        << "Stelle 1 ein Steuerzeichen (U+001b)";
}

void tst_untrustedtext::vehiclesAdd() {
    QFETCH(QString, registration);
    QFETCH(QString, stored);
    QFETCH(QString, message);
    // Read before the command runs, so the comparison holds whatever vehicles the seeded log
    // contains.
    const QStringList before = m_log->vehicles();
    const CommandOutcome outcome = run(QStringLiteral("vehicles"), {QStringLiteral("add"), registration});
    if (stored.isEmpty()) {
        QCOMPARE(outcome.code, 2); // refused before the log is opened, as a usage error
        QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
        // Bounds the refusal even for the row with 100,000 characters: it may name the length, but
        // not echo what was typed.
        QVERIFY2(outcome.err.size() < 600, "the refusal repeats the registration");
        QCOMPARE(outcome.out, QString());
        QCOMPARE(m_log->vehicles(), before);
    } else {
        QCOMPARE(outcome.code, 0);
        QVERIFY2(outcome.out.contains(message), qPrintable(outcome.out));
        // The list must have grown by exactly the trimmed registration, at its end; an entry with
        // the blanks still around it would differ.
        QCOMPARE(m_log->vehicles(), before + QStringList{stored});
    }
}

// Texts another program stored in the log reach the terminal escaped, each entry on its own lines.
void tst_untrustedtext::printedLogTextsAreEscaped() {
    // The line feed is followed by text that looks like the head line of another history entry.
    // Printed raw it would pass for a change with the number 99; escaped it stays inside the name.
    const QString name = "Eva" + esc + "]0;gehackt\x07\nNr. 99  neu angelegt" + rtlOverride;
    // Inserted by SQL and not through `vehicles add`, which would refuse the escape character.
    QVERIFY(
        m_log->exec(QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) VALUES (?)"), {"A-" + esc + "[2J 1"}));
    QVERIFY(m_log->exec(QStringLiteral("INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, km, kfz, Aenderung, "
                                       "Zeitpunkt, Benutzer) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                        {7, name, 1.5, QStringLiteral("B-KF\r123"), QStringLiteral("neu"),
                         QStringLiteral("2024-03-05 08:15:00"), "anna" + esc + "[8m"}));

    const CommandOutcome list = run(QStringLiteral("vehicles"), {QStringLiteral("list")});
    QCOMPARE(list.code, 0);
    // Only the first line is compared, as the planted registration is expected ahead of the seeded
    // vehicles.
    QCOMPARE(list.out.section(QLatin1Char('\n'), 0, 0), QStringLiteral("A-\\u001b[2J 1"));

    const CommandOutcome history = run(QStringLiteral("history"), {QStringLiteral("7")});
    QCOMPARE(history.code, 0);
    // The stamp is stored in UTC and shown in the local zone.
    const QString stamp = QDateTime(QDate(2024, 3, 5), QTime(8, 15), Qt::UTC)
                              .toLocalTime()
                              .toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // Compared whole, so an unescaped character or an additional line anywhere fails. The start
    // and end were not stored and appear as dashes, and 1.5 is printed with a decimal comma.
    QCOMPARE(history.out,
             stamp + QStringLiteral("  Nr. 7  neu angelegt  (anna\\u001b[8m)\n"
                                    "    Eva\\u001b]0;gehackt\\u0007\\u000aNr. 99  neu angelegt\\u202e | – bis – "
                                    "| 1,5 km | B-KF\\u000d123\n"));

    // Unlike `add`, `remove` repeats the unknown registration in its answer, so this text has to
    // be escaped as well, although it came from the command line and not from the log.
    const CommandOutcome removed = run(QStringLiteral("vehicles"), {QStringLiteral("remove"), "X" + esc + "[2J"});
    QCOMPARE(removed.code, 1);
    QCOMPARE(removed.err, QStringLiteral("Das Fahrzeug „X\\u001b[2J“ ist nicht in der Fahrzeugliste.\n"));
}

KFZ_CORE_TEST_MAIN(tst_untrustedtext)
#include "tst_untrustedtext.moc"

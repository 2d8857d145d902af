/*
 * Checks the conversion between what a log column holds and what a user reads or types, in both
 * directions and without a database. Each `_data` slot fills a table that Qt Test feeds row by row
 * to the slot of the same name, which calls FieldFormat and compares the outcome. Column types
 * travel through the tables as int and are cast back before the call. Refusals are rows too:
 * unreadable stored text is shown unchanged, while unreadable typed text gives an invalid date, no
 * number, or an error naming the field and the value.
 */
#include "records/store/FieldFormat.h"
#include "support/TestMain.h"

using namespace records;

class tst_fieldformat : public QObject {
    Q_OBJECT
private slots:
    void display_data();
    void display();
    void hidesStoredDate_data();
    void hidesStoredDate();
    void parseDateTime_data();
    void parseDateTime();
    void parseNumber_data();
    void parseNumber();
    void toStored_data();
    void toStored();
};

void tst_fieldformat::display_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    const int date = int(ColumnType::DateTime);
    const int number = int(ColumnType::Number);
    const int text = int(ColumnType::Text);
    // Seconds appear only when they are not zero: 08:15:00 is shown as 08:15, while 17:40:30 in
    // the next row keeps them.
    QTest::newRow("date without seconds")
        << date << QVariant(QStringLiteral("2024-03-05 08:15:00")) << QStringLiteral("05.03.2024 08:15");
    QTest::newRow("date with seconds") << date << QVariant(QStringLiteral("2024-03-05 17:40:30"))
                                       << QStringLiteral("05.03.2024 17:40:30");
    QTest::newRow("date from a server") << date << QVariant(QDateTime(QDate(2024, 12, 31), QTime(23, 59)))
                                        << QStringLiteral("31.12.2024 23:59");
    QTest::newRow("date before 1900") << date << QVariant(QStringLiteral("1850-01-02 00:00:00"))
                                      << QStringLiteral("02.01.1850 00:00");
    // The year keeps its four digits, so 0005 neither shrinks to 5 nor turns into a year of this
    // century.
    QTest::newRow("date in the first century")
        << date << QVariant(QStringLiteral("0005-06-07 08:09:01")) << QStringLiteral("07.06.0005 08:09:01");
    QTest::newRow("last date") << date << QVariant(QStringLiteral("9999-12-31 23:59:00"))
                               << QStringLiteral("31.12.9999 23:59");
    // In Central European time 02:30 does not exist on this day, as the clocks go from 02:00 to
    // 03:00. The stored value is a plain clock time and must come out unmoved; 02:30:15 on
    // 27.10.2024 below lies in the hour that occurs twice.
    QTest::newRow("date stored without seconds")
        << date << QVariant(QStringLiteral("2024-03-31 02:30")) << QStringLiteral("31.03.2024 02:30");
    QTest::newRow("date stored with a T")
        << date << QVariant(QStringLiteral("2024-10-27T02:30:15")) << QStringLiteral("27.10.2024 02:30:15");
    QTest::newRow("date stored with fractions")
        << date << QVariant(QStringLiteral("2024-10-27 02:30:15.250")) << QStringLiteral("27.10.2024 02:30:15");
    QTest::newRow("date stored alone") << date << QVariant(QStringLiteral("2024-03-31"))
                                       << QStringLiteral("31.03.2024 00:00");
    // A value that cannot be read as a date is shown as it is stored, so the user still sees what
    // the column holds. 30 February must not be carried over to 1 March.
    QTest::newRow("no such stored day") << date << QVariant(QStringLiteral("2024-02-30 08:00:00"))
                                        << QStringLiteral("2024-02-30 08:00:00");
    QTest::newRow("stored date with trailing text")
        << date << QVariant(QStringLiteral("2024-03-05 08:15:00 Uhr")) << QStringLiteral("2024-03-05 08:15:00 Uhr");
    QTest::newRow("foreign text in a date column")
        << date << QVariant(QStringLiteral("gestern")) << QStringLiteral("gestern");
    // QString compares a null and an empty string as equal, so this row accepts either.
    QTest::newRow("NULL date") << date << QVariant() << QString();
    QTest::newRow("whole km") << number << QVariant(1234.0) << QStringLiteral("1234");
    QTest::newRow("fractional km") << number << QVariant(1234.5) << QStringLiteral("1234,5");
    // Six significant digits, the default of QString::number, would turn this into 1.23457e+10.
    QTest::newRow("large km, no grouping, no exponent")
        << number << QVariant(12345678901.25) << QStringLiteral("12345678901,25");
    QTest::newRow("negative km") << number << QVariant(-0.75) << QStringLiteral("-0,75");
    QTest::newRow("integer km") << number << QVariant(qlonglong(42)) << QStringLiteral("42");
    QTest::newRow("NULL km") << number << QVariant() << QString();
    QTest::newRow("text") << text << QVariant(QStringLiteral("Weiß, Jürgen 🚗")) << QStringLiteral("Weiß, Jürgen 🚗");
}

void tst_fieldformat::display() {
    QFETCH(int, type);
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    QCOMPARE(FieldFormat::display(ColumnType(type), stored), shown);
}

// The expected answer is true when a date column holds something that would show as nothing
// although it is not NULL. `datesOnly` decides the case of an empty text: where a column can hold
// only dates, the empty text must stand for a date that got lost, otherwise it is simply what was
// stored.
void tst_fieldformat::hidesStoredDate_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("datesOnly");
    QTest::addColumn<bool>("hides");
    const int date = int(ColumnType::DateTime);
    QTest::newRow("a date as text") << date << QVariant(QStringLiteral("2024-03-05 08:15:00")) << true << false;
    QTest::newRow("a typed date") << date << QVariant(QDateTime(QDate(2024, 3, 5), QTime(8, 15))) << true << false;
    QTest::newRow("NULL") << date << QVariant() << true << false;
    // A date-time value without a valid date counts as lost even with `datesOnly` false, because
    // its type already says that a date was meant.
    QTest::newRow("a typed date the driver lost") << date << QVariant(QDateTime()) << false << true;
    QTest::newRow("an empty text from a server") << date << QVariant(QStringLiteral("")) << true << true;
    QTest::newRow("an empty text in a file") << date << QVariant(QStringLiteral("")) << false << false;
    QTest::newRow("a foreign text in a file") << date << QVariant(QStringLiteral("gestern")) << false << false;
    // Only date columns are judged: the same empty text with the same flag hides nothing in a text
    // column.
    QTest::newRow("an empty name") << int(ColumnType::Text) << QVariant(QStringLiteral("")) << true << false;
}

void tst_fieldformat::hidesStoredDate() {
    QFETCH(int, type);
    QFETCH(QVariant, stored);
    QFETCH(bool, datesOnly);
    QFETCH(bool, hides);
    QCOMPARE(FieldFormat::hidesStoredDate(ColumnType(type), stored, datesOnly), hides);
}

void tst_fieldformat::parseDateTime_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("German") << "05.03.2024 08:15"
                            << "2024-03-05 08:15:00";
    QTest::newRow("short day and hour") << "5.3.2024 8:15"
                                        << "2024-03-05 08:15:00";
    QTest::newRow("date only") << "05.03.2024"
                               << "2024-03-05 00:00:00";
    // Two digits mean a year of this century: 24 is read as 2024.
    QTest::newRow("two-digit year") << "05.03.24 08:15"
                                    << "2024-03-05 08:15:00";
    QTest::newRow("with seconds") << "05.03.2024 08:15:42"
                                  << "2024-03-05 08:15:42";
    QTest::newRow("ISO") << "2024-03-05 08:15"
                         << "2024-03-05 08:15:00";
    QTest::newRow("ISO with seconds") << "2024-03-05 08:15:09"
                                      << "2024-03-05 08:15:09";
    QTest::newRow("surrounding blanks") << "  05.03.2024 08:15 "
                                        << "2024-03-05 08:15:00";
    QTest::newRow("leap day") << "29.02.2024"
                              << "2024-02-29 00:00:00";
    // Days, hours and minutes out of range are refused, not carried over: 31.02. does not become 2
    // March, and 24:00 below does not become midnight of the next day.
    QTest::newRow("no such day") << "31.02.2024"
                                 << "";
    QTest::newRow("no leap day") << "29.02.2023"
                                 << "";
    QTest::newRow("no such time") << "24:61"
                                  << "";
    QTest::newRow("hour 24") << "05.03.2024 24:00"
                             << "";
    QTest::newRow("minute 60") << "05.03.2024 08:60"
                               << "";
    QTest::newRow("month 13") << "01.13.2024"
                              << "";
    QTest::newRow("words") << "gestern"
                           << "";
    QTest::newRow("three-digit year") << "05.03.202 08:15"
                                      << "";
}

void tst_fieldformat::parseDateTime() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const QDateTime value = FieldFormat::parseDateTime(text);
    // An invalid date becomes the empty string, so one column covers both outcomes. Valid dates
    // are compared in their stored form, which also checks that storedDateTime always writes the
    // seconds.
    QCOMPARE(value.isValid() ? FieldFormat::storedDateTime(value) : QString(), stored);
}

void tst_fieldformat::parseNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");
    QTest::newRow("whole") << "1234" << true << 1234.0;
    QTest::newRow("decimal comma") << "1234,5" << true << 1234.5;
    // A dot only groups thousands and the comma starts the decimals: 1.234,5 is 1234.5.
    QTest::newRow("grouped") << "1.234,5" << true << 1234.5;
    QTest::newRow("grouped millions") << "1.234.567" << true << 1234567.0;
    QTest::newRow("negative") << "-12,25" << true << -12.25;
    QTest::newRow("zero") << "0" << true << 0.0;
    // In the refused rows 0.0 is a filler that the test does not compare.
    QTest::newRow("two commas") << "12,3,4" << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    // Dropping the dot as a grouping sign would give 15, ten times what was typed. A group needs
    // three digits after its dot, so this and 12.34,5 are refused.
    QTest::newRow("dot as decimal point") << "1.5" << false << 0.0;
    QTest::newRow("misplaced group") << "12.34,5" << false << 0.0;
    QTest::newRow("exponent") << "1e5" << false << 0.0;
    QTest::newRow("unit") << "12 km" << false << 0.0;
    QTest::newRow("lone comma") << "," << false << 0.0;
}

void tst_fieldformat::parseNumber() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    const auto parsed = FieldFormat::parseNumber(text);
    QCOMPARE(parsed.has_value(), valid);
    // QCOMPARE leaves the slot on a mismatch, so a valid row gets here only with a value to
    // dereference.
    if (valid)
        QCOMPARE(*parsed, value);
}

void tst_fieldformat::toStored_data() {
    // Index into the columns of usageTable(): 0 is the name, 1 and 2 are the dates, 3 is the
    // kilometres.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("messagePart"); // empty: accepted
    QTest::newRow("empty name is NULL") << 0 << "" << QVariant() << "";
    QTest::newRow("empty km is NULL") << 3 << "" << QVariant() << "";
    // Blanks belong to a text and are kept, unlike those around a date, which parseDateTime
    // ignores.
    QTest::newRow("name as typed") << 0 << " Weiß " << QVariant(QStringLiteral(" Weiß ")) << "";
    QTest::newRow("km") << 3 << "1.234,5" << QVariant(1234.5) << "";
    QTest::newRow("date") << 1 << "5.3.2024 8:15" << QVariant(QStringLiteral("2024-03-05 08:15:00")) << "";
    QTest::newRow("bad km names field and value")
        << 3 << "abc" << QVariant() << "„abc“ ist im Feld „Kilometer“ keine gültige Zahl";
    QTest::newRow("bad date names field and value")
        << 2 << "31.02.2024" << QVariant() << "„31.02.2024“ ist im Feld „Nutzung bis“ kein gültiges Datum";
}

void tst_fieldformat::toStored() {
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QVariant, stored);
    QFETCH(QString, messagePart);
    const auto result = FieldFormat::toStored(usageTable().columns[column], column, text);
    if (messagePart.isEmpty()) {
        // QVERIFY returns when the other alternative is held, before std::get could throw.
        QVERIFY(std::holds_alternative<QVariant>(result));
        QCOMPARE(std::get<QVariant>(result), stored);
    } else {
        QVERIFY(std::holds_alternative<StoreError>(result));
        const StoreError& error = std::get<StoreError>(result);
        QVERIFY2(error.message.contains(messagePart), qPrintable(error.message));
        // The error carries the index that was passed in, by which a caller can find the field to
        // correct.
        QCOMPARE(error.column, column);
        QCOMPARE(error.kind, StoreError::Kind::Field);
    }
}

KFZ_CORE_TEST_MAIN(tst_fieldformat)
#include "tst_fieldformat.moc"

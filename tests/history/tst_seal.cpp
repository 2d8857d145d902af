/*
 * Checks the functions that turn a record and its history entry into seals. Values become text
 * fields according to their column type, fields become bytes with their length in front, and these
 * are hashed. A record's seal is stored as the last field of its entry, whose own seal also takes
 * in the seal before it. The tests follow that path from the encoding to known answers computed
 * elsewhere, then show that a change at any of the tried places gives another seal. They need no
 * database and share nothing but the constants below.
 */
#include "records/base/Seal.h"
#include "support/TestMain.h"

#include <cmath>
#include <limits>

using records::ColumnType;
using records::Seal::Field;

Q_DECLARE_METATYPE(QList<Field>)
Q_DECLARE_METATYPE(ColumnType)

namespace {

// The values of the known-answer entry, computed apart from the program (Python's hashlib and struct).
const QString start =
    QStringLiteral("00000000000000000000000000000000000000000000000000000000000000") + QStringLiteral("01");
// The id followed by the five fields, the end being NULL. everyFieldCounts_data() addresses these
// values by position, so 3 is the missing end and 4 the kilometres.
const QVariantList record{
    qlonglong(7), QStringLiteral("Jürgen Müller"), QStringLiteral("2024-04-02 08:00:00"), QVariant(),
    12.5,         QStringLiteral("B-KF 1")};
const QString recordSeal = QStringLiteral("93e1cd42cccf5f9bf8e2e0105c099a403291f5cd518324e3c9eaa7b6dd905fe1");
const QString entrySealOf7 = QStringLiteral("634c438dbfed24405efd37ab67ef465525881c65dde772e614553bb69e8888f3");

// Builds a complete entry of eleven values: a leading number, the six of the record, then change,
// time, user and the record's seal. The order is part of what is sealed, so rearranging it would
// no longer give the known answer.
QVariantList entryRow(const QVariantList& values, const QString& after) {
    QVariantList row{qlonglong(3)};
    row << values << QStringLiteral("geaendert") << QStringLiteral("2024-04-02 14:30:05") << QStringLiteral("jdoe")
        << after;
    return row;
}

} // namespace

class tst_seal : public QObject {
    Q_OBJECT

private slots:
    void encoding_data();
    void encoding();
    void textForms_data();
    void textForms();
    void knownAnswers();
    void everyFieldCounts_data();
    void everyFieldCounts();
    void shortSeal_data();
    void shortSeal();
    void startValues();
};

void tst_seal::encoding_data() {
    QTest::addColumn<QList<Field>>("fields");
    QTest::addColumn<QByteArray>("hex");
    // NULL and an empty text both have no bytes, so the length has to tell them apart: ffffffff
    // for NULL, zero for the empty text.
    QTest::newRow("NULL") << QList<Field>{std::nullopt} << QByteArray("ffffffff");
    QTest::newRow("empty, not NULL") << QList<Field>{QString()} << QByteArray("00000000");
    // Six characters but seven bytes, because ü is c3bc in UTF-8; the length in front is therefore
    // 7.
    QTest::newRow("umlauts counted in bytes")
        << QList<Field>{QStringLiteral("Müller")} << QByteArray("000000074dc3bc6c6c6572");
    QTest::newRow("a date as stored") << QList<Field>{QStringLiteral("2024-04-02 14:30:05")}
                                      << QByteArray("00000013") + QByteArray("2024-04-02 14:30:05").toHex();
    // The lengths keep neighbouring fields apart: 2 and the bytes of "42", then NULL, then an
    // empty text.
    QTest::newRow("fields one after the other") << QList<Field>{QStringLiteral("42"), std::nullopt, QStringLiteral("")}
                                                << QByteArray("000000023432ffffffff00000000");
    QTest::newRow("no fields") << QList<Field>{} << QByteArray();
    // 70000 times two bytes are 140000, which is 000222e0 in hex, highest byte first.
    QTest::newRow("a long text's length in four bytes")
        << QList<Field>{QString(70000, QChar(0x00e4))} << QByteArray("000222e0") + QByteArray("c3a4").repeated(70000);
}

void tst_seal::encoding() {
    QFETCH(QList<Field>, fields);
    QFETCH(QByteArray, hex);
    QCOMPARE(records::Seal::encode(fields).toHex(), hex);
}

void tst_seal::textForms_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<ColumnType>("type");
    QTest::addColumn<Field>("text");
    QTest::newRow("NULL number") << QVariant() << ColumnType::Number << Field();
    QTest::newRow("NULL text") << QVariant(QMetaType::fromType<QString>()) << ColumnType::Text << Field();
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << ColumnType::Text << Field(QString());
    // A number is written as the 16 hex digits of its IEEE 754 double, so no decimal rounding can
    // change the seal.
    QTest::newRow("12.5") << QVariant(12.5) << ColumnType::Number << Field(QStringLiteral("4029000000000000"));
    QTest::newRow("0.1, no decimal rounding")
        << QVariant(0.1) << ColumnType::Number << Field(QStringLiteral("3fb999999999999a"));
    QTest::newRow("-0.0 apart from 0.0") << QVariant(-0.0) << ColumnType::Number
                                         << Field(QStringLiteral("8000000000000000"));
    QTest::newRow("0.0") << QVariant(0.0) << ColumnType::Number << Field(QStringLiteral("0000000000000000"));
    QTest::newRow("1e300") << QVariant(1e300) << ColumnType::Number << Field(QStringLiteral("7e37e43c8800759c"));
    // The integer is converted to a double first, so 3 gives the same text whether it is read as
    // an integer or as a real.
    QTest::newRow("an integer in a number column")
        << QVariant(qlonglong(3)) << ColumnType::Number << Field(QStringLiteral("4008000000000000"));
    QTest::newRow("a text in a number column as it stands")
        << QVariant(QStringLiteral("12,5 km")) << ColumnType::Number << Field(QStringLiteral("12,5 km"));
    QTest::newRow("an id in decimal") << QVariant(qlonglong(-1)) << ColumnType::Text << Field(QStringLiteral("-1"));
    QTest::newRow("a date as read") << QVariant(QStringLiteral("2024-02-29 23:59:59")) << ColumnType::DateTime
                                    << Field(QStringLiteral("2024-02-29 23:59:59"));
}

void tst_seal::textForms() {
    QFETCH(QVariant, value);
    QFETCH(ColumnType, type);
    QFETCH(Field, text);
    QCOMPARE(records::Seal::field(value, type), text);
    // The check puts numbers and ids into the encoding as it reads them from the engine: the same bytes.
    records::Seal::Encoder encoder;
    // This case has to come first: an integer in a number column must go in as a double,
    // 4008000000000000, and not as the decimal "3" that the next branch would produce.
    if (type == ColumnType::Number && (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::LongLong))
        encoder.addNumber(value.toDouble());
    else if (value.typeId() == QMetaType::LongLong)
        encoder.addInteger(value.toLongLong());
    else
        encoder.add(text);
    QCOMPARE(encoder.bytes(), records::Seal::encode({text}));
}

void tst_seal::knownAnswers() {
    // Two steps: the record's seal is computed first and then placed in the entry, so a wrong
    // record seal would make the entry's seal wrong as well.
    const QString after = records::Seal::afterSeal(records::Seal::recordFields(record));
    QCOMPARE(after, recordSeal);
    QCOMPARE(records::Seal::entrySeal(records::Seal::entryFields(entryRow(record, after)), start), entrySealOf7);
}

// Any one field changed, or the seal before, gives another seal.
void tst_seal::everyFieldCounts_data() {
    QTest::addColumn<int>("field");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("id") << 0 << QVariant(qlonglong(8));
    QTest::newRow("a text's case") << 1 << QVariant(QStringLiteral("jürgen Müller"));
    QTest::newRow("a second") << 2 << QVariant(QStringLiteral("2024-04-02 08:00:01"));
    // Works because the encoding gives NULL and an empty text different lengths.
    QTest::newRow("NULL to empty") << 3 << QVariant(QStringLiteral(""));
    QTest::newRow("km by 0.01") << 4 << QVariant(12.51);
    QTest::newRow("km as -0.0 and 0.0") << 4 << QVariant(-0.0);
    QTest::newRow("a trailing space") << 5 << QVariant(QStringLiteral("B-KF 1 "));
}

void tst_seal::everyFieldCounts() {
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QVariantList changed = record;
    changed[field] = value;
    const QString after = records::Seal::afterSeal(records::Seal::recordFields(changed));
    QVERIFY(after != recordSeal);
    // The entry keeps the old record seal here, so a different result must come from the changed
    // field itself and not from a new seal in the last place.
    QVERIFY(records::Seal::entrySeal(records::Seal::entryFields(entryRow(changed, recordSeal)), start) != entrySealOf7);
    // The reverse case: the entry stays the same and one digit of the preceding seal differs.
    QString otherStart = start;
    otherStart[0] = QLatin1Char('1');
    QVERIFY(records::Seal::entrySeal(records::Seal::entryFields(entryRow(record, recordSeal)), otherStart) !=
            entrySealOf7);
}

void tst_seal::shortSeal_data() {
    QTest::addColumn<QByteArray>("seal");
    QTest::addColumn<QString>("shown");
    // The short form is the first 16 hex digits in groups of four. The three rows give the same
    // seal as lower case hex, raw bytes and upper case hex.
    QTest::newRow("64 hex digits") << entrySealOf7.toLatin1() << QStringLiteral("634c 438d bfed 2440");
    QTest::newRow("32 raw bytes") << QByteArray::fromHex(entrySealOf7.toLatin1())
                                  << QStringLiteral("634c 438d bfed 2440");
    QTest::newRow("upper case hex") << entrySealOf7.toUpper().toLatin1() << QStringLiteral("634c 438d bfed 2440");
}

void tst_seal::shortSeal() {
    QFETCH(QByteArray, seal);
    QFETCH(QString, shown);
    QCOMPARE(records::Seal::shortSeal(seal), shown);
    // Only the hex forms are 64 long. The raw form has 32 bytes that are not text, so it is not
    // tried as a string.
    if (seal.size() == 64)
        QCOMPARE(records::Seal::shortSeal(QString::fromLatin1(seal)), shown);
}

void tst_seal::startValues() {
    const QString one = records::Seal::newStart();
    QCOMPARE(one.size(), 64);
    // fromHex() skips characters that are no hex digits and toHex() writes lower case, so the
    // round trip succeeds only for 64 lower case hex digits.
    QVERIFY(QByteArray::fromHex(one.toLatin1()).toHex() == one.toLatin1());
    QVERIFY(one != records::Seal::newStart());
}

KFZ_CORE_TEST_MAIN(tst_seal)
#include "tst_seal.moc"

/*
 * Runs the SQL that each engine's dialect generates for seals and compares the results with those
 * of records::Seal. initTestCase opens one database per engine, and the test function fetches them
 * from m_dbs by the engine name in its data row. For each data row, one SELECT computes two seals
 * from bound values, without writing to a table: the record's, then the entry's, which takes the
 * record's seal as its last field. The SQL field list, the bound values and the C++ lists must
 * therefore keep one order.
 */
#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/store/Database.h"
#include "support/LogFixture.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <limits>
#include <map>

using records::SealValue;

namespace {

// Null, but still typed as a text, so isNull() is true while the type is known when the value is
// bound.
const QVariant noText = QVariant(QMetaType::fromType<QString>());
const QVariant noNumber = QVariant(QMetaType::fromType<double>());
// Stands for the seal of the entry before: it goes into the SQL as a literal and into entrySeal()
// as an argument, so both sides chain from the same text.
const QString previous = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

} // namespace

// Where the engine seals an entry in SQL (PostgreSQL, in its one statement of a change; SQLite, through the
// program's functions in the INSERT of the entry), its bytes are records::Seal's: the seal of a record's
// values and of an entry, for values whose text forms differ most.
class tst_sqlseal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sealsInSqlAsTheProgramDoes_data();
    void sealsInSqlAsTheProgramDoes();

private:
    // Declared before m_dbs, so the databases are destroyed before the fixtures on whose locations
    // they were opened.
    std::map<QString, std::unique_ptr<LogFixture>> m_logs;
    std::map<QString, records::Database> m_dbs;
};

void tst_sqlseal::initTestCase() {
    for (const QString& engine : {QStringLiteral("postgresql"), QStringLiteral("sqlite")}) {
        QString why;
        if (!LogFixture::available(engine, &why))
            KFZ_SKIP_OR_FAIL(qPrintable(why));
        m_logs[engine] = std::make_unique<LogFixture>(engine);
        // The reference names the element in the map. std::map keeps its elements in place, so
        // adding the second engine does not move the first database.
        records::Database& db = m_dbs[engine] = records::Database::open(m_logs[engine]->location());
        QVERIFY2(db.isOpen(), db.openError() ? qPrintable(db.openError()->message) : "");
        // The test's statement is made of sealOf()'s text. A failure here, in initTestCase, keeps
        // Qt Test from running the data rows at all.
        QVERIFY2(!db.dialect().sealOf({}, {}).isEmpty(), qPrintable(engine));
    }
}

void tst_sqlseal::sealsInSqlAsTheProgramDoes_data() {
    // The record: id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz; then the entry's change and user.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QVariantList>("record");
    QTest::addColumn<QVariant>("user");
    // Adds one data row per engine, such as "postgresql: umlauts" and "sqlite: umlauts", so a
    // failure names the engine.
    const auto row = [](const char* name, QVariantList record, QVariant user = QStringLiteral("kfz")) {
        for (const QString& engine : {QStringLiteral("postgresql"), QStringLiteral("sqlite")})
            QTest::addRow("%s: %s", qPrintable(engine), name) << engine << record << user;
    };
    row("umlauts", {qlonglong(7), QStringLiteral("Jürgen Müßig, Ängström"), QStringLiteral("2024-02-29 23:59:59"),
                    QStringLiteral("2024-03-01 00:00:00"), 12.5, QStringLiteral("B-ÄÖ 1")});
    // Empty texts next to NULLs, and an empty user: both sides must treat the two alike, whichever
    // way they tell them apart.
    row("empty texts", {qlonglong(1), QStringLiteral(""), noText, noText, 0.0, QStringLiteral("")}, QStringLiteral(""));
    row("NULL everywhere", {qlonglong(2), noText, noText, noText, noNumber, noText});
    // -0.0 equals 0.0 in a comparison and differs just in its sign bit, which a text form may show
    // or drop.
    row("-0.0", {qlonglong(3), QStringLiteral("a"), noText, noText, -0.0, noText});
    row("1e300", {qlonglong(4), QStringLiteral("a"), noText, noText, 1e300, noText});
    // The text 0.1 and the number 0.1 side by side; with 17 digits the number is bound as
    // 0.10000000000000001.
    row("0.1 and the smallest", {qlonglong(5), QStringLiteral("0.1"), noText, noText, 0.1, noText});
    row("a denormal", {qlonglong(6), noText, noText, noText, std::numeric_limits<double>::denorm_min(), noText});
    // The id is 2^53 + 1, the first whole number a double cannot hold: on a way through a double
    // it would become 9007199254740992.
    row("a big number and id", {qlonglong(9007199254740993), QStringLiteral("x"), QStringLiteral("1900-01-01 00:00:00"),
                                QStringLiteral("9999-12-31 23:59:59"), 1234567.89, QStringLiteral("M-AB 9")});
    // The euro sign takes three bytes in UTF-8 and the car four, as a surrogate pair in the
    // QString: 60004 bytes from 20002 UTF-16 units.
    row("long text", {qlonglong(8), QString(20000, QChar(0x20ac)) + QStringLiteral("🚗"), noText, noText, 42.0,
                      QStringLiteral("B-KF 1")});
    // SQLite keeps a value of another kind than its column's as it was written, by another program.
    const auto sqliteRow = [](const char* name, QVariantList record) {
        QTest::addRow("sqlite: %s", name) << QStringLiteral("sqlite") << record << QVariant(QStringLiteral("kfz"));
    };
    sqliteRow("a text in km", {qlonglong(10), QStringLiteral("a"), noText, noText, QStringLiteral("12,5 km"), noText});
    sqliteRow("an integer in km", {qlonglong(11), QStringLiteral("a"), noText, noText, qlonglong(12), noText});
    // Puts an integer and a double into text fields and a double into a date field;
    // 0.30000000000000004 needs all 17 digits to differ from 0.3.
    sqliteRow("numbers in texts", {qlonglong(12), qlonglong(-5), 0.30000000000000004, noText, 1.0, 1e300});
}

void tst_sqlseal::sealsInSqlAsTheProgramDoes() {
    QFETCH(QString, engine);
    QFETCH(QVariantList, record);
    QFETCH(QVariant, user);
    const records::Database& db = m_dbs.at(engine);
    const records::Dialect& dialect = db.dialect();
    // By position, the kinds of f0 to f5; they must follow the order of the values in the data
    // rows.
    const QList<SealValue> recordKinds{SealValue::Key,  SealValue::Text,   SealValue::Date,
                                       SealValue::Date, SealValue::Number, SealValue::Text};
    QStringList recordTexts;
    for (int i = 0; i < recordKinds.size(); ++i)
        recordTexts << dialect.sealText(QStringLiteral("v.f%1").arg(i), recordKinds[i]);
    // Eleven fields: number, the six of the record, change, stamp, user and the record's seal. The
    // list named entry below repeats this order for the program's side.
    QStringList entryTexts{dialect.sealText(QStringLiteral("v.number"), SealValue::Key)};
    entryTexts << recordTexts << dialect.sealText(QStringLiteral("v.change"), SealValue::Text)
               << dialect.sealText(QStringLiteral("v.stamp"), SealValue::Date)
               << dialect.sealText(QStringLiteral("v.usr"), SealValue::Text)
               << dialect.sealText(dialect.sealOf(recordTexts, {}), SealValue::Text);
    // SQLite takes the values as bound; PostgreSQL as its columns' types.
    const QString values =
        engine == QLatin1String("sqlite")
            ? QStringLiteral(
                  "SELECT :f0 AS f0, :f1 AS f1, :f2 AS f2, :f3 AS f3, :f4 AS f4, :f5 AS f5, :number AS number, "
                  ":change AS change, :stamp AS stamp, :usr AS usr")
            : QStringLiteral("SELECT CAST(:f0 AS BIGINT) AS f0, CAST(:f1 AS TEXT) AS f1, CAST(:f2 AS TIMESTAMP) AS f2, "
                             "CAST(:f3 AS TIMESTAMP) AS f3, CAST(:f4 AS DOUBLE PRECISION) AS f4, CAST(:f5 AS TEXT) AS "
                             "f5, CAST(:number AS BIGINT) AS number, CAST(:change AS TEXT) AS change, CAST(:stamp AS "
                             "TIMESTAMP) AS stamp, CAST(:usr AS TEXT) AS usr");
    QSqlQuery query(db.connection());
    // Column 0 is the record's seal, column 1 the entry's. The three texts go into one arg() call,
    // which replaces the markers in a single pass, so a marker inside the generated SQL is not
    // filled by mistake.
    QVERIFY(query.prepare(QStringLiteral("SELECT %1, %2 FROM (%3) AS v")
                              .arg(dialect.sealOf(recordTexts, {}),
                                   dialect.sealOf(entryTexts, QStringLiteral("'%1'").arg(previous)), values)));
    for (int i = 0; i < record.size(); ++i)
        query.bindValue(QStringLiteral(":f%1").arg(i), record[i]);
    // As text, for the number to reach the statement exactly: Qt's driver sends -0.0 as 0.
    if (engine == QLatin1String("postgresql") && !record[4].isNull())
        query.bindValue(QStringLiteral(":f4"), std::signbit(record[4].toDouble()) && record[4].toDouble() == 0.0
                                                   ? QStringLiteral("-0")
                                                   : QString::number(record[4].toDouble(), 'g', 17));
    // These four values appear again in entry below; a change to one side alone makes the second
    // comparison fail.
    query.bindValue(QStringLiteral(":number"), qlonglong(42));
    query.bindValue(QStringLiteral(":change"), QStringLiteral("geaendert"));
    query.bindValue(QStringLiteral(":stamp"), QStringLiteral("2024-04-02 14:30:05"));
    query.bindValue(QStringLiteral(":usr"), user);
    QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));

    const QString after = records::Seal::afterSeal(records::Seal::recordFields(record));
    // Compared first, as the entry's seal contains this one: a difference here ends the test
    // before it shows up again as a wrong entry seal.
    QCOMPARE(query.value(0).toString(), after);
    QVariantList entry{qlonglong(42)};
    // Streaming one list into another appends its elements, so entry becomes a flat list of eleven
    // values and not a nested one.
    entry << record << QStringLiteral("geaendert") << QStringLiteral("2024-04-02 14:30:05") << user << after;
    QCOMPARE(query.value(1).toString(), records::Seal::entrySeal(records::Seal::entryFields(entry), previous));
}

KFZ_CORE_TEST_MAIN(tst_sqlseal)
#include "tst_sqlseal.moc"

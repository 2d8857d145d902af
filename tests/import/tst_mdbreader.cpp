/*
 * Checks MdbReader against files whose contents are known, and jetDateText() against single day
 * numbers. Most tests fill an MdbWriter, save it through write(), open the result and compare the
 * rows collected by allRows(). A reader is used in a fixed order: error() tells whether the file
 * was accepted, openTable() names the wanted columns and their types, and next() then delivers one
 * row per call. Trouble is expected at the stage where it can first be seen: the file when the
 * reader is built, tables and columns in openTable(), values and missing rows in next().
 */
#include "MdbWriter.h"
#include "mdbreader/MdbReader.h"
#include "mdbreader/MdbValues.h"
#include "support/RunServers.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using records::Column;
using records::ColumnType;
using records::MdbError;
using records::MdbReader;
using Kind = records::MdbError::Kind;
using Type = MdbWriter::Type;

// Lets the kind travel through a QVariant, as a column of test data does. The macro specialises a
// template in the global namespace and so cannot move into the one below.
Q_DECLARE_METATYPE(MdbError::Kind)

namespace {

// The environment variable wins over the folder compiled in under the same name, which applies
// only if the variable is not set. An absolute name such as "/dev/zero" comes back unchanged, as
// QDir::filePath() leaves it alone.
QString realFile(const QString& name) {
    return QDir(qEnvironmentVariable("KFZ_REAL_MDB_DIR", QStringLiteral(KFZ_REAL_MDB_DIR))).filePath(name);
}

// All rows of the open table; a value error ends the list with the error's message.
QList<QVariantList> allRows(MdbReader& reader) {
    // next() has three outcomes: true with a row in values, false at the end of the table, or an
    // error. The error becomes a last row with a single field, so a comparison of whole lists
    // fails with the message in view instead of just a shorter list.
    QList<QVariantList> rows;
    QVariantList values;
    while (true) {
        auto more = reader.next(values);
        if (const auto* error = std::get_if<MdbError>(&more)) {
            rows << QVariantList{error->message};
            return rows;
        }
        if (!std::get<bool>(more))
            return rows;
        rows << values;
    }
}

// For failure messages, which are built whether the check fails or not.
QByteArray messageOf(const std::optional<MdbError>& error) {
    return error ? error->message.toUtf8() : QByteArray();
}

// Decodes UTF-8 explicitly, so literals with umlauts can serve as a value to store and as the
// value expected back.
QVariant text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// Reading Access files: real ones written by Access where they are at hand, and small Jet 4 files made
// here for every kind of value the log takes over.
class tst_mdbreader : public QObject {
    Q_OBJECT
private slots:
    void datesFromStoredDays_data();
    void datesFromStoredDays();
    void realFilesListTheirTables_data();
    void realFilesListTheirTables();
    void realJet3ValuesAreRead();
    void realJet4DatesBeyondTextFormatting();
    void refusedFiles_data();
    void refusedFiles();
    void encodedFileIsRead();
    void valuesAreConvertedExactly_data();
    void valuesAreConvertedExactly();
    void columnsMatchIgnoringCase();
    void missingTableAndColumnsAreNamed();
    void columnOfWrongTypeIsRefused();
    void badDateIsRefusedWithItsRecord();
    void movedRowsInPlaceDeletedRowsLeftOut();
    void tableWithRowsMissingIsDamaged();
    void columnsAddedLaterAreNullInOlderRows();

private:
    QString write(const MdbWriter& writer, const QString& name = QStringLiteral("test.mdb"));
    // One folder for all tests of the class, unlike a folder per test. write() puts the next
    // "test.mdb" in the place of the last, so a test has to write its file itself and not count on
    // an earlier one.
    QTemporaryDir m_folder;
};

QString tst_mdbreader::write(const MdbWriter& writer, const QString& name) {
    const QString path = m_folder.filePath(name);
    if (!writer.write(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The whole part counts days from 1899-12-30, backwards if negative, while the fraction always
// counts forwards as the time of day. So -1.25 is one day back, the 29th, and a quarter of a day
// on, 06:00. It also means that -0.5 and 0.5 name the same moment.
void tst_mdbreader::datesFromStoredDays_data() {
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text"); // empty: refused
    QTest::newRow("day zero") << 0.0 << "1899-12-30 00:00:00";
    QTest::newRow("a working day") << 45356.34375 << "2024-03-05 08:15:00";
    QTest::newRow("seconds") << 45356.0 + (17 * 3600 + 40 * 60 + 30) / 86400.0 << "2024-03-05 17:40:30";
    QTest::newRow("before 1899: the fraction counts forwards") << -1.25 << "1899-12-29 06:00:00";
    QTest::newRow("before day zero, same day") << -0.5 << "1899-12-30 12:00:00";
    QTest::newRow("year 1800") << -36522.75 << "1800-01-01 18:00:00";
    // This row and the next hold the two ends of the range. The rows "after 9999" and "before year
    // 100" lie one day beyond them and are refused.
    QTest::newRow("first day Access takes") << -657434.0 << "0100-01-01 00:00:00";
    // Near this number neighbouring doubles lie about 40 microseconds apart, so the fraction is
    // not exact. Cutting it off could lose a second, and rounding must not carry it into the year
    // 10000.
    QTest::newRow("last second of 9999") << 2958465.0 + 86399.0 / 86400.0 << "9999-12-31 23:59:59";
    // The value is 0.0000001 * 86400, about 0.009 seconds, short of midnight. Rounding to whole
    // seconds therefore has to carry into the date and give day 45000.
    QTest::newRow("rounds to the next day") << 44999.9999999 << "2023-03-15 00:00:00";
    QTest::newRow("leap day 2000") << 36585.0 << "2000-02-29 00:00:00";
    QTest::newRow("after 9999") << 2958466.0 << "";
    QTest::newRow("before year 100") << -657435.0 << "";
    QTest::newRow("not a number") << qQNaN() << "";
    QTest::newRow("infinite") << qInf() << "";
}

void tst_mdbreader::datesFromStoredDays() {
    QFETCH(double, days);
    QFETCH(QString, text);
    // A refused number yields no value at all, which value_or() turns into the empty text used in
    // the table above.
    QCOMPARE(records::jetDateText(days).value_or(QString()), text);
}

// The expected format name and tables belong to these particular files, so replacing one of them
// means changing its row.
void tst_mdbreader::realFilesListTheirTables_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("tables");
    QTest::newRow("Jet 3") << "jet3-types.mdb"
                           << "Jet 3 (Access 97)" << QStringList{"Table1", "Table2", "Table3", "Table4"};
    QTest::newRow("Jet 4") << "jet4-dates.mdb"
                           << "Jet 4 (Access 2000–2003)" << QStringList{"DateTest"};
    QTest::newRow("Jet 4 numbers") << "jet4-numeric.mdb"
                                   << "Jet 4 (Access 2000–2003)" << QStringList{"test"};
    QTest::newRow("no tables") << "jet4-empty.mdb"
                               << "Jet 4 (Access 2000–2003)" << QStringList{};
}

void tst_mdbreader::realFilesListTheirTables() {
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QStringList, tables);
    // The real files need not be present. The macro decides between skipping and failing, and the
    // message names the path that was looked for.
    if (!QFile::exists(realFile(file)))
        KFZ_SKIP_OR_FAIL(qPrintable(QStringLiteral("%1 is not at hand").arg(realFile(file))));
    MdbReader reader(realFile(file));
    // Has to come before the list of tables: a refused file has an empty list too, and
    // "jet4-empty.mdb" is expected to have one without any error.
    QVERIFY2(!reader.error(), messageOf(reader.error()).constData());
    QCOMPARE(reader.formatName(), format);
    QCOMPARE(reader.tableNames(), tables);
}

void tst_mdbreader::realJet3ValuesAreRead() {
    if (!QFile::exists(realFile(QStringLiteral("jet3-types.mdb"))))
        KFZ_SKIP_OR_FAIL(
            qPrintable(QStringLiteral("%1 is not at hand").arg(realFile(QStringLiteral("jet3-types.mdb")))));
    MdbReader reader(realFile(QStringLiteral("jet3-types.mdb")));
    // The table is called "Table1" in the file and is asked for in lower case. Only the columns
    // listed are delivered, in this order; B is not asked for and does not turn up in the rows.
    const auto error = reader.openTable(QStringLiteral("table1"), {{"a", {}, ColumnType::Text},
                                                                   {"C", {}, ColumnType::Number},
                                                                   {"D", {}, ColumnType::Number},
                                                                   {"E", {}, ColumnType::Number},
                                                                   {"F", {}, ColumnType::Number},
                                                                   {"G", {}, ColumnType::DateTime},
                                                                   {"H", {}, ColumnType::Number}});
    QVERIFY2(!error, messageOf(error).constData());
    QCOMPARE(reader.rowCount(), 2);
    const QList<QVariantList> rows = allRows(reader);
    // Numbers arrive as double whatever the column stores, hence 2.0 and 333333333.0 for whole
    // numbers.
    QCOMPARE(rows, (QList<QVariantList>{
                       {text("a"), 0.0, 0.0, 0.0, 0.0, text("1981-12-12 00:00:00"), 0.0},
                       {text("abcdefg"), 2.0, 222.0, 333333333.0, 444.555, text("1974-09-21 00:00:00"), 3.5}}));
}

// Years such as 632, 1898 and 9999 are where ordinary date formatting tends to fail, so they have
// to come out as four-digit years in the same form as the others.
void tst_mdbreader::realJet4DatesBeyondTextFormatting() {
    if (!QFile::exists(realFile(QStringLiteral("jet4-dates.mdb"))))
        KFZ_SKIP_OR_FAIL(
            qPrintable(QStringLiteral("%1 is not at hand").arg(realFile(QStringLiteral("jet4-dates.mdb")))));
    MdbReader reader(realFile(QStringLiteral("jet4-dates.mdb")));
    const auto error = reader.openTable(QStringLiteral("DateTest"), {{"DateTimeCol", {}, ColumnType::DateTime},
                                                                     {"ShortTextCol", {}, ColumnType::Text},
                                                                     {"LongTextCol", {}, ColumnType::Text}});
    QVERIFY2(!error, messageOf(error).constData());
    const QList<QVariantList> rows = allRows(reader);
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[0], (QVariantList{text("2021-12-02 00:00:00"), text("Hello"), text("Hello")}));
    // The short text of this row says 1999 although its date lies in 9999. That is what the file
    // holds, and it is delivered as it stands.
    QCOMPARE(rows[1], (QVariantList{text("9999-01-01 00:00:00"), text("Year 1999"), text("Year 9999")}));
    QCOMPARE(rows[2], (QVariantList{text("1898-01-01 00:00:00"), text("Pre-1900 years"), text("Pre-1900 years")}));
    QCOMPARE(rows[3], (QVariantList{text("0632-01-01 00:00:00"), text("Pre-1000 years"), text("Pre-1000 years")}));
    // The line break inside the field stays a carriage return and a line feed.
    QCOMPARE(rows[5].at(2), text("New line\r\nin field"));
}

// Each row pairs a kind of error with the part of the message that tells the user the cause.
// Several rows share the kind Unreadable, so there only the text shows that the right cause was
// found.
void tst_mdbreader::refusedFiles_data() {
    QTest::addColumn<QString>("file"); // a real file's name, or "made:<kind>"
    QTest::addColumn<MdbError::Kind>("kind");
    QTest::addColumn<QString>("messagePart");
    QTest::newRow("real file with a password") << "jet4-password.mdb" << Kind::Password << "Datenbankkennwort";
    QTest::newRow("password set here") << "made:password" << Kind::Password << "Datenbankkennwort";
    QTest::newRow("text file") << "made:text" << Kind::NotAccess << "keine Access-Datenbank";
    QTest::newRow("empty file") << "made:empty" << Kind::NotAccess << "keine Access-Datenbank";
    QTest::newRow("Access 2007 file") << "made:accdb" << Kind::Unsupported << "Access 2007";
    QTest::newRow("cut short") << "made:cut" << Kind::Damaged << "ist beschädigt: sie ist unvollständig";
    QTest::newRow("pipe, never waited on") << "made:fifo" << Kind::Unreadable << "keine gewöhnliche Datei";
    QTest::newRow("device") << "/dev/zero" << Kind::Unreadable << "keine gewöhnliche Datei";
    QTest::newRow("missing") << "made:missing" << Kind::Unreadable << "gibt es nicht";
    QTest::newRow("folder") << "made:folder" << Kind::Unreadable << "Ordner";
}

void tst_mdbreader::refusedFiles() {
    QFETCH(QString, file);
    QFETCH(MdbError::Kind, kind);
    QFETCH(QString, messagePart);
    // For the "made:" names this path is merely a placeholder, which one of the branches below
    // replaces.
    QString path = realFile(file);
    MdbWriter writer;
    writer.addTable(QStringLiteral("Tabelle"), {{QStringLiteral("Text"), Type::Text}}, {{text("Wert")}});
    if (file == QLatin1String("made:password")) {
        writer.setPassword(QStringLiteral("geheim"));
        path = write(writer);
    } else if (file == QLatin1String("made:cut")) {
        path = write(writer);
        // Keeps the first page of 4096 bytes and 100 bytes of the second. The header is intact, so
        // the file still counts as an Access file, but a damaged one.
        QFile(path).resize(4096 + 100);
    } else if (file == QLatin1String("made:accdb")) {
        path = write(writer);
        QFile out(path);
        // ReadWrite leaves the rest of the file in place, where WriteOnly alone would empty it.
        // Only the signature at offset 4 and the byte at 0x14 change, so the refusal has to come
        // from the header.
        QVERIFY(out.open(QIODevice::ReadWrite));
        out.seek(4);
        out.write("Standard ACE DB", 15);
        out.seek(0x14);
        out.write("\x02", 1);
    } else if (file == QLatin1String("made:text") || file == QLatin1String("made:empty")) {
        // Both kinds share this branch: Truncate leaves an empty file, and only "made:text" writes
        // something into it.
        path = m_folder.filePath(QStringLiteral("fahrten.mdb"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (file == QLatin1String("made:text"))
            out.write(QByteArray("Mitarbeiter;Beginn\nMüller;05.03.2024\n").repeated(200));
    } else if (file == QLatin1String("made:missing")) {
        path = m_folder.filePath(QStringLiteral("gibt-es-nicht.mdb"));
    } else if (file == QLatin1String("made:folder")) {
        path = m_folder.path();
    } else if (file == QLatin1String("made:fifo")) {
        path = m_folder.filePath(QStringLiteral("fifo.mdb"));
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. The reader has to look at what kind of file it is first, or the test would
        // hang. A pipe that already exists in the shared folder serves just as well.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || errno == EEXIST);
    } else if (file.startsWith(QLatin1Char('/'))) {
        // Such a path is not a file from the folder of real ones, so it must not reach the check
        // below that may skip the row.
        path = file;
    } else if (!QFile::exists(path)) {
        // Last in the chain, because a "made:" name is not a file that exists and would otherwise
        // end up here.
        KFZ_SKIP_OR_FAIL(qPrintable(QStringLiteral("%1 is not at hand").arg(path)));
    }
    MdbReader reader(path);
    QVERIFY(reader.error());
    QCOMPARE(reader.error()->kind, kind);
    QVERIFY2(reader.error()->message.contains(messagePart), messageOf(reader.error()).constData());
    // Whatever the cause, the message names the file, written with the separators of the platform.
    QVERIFY2(reader.error()->message.contains(QDir::toNativeSeparators(path)), messageOf(reader.error()).constData());
    // A refused reader can still be asked for its tables and answers with none.
    QVERIFY(reader.tableNames().isEmpty());
}

// An encoded file without a password is read like any other, in contrast to the one with a
// password, which is refused.
void tst_mdbreader::encodedFileIsRead() {
    MdbWriter writer;
    writer.addTable(QStringLiteral("Tabelle"), {{QStringLiteral("Text"), Type::Text}}, {{text("Weiß")}});
    writer.setEncoded(true);
    MdbReader reader(write(writer));
    QVERIFY2(!reader.error(), messageOf(reader.error()).constData());
    QVERIFY(!reader.openTable(QStringLiteral("Tabelle"), {{"Text", {}, ColumnType::Text}}));
    QCOMPARE(allRows(reader), (QList<QVariantList>{{text("Weiß")}}));
}

// The enums travel as int and are cast back in the test. Each row gives the type of the column in
// the file, the type asked of the reader, the value stored and the value expected.
void tst_mdbreader::valuesAreConvertedExactly_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("read");
    // The name text hides the function text() within this method, so the values below are spelled
    // out as QVariant.
    const int text = int(ColumnType::Text), number = int(ColumnType::Number), date = int(ColumnType::DateTime);
    const QString umlauts = QStringLiteral("Jürgen Weiß-Öztürk, Ärztehaus");
    // The sentence has 64 characters, so the whole memo has 25,600 and needs several pages of 4096
    // bytes. Its first 1500 characters fit on one page even at two bytes each.
    const QString memo =
        QStringLiteral("Fahrt über Köln, Düsseldorf und Münster; Übergabe an Frau Groß. ").repeated(400);
    QTest::newRow("text with umlauts") << int(Type::Text) << text << QVariant(umlauts) << QVariant(umlauts);
    // Jet 4 can store text in a compressed form with one byte for a Latin-1 character. This row
    // mixes characters inside and outside that range, and the next has none inside it.
    QTest::newRow("text beyond Latin-1") << int(Type::Text) << text << QVariant(QStringLiteral("Maut 12 € – Łódź"))
                                         << QVariant(QStringLiteral("Maut 12 € – Łódź"));
    QTest::newRow("text only beyond Latin-1")
        << int(Type::Text) << text << QVariant(QStringLiteral("€€")) << QVariant(QStringLiteral("€€"));
    // An empty text must come back as an empty text and not as NULL, which the following row
    // expects. The memo rows repeat the pair.
    QTest::newRow("empty text") << int(Type::Text) << text << QVariant(QString()) << QVariant(QStringLiteral(""));
    QTest::newRow("NULL text") << int(Type::Text) << text << QVariant() << QVariant();
    QTest::newRow("short memo") << int(Type::Memo) << text << QVariant(QStringLiteral("kurz"))
                                << QVariant(QStringLiteral("kurz"));
    QTest::newRow("memo on one page") << int(Type::Memo) << text << QVariant(memo.left(1500))
                                      << QVariant(memo.left(1500));
    QTest::newRow("memo over many pages") << int(Type::Memo) << text << QVariant(memo) << QVariant(memo);
    QTest::newRow("empty memo") << int(Type::Memo) << text << QVariant(QString()) << QVariant(QStringLiteral(""));
    QTest::newRow("NULL memo") << int(Type::Memo) << text << QVariant() << QVariant();
    QTest::newRow("fractional km") << int(Type::Double) << number << QVariant(123.45) << QVariant(123.45);
    QTest::newRow("tenth of a km") << int(Type::Double) << number << QVariant(0.1) << QVariant(0.1);
    // A float holding 12.3 becomes about 12.30000019 when simply widened to double. The value has
    // to arrive as the 12.3 that was entered.
    QTest::newRow("single keeps its decimals") << int(Type::Single) << number << QVariant(12.3) << QVariant(12.3);
    QTest::newRow("negative integer") << int(Type::Integer) << number << QVariant(-42) << QVariant(-42.0);
    QTest::newRow("long") << int(Type::Long) << number << QVariant(2000000000) << QVariant(2000000000.0);
    QTest::newRow("NULL km") << int(Type::Double) << number << QVariant() << QVariant();
    QTest::newRow("date before 1900") << int(Type::DateTime) << date << QVariant(-36522.75)
                                      << QVariant(QStringLiteral("1800-01-01 18:00:00"));
    QTest::newRow("date in 9999") << int(Type::DateTime) << date << QVariant(2958465.5)
                                  << QVariant(QStringLiteral("9999-12-31 12:00:00"));
    QTest::newRow("NULL date") << int(Type::DateTime) << date << QVariant() << QVariant();
}

void tst_mdbreader::valuesAreConvertedExactly() {
    QFETCH(int, type);
    QFETCH(int, wanted);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, read);
    MdbWriter writer;
    // Neighbours on both sides, so each value is found by its own place in the row.
    writer.addTable(QStringLiteral("Werte"),
                    {{QStringLiteral("Vorher"), Type::Text},
                     {QStringLiteral("Wert"), Type(type)},
                     {QStringLiteral("Nachher"), Type::Long}},
                    {{text("erste"), stored, 1}, {text("zweite"), stored, 2}});
    MdbReader reader(write(writer));
    // Asks for the columns in another order than the file has them. In the rows read, index 0 is
    // therefore "Wert" and index 1 is "Nachher", which holds 1 and 2.
    QVERIFY(!reader.openTable(
        QStringLiteral("Werte"),
        {{"Wert", {}, ColumnType(wanted)}, {"Nachher", {}, ColumnType::Number}, {"Vorher", {}, ColumnType::Text}}));
    const QList<QVariantList> rows = allRows(reader);
    QCOMPARE(rows.size(), 2);
    for (int row = 0; row < 2; ++row) {
        // Checked separately from the value, so that NULL and an empty text cannot pass for one
        // another.
        QCOMPARE(rows[row].at(0).isNull(), read.isNull());
        QCOMPARE(rows[row].at(0), read);
        QCOMPARE(rows[row].at(1), QVariant(double(row + 1)));
    }
}

// The file spells both names in capitals. The table name and the column name each have to match
// regardless of case.
void tst_mdbreader::columnsMatchIgnoringCase() {
    MdbWriter writer;
    writer.addTable(QStringLiteral("KFZ_NUTZUNG"), {{QStringLiteral("MITARBEITER"), Type::Text}}, {{text("Eva")}});
    MdbReader reader(write(writer));
    QVERIFY(!reader.openTable(QStringLiteral("kfz_Nutzung"), {{"Mitarbeiter", {}, ColumnType::Text}}));
    QCOMPARE(allRows(reader), (QList<QVariantList>{{text("Eva")}}));
}

void tst_mdbreader::missingTableAndColumnsAreNamed() {
    MdbWriter writer;
    writer.addTable(QStringLiteral("Fahrten"), {{QStringLiteral("Fahrer"), Type::Text}});
    writer.addTable(QStringLiteral("kfz_Nutzung"), {{QStringLiteral("Mitarbeiter"), Type::Text}});
    // One reader serves all three attempts: a failed openTable() leaves it usable for the next.
    MdbReader reader(write(writer));

    auto error = reader.openTable(QStringLiteral("Firmenfahrzeuge"), {{"Kennzeichen", {}, ColumnType::Text}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::MissingTable);
    QVERIFY2(error->message.contains(QStringLiteral("keine Tabelle „Firmenfahrzeuge“")), messageOf(error).constData());
    // The message also lists the tables that are there, which helps when the wrong file was
    // picked.
    QVERIFY2(error->message.contains(QStringLiteral("„Fahrten“, „kfz_Nutzung“")), messageOf(error).constData());

    error = reader.openTable(QStringLiteral("kfz_Nutzung"),
                             {{"Mitarbeiter", {}, ColumnType::Text}, {"km", {}, ColumnType::Number}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::MissingColumn);
    QCOMPARE(error->message, QStringLiteral("Der Tabelle „kfz_Nutzung“ fehlt die Spalte „km“."));

    // With two columns missing, the message names both at once in the order they were asked for,
    // and its wording changes from singular to plural.
    error = reader.openTable(QStringLiteral("kfz_Nutzung"),
                             {{"kfz", {}, ColumnType::Text}, {"km", {}, ColumnType::Number}});
    QVERIFY(error);
    QCOMPARE(error->message, QStringLiteral("Der Tabelle „kfz_Nutzung“ fehlen die Spalten „kfz“, „km“."));
}

// "12,5" could be read as a number, but the type of the column decides, not its contents. The
// refusal comes from openTable(), before a single row is read.
void tst_mdbreader::columnOfWrongTypeIsRefused() {
    MdbWriter writer;
    writer.addTable(QStringLiteral("kfz_Nutzung"), {{QStringLiteral("km"), Type::Text}}, {{text("12,5")}});
    MdbReader reader(write(writer));
    const auto error = reader.openTable(QStringLiteral("kfz_Nutzung"), {{"km", {}, ColumnType::Number}});
    QVERIFY(error);
    QCOMPARE(error->kind, Kind::ColumnType);
    QCOMPARE(error->message,
             QStringLiteral("Die Spalte „km“ der Tabelle „kfz_Nutzung“ hat den Typ Text; erwartet wird eine Zahl."));
}

void tst_mdbreader::badDateIsRefusedWithItsRecord() {
    MdbWriter writer;
    // The middle value, 1e7, lies far beyond 2958465, the last day of 9999. Its neighbours are
    // ordinary days, so the test can tell whether reading goes on after the error.
    writer.addTable(QStringLiteral("kfz_Nutzung"), {{QStringLiteral("Nutzung_Beginn"), Type::DateTime}},
                    {{45356.0}, {1e7}, {45357.0}});
    MdbReader reader(write(writer));
    QVERIFY(!reader.openTable(QStringLiteral("kfz_Nutzung"), {{"Nutzung_Beginn", {}, ColumnType::DateTime}}));
    QVariantList values;
    QVERIFY(std::get<bool>(reader.next(values)));
    const auto second = reader.next(values);
    QVERIFY(std::holds_alternative<MdbError>(second));
    const MdbError& error = std::get<MdbError>(second);
    QCOMPARE(error.kind, Kind::Value);
    // Records are counted from 1. The stored number is written out in full as 10000000, not as
    // 1e+07, so the user can look for it.
    QCOMPARE(error.message, QStringLiteral("Tabelle „kfz_Nutzung“, Datensatz 2: In der Spalte „Nutzung_Beginn“ steht "
                                           "kein gültiges Datum (gespeichert: 10000000)."));
    // The failed call has already moved past the bad record, so this one delivers the third: 45357
    // is 2024-03-06.
    QVERIFY(std::get<bool>(reader.next(values))); // the rest stays readable
    QCOMPARE(values, (QVariantList{text("2024-03-06 00:00:00")}));
}

// Access moves a row that an edit made too long for its page and leaves a pointer in its place; rows
// it deletes stay on the page, marked. Read in the file's order, as often as the table records.
void tst_mdbreader::movedRowsInPlaceDeletedRowsLeftOut() {
    MdbWriter writer;
    QList<QVariantList> rows;
    // The number runs along with the name, so a row in the wrong place shows up in either field.
    for (int i = 0; i < 400; ++i)
        rows << QVariantList{QStringLiteral("Fahrer %1").arg(i), i};
    writer.addTable(QStringLiteral("kfz_Nutzung"),
                    {{QStringLiteral("Mitarbeiter"), Type::Text}, {QStringLiteral("Nummer"), Type::Long}}, rows);
    // Index 1 lies near the start of the table and 250 further on. Each moved row has to appear
    // once, at the place of its pointer, and not a second time where it is stored now.
    writer.moveRow(QStringLiteral("kfz_Nutzung"), 1);
    writer.moveRow(QStringLiteral("kfz_Nutzung"), 250);
    writer.addDeletedRow(QStringLiteral("kfz_Nutzung"), {text("Gelöscht"), -1});
    MdbReader reader(write(writer));
    QVERIFY(!reader.openTable(QStringLiteral("kfz_Nutzung"),
                              {{"Mitarbeiter", {}, ColumnType::Text}, {"Nummer", {}, ColumnType::Number}}));
    // Neither the deleted row nor the new places of the moved ones are counted: 400 rows were
    // added, and 400 are announced and delivered.
    QCOMPARE(reader.rowCount(), 400);
    const QList<QVariantList> read = allRows(reader);
    QCOMPARE(read.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(read[i], (QVariantList{rows[i][0], double(i)}));
}

void tst_mdbreader::tableWithRowsMissingIsDamaged() {
    MdbWriter writer;
    QList<QVariantList> rows;
    for (int i = 0; i < 600; ++i)
        rows << QVariantList{QStringLiteral("Fahrer %1").arg(i)};
    writer.addTable(QStringLiteral("kfz_Nutzung"), {{QStringLiteral("Mitarbeiter"), Type::Text}}, rows);
    const QString path = write(writer);
    // The last data page no longer belongs to the table, as after a write Access did not finish.
    QFile file(path);
    // ReadWrite again, so that the pages already written stay as they are.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Clears the four bytes at offset 4 of the last page, which name the table it belongs to. This
    // relies on the writer putting a data page of this table at the end of the file.
    file.seek(file.size() - 4096 + 4);
    file.write(QByteArray(4, '\0'));
    file.close();
    MdbReader reader(path);
    // Opening still succeeds. The loss shows only once the rows have been read and counted, so the
    // error comes after the rows that could be found.
    QVERIFY(!reader.openTable(QStringLiteral("kfz_Nutzung"), {{"Mitarbeiter", {}, ColumnType::Text}}));
    const QList<QVariantList> read = allRows(reader);
    // The list includes the row with the error, so a page that held n rows leaves 600 - n + 1
    // entries.
    QVERIFY(read.size() < 600);
    QCOMPARE(read.last().size(), 1);
    QVERIFY2(
        read.last().first().toString().contains(QStringLiteral("ist beschädigt: in der Tabelle „kfz_Nutzung“ stehen")),
        qPrintable(read.last().first().toString()));
    QVERIFY2(read.last().first().toString().endsWith(QStringLiteral("ihre Tabellendefinition nennt 600.")),
             qPrintable(read.last().first().toString()));
}

// Access does not rewrite the rows when a column is added: the older rows hold nothing of it, not even a
// bit of their null mask, and read it as NULL.
void tst_mdbreader::columnsAddedLaterAreNullInOlderRows() {
    MdbWriter writer;
    // The first two rows have two values for five columns. The three missing ones are a double, a
    // memo and an integer, so columns with different kinds of storage are all tried.
    const QList<QVariantList> rows{{1, QStringLiteral("Alt")},
                                   {2, QStringLiteral("Auch alt")},
                                   {3, QStringLiteral("Neu"), 12.5, QStringLiteral("Notiz"), 7}};
    writer.addTable(QStringLiteral("kfz_Nutzung"),
                    {{QStringLiteral("ID"), Type::Long},
                     {QStringLiteral("Mitarbeiter"), Type::Text},
                     {QStringLiteral("km"), Type::Double},
                     {QStringLiteral("Notiz"), Type::Memo},
                     {QStringLiteral("Nummer"), Type::Integer}},
                    rows);
    // Turns the short rows into ones written before the later columns existed, instead of rows
    // that hold NULL there. It has to follow addTable(), which creates the table, and precede
    // write().
    writer.addColumnsAfterRows(QStringLiteral("kfz_Nutzung"), 2, 2);
    MdbReader reader(write(writer));
    QVERIFY(!reader.openTable(QStringLiteral("kfz_Nutzung"), {{"ID", {}, ColumnType::Number},
                                                              {"Mitarbeiter", {}, ColumnType::Text},
                                                              {"km", {}, ColumnType::Number},
                                                              {"Notiz", {}, ColumnType::Text},
                                                              {"Nummer", {}, ColumnType::Number}}));
    const QList<QVariantList> read = allRows(reader);
    QCOMPARE(read.size(), 3);
    QCOMPARE(read[0], (QVariantList{1.0, text("Alt"), QVariant(), QVariant(), QVariant()}));
    QCOMPARE(read[1], (QVariantList{2.0, text("Auch alt"), QVariant(), QVariant(), QVariant()}));
    // The row with all five values shows that the same columns are read normally where they are
    // present.
    QCOMPARE(read[2], (QVariantList{3.0, text("Neu"), 12.5, text("Notiz"), 7.0}));
}

// As the class is declared in this .cpp file, the generated moc code follows it here.
KFZ_CORE_TEST_MAIN(tst_mdbreader)
#include "tst_mdbreader.moc"

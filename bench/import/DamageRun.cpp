// Many randomly damaged copies of Access files, each read through the import's child process: every
// copy must end as a refusal calling the file damaged, or as a reading equal to the undamaged file's,
// within the reader's time limit. Prints its seed, so a run can be replayed:
//     kfz-damage-run [--seed N] [--count N] [FOLDER-OF-REAL-FILES]
#include "MdbWriter.h"
#include "records/base/Schema.h"
#include "records/import/ReaderProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <map>

namespace {

using records::ColumnType;
using records::MdbError;
using records::ReaderProcess;
using records::TableSpec;

// An undamaged file held in memory, so each damaged copy starts from the same bytes. `pageSize`
// only steers where `damage` cuts and how much it appends; the reader is not told it.
struct Source {
    QString name;
    QByteArray bytes;
    QList<const TableSpec*> tables;
    int pageSize;
};

// The rows of all tables follow one another in one list, in the order the tables were asked for.
// After an error the rows read so far stay in it, so `error` has to be looked at first.
struct Reading {
    QList<QVariantList> rows;
    std::optional<MdbError> error;
};

// Keeps to the reader's order of calls: `start`, then for each table `nextTable` and `next` until
// it answers false, then `finish`. The first error ends both loops.
Reading read(const QString& path, const QList<const TableSpec*>& tables) {
    Reading reading;
    ReaderProcess reader(path, tables);
    reading.error = reader.start();
    QVariantList values;
    for (int t = 0; t < tables.size() && !reading.error; ++t) {
        reading.error = reader.nextTable();
        while (!reading.error) {
            // Either an error or a bool: true means `values` holds a row, false that the table has
            // no more.
            auto more = reader.next(values);
            if (auto* error = std::get_if<MdbError>(&more))
                reading.error = *error;
            else if (!std::get<bool>(more))
                break;
            else
                reading.rows << values;
        }
    }
    // An error at the end counts as well: a reader that delivered every row and then fails in
    // `finish` has still refused the file.
    if (!reading.error)
        reading.error = reader.finish();
    return reading;
}

QByteArray madeFile(const QString& folder) {
    using Type = MdbWriter::Type;
    QList<QVariantList> uses;
    // Now and then a Memo on a long-value page of its own or on a chain of them.
    const auto vehicle = [](int i) {
        // 17 characters, so rows 0, 100, 200 carry 2550 and rows 50, 150 carry 1020. At two bytes
        // each that is 5100 and 2040 bytes, against a page of 4096.
        const QString note = QStringLiteral("Fahrt über Land. ");
        return i % 100 == 0    ? note.repeated(150)
               : i % 100 == 50 ? note.repeated(60)
                               : QStringLiteral("B-KF %1").arg(i % 7);
    };
    // Each use runs from 06:00 (.25 of a day) to 12:00 (.5) on a day of its own, with its own
    // driver and distance, so a lost or repeated row cannot pass for its neighbour.
    for (int i = 0; i < 3000; ++i)
        uses << QVariantList{QStringLiteral("Fahrer %1").arg(i), 45000.25 + i, 45000.5 + i, 12.5 + i, vehicle(i)};
    MdbWriter writer;
    writer.addTable(QStringLiteral("Firmenfahrzeuge"), {{QStringLiteral("Kennzeichen"), Type::Text}},
                    {{QStringLiteral("B-KF 0")}, {QStringLiteral("M-AB 9")}});
    writer.addTable(QStringLiteral("kfz_Nutzung"),
                    {{QStringLiteral("Mitarbeiter"), Type::Text},
                     {QStringLiteral("Nutzung_Beginn"), Type::DateTime},
                     {QStringLiteral("Nutzung_Ende"), Type::DateTime},
                     {QStringLiteral("km"), Type::Double},
                     {QStringLiteral("kfz"), Type::Memo}},
                    uses);
    // Both calls name a table added above and come before `write`, which puts the finished file on
    // disk.
    writer.moveRow(QStringLiteral("kfz_Nutzung"), 100);
    writer.addDeletedRow(QStringLiteral("kfz_Nutzung"), uses.first());
    const QString path = QDir(folder).filePath(QStringLiteral("made.mdb"));
    writer.write(path);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The sources keep pointers to this spec and the two below, so they have to live as long as `main`
// runs.
const TableSpec jet3{QStringLiteral("Table1"),
                     {{QStringLiteral("a"), {}, ColumnType::Text},
                      {QStringLiteral("C"), {}, ColumnType::Number},
                      {QStringLiteral("G"), {}, ColumnType::DateTime},
                      {QStringLiteral("H"), {}, ColumnType::Number}}};
const TableSpec dates{
    QStringLiteral("DateTest"),
    {{QStringLiteral("DateTimeCol"), {}, ColumnType::DateTime}, {QStringLiteral("LongTextCol"), {}, ColumnType::Text}}};
const TableSpec numeric{
    QStringLiteral("test"),
    {{QStringLiteral("col1"), {}, ColumnType::Text}, {QStringLiteral("col2"), {}, ColumnType::Number}}};

// Works on its own copy of the bytes and describes the damage in `how`. Every choice is drawn from
// `random`, so adding, dropping or reordering a draw changes what an old seed replays.
QByteArray damage(QByteArray bytes, int pageSize, QRandomGenerator& random, QString& how) {
    switch (random.bounded(4)) {
    case 0: { // cut, at a page or inside one
        // `bounded` excludes its limit, so at least one byte is lost. In a file of ten 4096-byte
        // pages a drawn 3 cuts at 12288; a drawn 0 leaves an empty file.
        const qint64 at = random.bounded(2) ? qint64(random.bounded(int(bytes.size() / pageSize))) * pageSize
                                            : random.bounded(int(bytes.size()));
        how = QStringLiteral("cut at %1").arg(at);
        bytes.truncate(at);
        break;
    }
    case 1: { // a zeroed end, as libmdb reads a file cut short
        const qint64 at = random.bounded(int(bytes.size()));
        how = QStringLiteral("zeros from %1").arg(at);
        // Unlike the cut, this keeps the file's length, so a check of the size alone would not
        // notice it.
        bytes.replace(at, bytes.size() - at, QByteArray(bytes.size() - at, '\0'));
        break;
    }
    case 2: { // a few changed bytes, mostly in the first pages where catalog and definitions are
        const int flips = 1 + random.bounded(4);
        how = QStringLiteral("bytes");
        for (int i = 0; i < flips; ++i) {
            // Half of the draws stay within the first eight pages, or within the whole file if it
            // is shorter. The new byte can equal the old one, so a copy may come out unchanged and
            // rightly be read exactly.
            const int limit = random.bounded(2) ? std::min<int>(int(bytes.size()), 8 * pageSize) : int(bytes.size());
            const int at = random.bounded(limit);
            const char to = char(random.bounded(256));
            how += QStringLiteral(" %1=%2").arg(at).arg(quint8(to));
            bytes[at] = to;
        }
        break;
    }
    default: { // a random tail
        // Either one to eight whole pages, which keeps the length a multiple of the page size if
        // it was one, or 1 to 50000 bytes, which mostly does not.
        const int length = random.bounded(2) ? pageSize * (1 + random.bounded(8)) : 1 + random.bounded(50000);
        how = QStringLiteral("tail of %1").arg(length);
        for (int i = 0; i < length; ++i)
            bytes += char(random.bounded(256));
        break;
    }
    }
    return bytes;
}

// In a build with the sanitizers, what the reader reported for the last copy (and removes it).
QString sanitizerReport() {
#ifdef KFZ_SANITIZER_REPORTS
    const QDir reports(QStringLiteral(KFZ_SANITIZER_REPORTS));
    QString text;
    for (const QString& name : reports.entryList(QDir::Files)) {
        QFile report(reports.filePath(name));
        if (report.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(report.readAll());
        // A report left lying would be counted against the next copy too.
        report.remove();
    }
    return text;
#else
    return {};
#endif
}

} // namespace

// Reads every source whole first, then compares each damaged copy with that reading. Exits with 0
// only if no copy was a fault, and with 1 also if an undamaged source cannot be read.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    records::ReaderProcess::setProgram(QStringLiteral(KFZ_MDB_READER));
    QStringList arguments = app.arguments().mid(1);
    quint32 seed = QRandomGenerator::system()->generate();
    int count = 500;
    QString realFolder = QStringLiteral(KFZ_REAL_MDB_DIR);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seed") && i + 1 < arguments.size())
            seed = arguments[++i].toUInt();
        else if (arguments[i] == QLatin1String("--count") && i + 1 < arguments.size())
            count = arguments[++i].toInt();
        else
            realFolder = arguments[i];
    }
    QTextStream out(stdout);
    // `Qt::endl` flushes, so the seed is on the screen even if the run is broken off later.
    out << "seed " << seed << ", " << count << " damaged copies" << Qt::endl;

    QTemporaryDir folder;
    QList<Source> sources{
        {QStringLiteral("made"), madeFile(folder.path()), {&records::vehicleTable(), &records::usageTable()}, 4096}};
    // A file that cannot be opened is left out. The source of each copy is drawn by its index in
    // this list, so a replay needs the same files present as well as the same seed.
    for (const auto& [name, table, pageSize] :
         {std::tuple{"jet3-types.mdb", &jet3, 2048}, std::tuple{"jet4-dates.mdb", &dates, 4096},
          std::tuple{"jet4-numeric.mdb", &numeric, 4096}}) {
        QFile file(QDir(realFolder).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::ReadOnly))
            sources.append({QString::fromLatin1(name), file.readAll(), {table}, pageSize});
    }
    std::map<QString, Reading> whole;
    for (const Source& source : sources) {
        const QString path = folder.filePath(QStringLiteral("whole-") + source.name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(source.bytes);
        file.close();
        // Read through the same child process as the damaged copies, so a later difference comes
        // from the bytes and not from the way of reading.
        whole[source.name] = read(path, source.tables);
        if (whole[source.name].error) {
            out << source.name << " cannot be read whole: " << whole[source.name].error->message << Qt::endl;
            return 1;
        }
    }

    // One generator serves all copies, so copy #n depends on every draw before it: a replay has to
    // run from the first copy on.
    QRandomGenerator random(seed);
    std::map<QString, int> outcomes;
    qint64 slowest = 0;
    int faults = 0;
    for (int n = 0; n < count; ++n) {
        const Source& source = sources[random.bounded(int(sources.size()))];
        QString how;
        const QByteArray bytes = damage(source.bytes, source.pageSize, random, how);
        const QString path = folder.filePath(QStringLiteral("damaged.mdb"));
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        // Closing flushes the bytes to disk before the child process opens the same path.
        file.close();
        QElapsedTimer clock;
        clock.start();
        const Reading reading = read(path, source.tables);
        const qint64 took = clock.elapsed();
        slowest = std::max(slowest, took);
        QString outcome;
        // Goes by the German wording of the message. If that changes, these refusals move to
        // "refused otherwise", which keeps only the message up to its first colon. Equal row
        // counts with other values are no fault, since a changed byte may lie inside a row's own
        // data.
        if (reading.error && reading.error->message.contains(QStringLiteral("ist beschädigt")))
            outcome = QStringLiteral("refused as damaged");
        else if (reading.error)
            outcome = QStringLiteral("refused otherwise: ") + reading.error->message.section(QLatin1Char(':'), 0, 0);
        else if (reading.rows == whole[source.name].rows)
            outcome = QStringLiteral("read exactly");
        else if (reading.rows.size() == whole[source.name].rows.size())
            outcome = QStringLiteral("read, values changed by the damage");
        else
            outcome = QStringLiteral("FAULT: read with rows missing or added");
        // A report overrides the outcome, even a proper refusal.
        const QString report = sanitizerReport();
        if (!report.isEmpty())
            outcome = QStringLiteral("FAULT: the sanitizers reported\n") + report.left(4000);
        // Two seconds on top of the reader's own limit for this size: a limit of 10 s allows 12000
        // ms.
        const qint64 allowed = ReaderProcess::Limits::forFileSize(bytes.size()).seconds * 1000 + 2000;
        // Two refusals are faults as well: none of the sources lacks tables or has a password, so
        // such a message names the wrong cause.
        if (outcome.startsWith(QLatin1String("FAULT")) || took > allowed ||
            outcome.contains(QStringLiteral("keine Tabellen")) || outcome.contains(QStringLiteral("Kennwort"))) {
            ++faults;
            out << "#" << n << " " << source.name << " " << how << ": " << outcome << ", " << took << " ms" << Qt::endl;
        }
        // Only the first line counts and the path is taken out, so that equal outcomes add up
        // under one key.
        ++outcomes[outcome.section(QLatin1Char('\n'), 0, 0)
                       .replace(QDir::toNativeSeparators(path), QStringLiteral("…"))];
    }
    for (const auto& [outcome, times] : outcomes)
        out << times << "\t" << outcome << Qt::endl;
    out << "slowest " << slowest << " ms; " << faults << " faults; seed " << seed << Qt::endl;
    return faults == 0 ? 0 : 1;
}

#include "cli/CheckCommand.h"
#include "records/checks/Plausibility.h"
#include "support/TestMain.h"

namespace {

using records::Plausibility::Checker;
using records::Plausibility::Trip;

// One hour of use on a day of June 2024, as the checks read it.
Trip trip(qint64 id, const char* employee, const char* vehicle, int startHour, int endHour, double km = 20) {
    const qint64 day = QDate(2024, 6, 3).toJulianDay() * 86400;
    Trip t;
    t.id = id;
    t.employee = QString::fromLatin1(employee);
    t.vehicle = QString::fromLatin1(vehicle);
    t.start = day + startHour * 3600;
    t.end = day + endHour * 3600;
    t.km = km;
    return t;
}

// The lines check prints, with the findings held in memory or at most `piecesInMemory` at a time.
QStringList lines(const QList<Trip>& byVehicle, const QList<Trip>& byEmployee, qsizetype piecesInMemory) {
    Checker checker({QStringLiteral("B-KF 123")}, piecesInMemory);
    for (const Trip& t : byVehicle)
        checker.byVehicle(t);
    for (const Trip& t : byEmployee)
        checker.byEmployee(t);
    QStringList printed;
    qint64 previous = 0;
    const auto failed = checker.forEachFinding([&](qint64 id, const records::Plausibility::Finding& finding) {
        if (id <= previous)
            printed << QStringLiteral("out of order: %1 after %2").arg(id).arg(previous);
        previous = id;
        printed << cli::findingLine(id, finding);
    });
    if (failed)
        printed << failed->message;
    return printed;
}

} // namespace

Q_DECLARE_METATYPE(QList<Trip>)

// check keeps only a bounded number of findings in memory and the rest in sorted temporary files: what it
// prints must not depend on where they were kept, even when one record's findings lie in many files.
class tst_findingstore : public QObject {
    Q_OBJECT
private slots:
    void sameLinesWhereverKept_data();
    void sameLinesWhereverKept();
    void aStoreThatCannotBeWrittenSaysSo_data();
    void aStoreThatCannotBeWrittenSaysSo();
};

void tst_findingstore::sameLinesWhereverKept_data() {
    QTest::addColumn<QList<Trip>>("byVehicle");
    QTest::addColumn<QList<Trip>>("byEmployee");
    // A long use of one vehicle that every later one overlaps; ids run against the order of the passes.
    QList<Trip> chain{trip(1000, "Lang, Lea", "B-KF 123", 0, 23)};
    for (int i = 0; i < 150; ++i)
        chain << trip(999 - i, i % 2 ? "Kurz, Kai" : "Kurz, Kim", "B-KF 123", 1 + i % 20, 2 + i % 20);
    std::stable_sort(chain.begin(), chain.end(), [](const Trip& a, const Trip& b) { return *a.start < *b.start; });
    QList<Trip> byEmployee = chain;
    std::stable_sort(byEmployee.begin(), byEmployee.end(), [](const Trip& a, const Trip& b) {
        return a.employee != b.employee ? a.employee < b.employee : *a.start < *b.start;
    });
    QTest::newRow("every use overlaps, in both passes") << chain << byEmployee;
    QList<Trip> alone;
    for (int i = 0; i < 120; ++i)
        alone << trip(500 - i * 3, "Ohne, Olaf", i % 3 ? "HH-XY 1" : "B-KF 123", 10, i % 2 ? 9 : 11, i % 4 ? -1 : 5);
    QTest::newRow("single-record findings, some records clean") << alone << QList<Trip>{};
}

void tst_findingstore::sameLinesWhereverKept() {
    QFETCH(QList<Trip>, byVehicle);
    QFETCH(QList<Trip>, byEmployee);
    const QStringList inMemory = lines(byVehicle, byEmployee, 1 << 20);
    QVERIFY(inMemory.size() > 100);
    QVERIFY(!inMemory.join(QLatin1Char('\n')).contains(QStringLiteral("out of order")));
    // One piece per file gives more files than one merge reads at once.
    for (const qsizetype piecesInMemory : {qsizetype(1), qsizetype(7), qsizetype(64)})
        QCOMPARE(lines(byVehicle, byEmployee, piecesInMemory), inMemory);
}

void tst_findingstore::aStoreThatCannotBeWrittenSaysSo_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("no such folder") << QStringLiteral("/nonexistent/kfz-test");
    QTest::newRow("a file, not a folder") << QCoreApplication::applicationFilePath();
}

// Where no temporary file can be made, check must say so rather than print part of its findings, and
// never put its files into the working folder instead.
void tst_findingstore::aStoreThatCannotBeWrittenSaysSo() {
    QFETCH(QString, folder);
    const QByteArray kept = qgetenv("TMPDIR");
    qputenv("TMPDIR", folder.toLocal8Bit());
    const QStringList printed = lines({trip(1, "A", "X", 10, 9), trip(2, "A", "X", 10, 9)}, {}, 1);
    if (kept.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", kept);
    QCOMPARE(printed.size(), 1);
    QVERIFY2(printed.first().startsWith(QStringLiteral("Die Befunde können nicht zwischengespeichert werden: ")),
             qPrintable(printed.first()));
    QVERIFY(QDir().entryList({QStringLiteral("kfz-befunde-*")}).isEmpty());
}

KFZ_CORE_TEST_MAIN(tst_findingstore)
#include "tst_findingstore.moc"

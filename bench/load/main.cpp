/*
 * Runs the load test with one executable in two roles. Started normally, it goes through the
 * engines and desk counts one after the other: it prepares a log, starts the desks as child
 * processes of itself, reads their journals from their standard output and has them judged against
 * the log. Started with the word desk as first argument, it is one such child. Both sides keep to
 * a fixed exchange: the child prints a ready line, the parent answers with a line after waiting
 * for every desk, and the child works, prints its journal and exits with 0.
 */
#include "Desk.h"
#include "Journal.h"
#include "Verdict.h"

#include "records/store/Database.h"
#include "support/MariaDbServer.h"
#include "support/PgServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <memory>

// The load test: N desks, each a process of its own with its own connection, add and edit records in one
// log at once, on a SQLite file and on a PostgreSQL server; then the log is compared with what every desk
// was told. Prints one table row per engine and number of desks. Exits with 1 when a write was lost.
//   kfz-bench-load [--seconds S] [--desks 2,8,32] [--engines sqlite,postgresql,mariadb] [--max-writes M] [--seed X]

namespace {

// parse() sets every field anew from the command line's own defaults, so a default changed only
// here has no effect.
struct Options {
    int seconds = 3;
    int maxWrites = 5000;
    quint32 seed = 0;
    QList<int> desks{2, 8, 32};
    QStringList engines{QStringLiteral("sqlite"), QStringLiteral("postgresql"), QStringLiteral("mariadb")};
};

// One stream for the whole process, so that the table rows keep their order. Callers flush after a
// row to show it before the next run begins.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// kfz-bench-load desk LOCATION NUMBER MILLISECONDS MAXWRITES SEED: says "ready", waits for a line on
// stdin, works, and prints its journal.
int runDesk(const QStringList& arguments) {
    // The program name and the word desk count too, so five values make seven arguments.
    // runDesks() must pass them in this order.
    if (arguments.size() != 7)
        return 2;
    records::Database db = records::Database::open(arguments[2]);
    if (!db.isOpen()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.openError()->message));
        return 2;
    }
    std::printf("ready\n");
    // Standard output is a pipe here and is buffered; without the flush the parent would wait for
    // the line while the desk waits for the start.
    std::fflush(stdout);
    char go[16];
    if (!std::fgets(go, sizeof go, stdin))
        return 2;
    const load::DeskPlan plan{arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt(), arguments[6].toUInt()};
    const load::Journal journal = load::work(db, plan);
    // After the ready line the journal must be the only output, as the parent parses all the rest
    // as one JSON document.
    std::fputs(QJsonDocument(journal.toJson()).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Only desks that ended well add a journal, so there can be fewer than desks started; error keeps
// the last failure noted.
struct Run {
    QList<load::Journal> journals;
    QString error;
    qint64 milliseconds = 0;
};

// Starts the desks, lets them begin together once all are connected, and gathers their journals.
Run runDesks(const QString& location, int count, const Options& options) {
    Run run;
    std::vector<std::unique_ptr<QProcess>> desks;
    for (int number = 1; number <= count; ++number) {
        auto desk = std::make_unique<QProcess>();
        // Each desk of a run gets a seed of its own that a repeated run gives it again: with seed
        // 100, desks 1 and 2 get 101 and 102.
        desk->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("desk"), location, QString::number(number), QString::number(options.seconds * 1000),
                     QString::number(options.maxWrites), QString::number(options.seed + quint32(number))});
        desks.push_back(std::move(desk));
    }
    for (auto& desk : desks) {
        if (!desk->waitForReadyRead(60000) || !desk->readLine().startsWith("ready")) {
            // Gives a failing desk a second to end, so that its message on standard error can
            // arrive.
            desk->waitForFinished(1000);
            run.error = QStringLiteral("a desk did not start: ") + QString::fromLocal8Bit(desk->readAllStandardError());
        }
    }
    // The clock starts after the wait for the ready lines, so starting and connecting do not lower
    // the rate.
    QElapsedTimer clock;
    clock.start();
    for (auto& desk : desks) {
        // Written at once: QProcess would send it only when it next waits on this desk.
        desk->write("go\n");
        desk->waitForBytesWritten(10000);
    }
    for (auto& desk : desks) {
        // Allows two minutes beyond the working time: for 3 seconds of work the wait is at most
        // 123 seconds.
        const bool finished = desk->waitForFinished(options.seconds * 1000 + 120000);
        const QByteArray output = desk->readAllStandardOutput();
        // The journal of a failed desk is left out, so records it did store appear in the verdict
        // as reported by no desk.
        if (!finished || desk->exitStatus() != QProcess::NormalExit || desk->exitCode() != 0) {
            run.error = QStringLiteral("a desk failed: ") + QString::fromLocal8Bit(desk->readAllStandardError());
            desk->kill();
            desk->waitForFinished();
            continue;
        }
        run.journals << load::Journal::fromJson(QJsonDocument::fromJson(output).object());
    }
    run.milliseconds = clock.elapsed();
    return run;
}

// A new, empty log for one run; the tables are made before the desks connect.
QString freshLog(const QString& engine, int desks, const QTemporaryDir& folder, QString* why) {
    // The number of desks is part of the name, so runs with different counts do not meet in one
    // log. An empty result means failure, with the reason in why.
    if (engine == QLatin1String("sqlite"))
        return folder.filePath(QStringLiteral("fahrten-%1.sqlite").arg(desks));
    const QString name = QStringLiteral("last_%1").arg(desks);
    if (engine == QLatin1String("mariadb")) {
        MariaDbServer* server = MariaDbServer::instance();
        if (!server || !server->createDatabase(name)) {
            *why = server ? QStringLiteral("no database %1").arg(name) : MariaDbServer::whyNot();
            return {};
        }
        return server->uri(name);
    }
    PgServer* server = PgServer::instance();
    if (!server || !server->createDatabase(name)) {
        *why = server ? QStringLiteral("no database %1").arg(name) : PgServer::whyNot();
        return {};
    }
    return server->uri(name);
}

// With a kind K refused three times and one refused read this gives "3 K, 1 refused reads".
// Refused reads appear in this cell only, as refusedWrites() does not count them.
QString refusalSummary(const load::Verdict& verdict) {
    QStringList parts;
    for (auto it = verdict.refused.cbegin(); it != verdict.refused.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    if (verdict.refusedReads > 0)
        parts << QStringLiteral("%1 refused reads").arg(verdict.refusedReads);
    return parts.isEmpty() ? QStringLiteral("–") : parts.join(QStringLiteral(", "));
}

// Returns true only for a run that took place, was judged clean and had no failed desk, so an
// engine that is not available also makes the program exit with 1.
bool runOne(const QString& engine, int desks, const Options& options, const QTemporaryDir& folder) {
    QString why;
    const QString location = freshLog(engine, desks, folder, &why);
    records::Database check = location.isEmpty() ? records::Database() : records::Database::open(location);
    if (!check.isOpen()) {
        // A reason in why comes from freshLog(); without one the log has a location but did not
        // open. The empty cells fill the row up to the width of the header.
        out() << QStringLiteral("| %1 | %2 | not run: %3 |||||||||\n")
                     .arg(engine)
                     .arg(desks)
                     .arg(why.isEmpty() ? check.openError()->message : why)
              << Qt::flush;
        return false;
    }
    const Run run = runDesks(location, desks, options);
    const load::Verdict verdict = load::judge(check, run.journals);
    const int stored = verdict.storedNew + verdict.storedEdits;
    // The last cell is stored writes per second: 4500 writes in 3000 ms give 1500. A run of 0 ms
    // shows 0 instead of dividing by zero.
    out() << QStringLiteral("| %1 | %2 | %3 | %4 new, %5 edits | %6 | %7 | %8 | %9 | %10 | %11 | %12 |\n")
                 .arg(engine)
                 .arg(desks)
                 .arg(stored)
                 .arg(verdict.storedNew)
                 .arg(verdict.storedEdits)
                 .arg(verdict.refusedWrites())
                 .arg(refusalSummary(verdict))
                 .arg(verdict.lost)
                 .arg(verdict.unexplained)
                 .arg(verdict.history)
                 .arg(verdict.chain)
                 .arg(QString::number(run.milliseconds > 0 ? stored * 1000.0 / run.milliseconds : 0, 'f', 0))
          << Qt::flush;
    // Problems go to standard error, which keeps the table on standard output whole.
    for (const QString& problem : verdict.problems)
        std::fprintf(stderr, "  %s/%d: %s\n", qPrintable(engine), desks, qPrintable(problem));
    if (!run.error.isEmpty())
        std::fprintf(stderr, "  %s/%d: %s\n", qPrintable(engine), desks, qPrintable(run.error));
    return verdict.clean() && run.error.isEmpty();
}

Options parse(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("N desks adding and editing records in one log at once"));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("how long each run lasts"),
                                     QStringLiteral("S"), QStringLiteral("3"));
    const QCommandLineOption desks(QStringLiteral("desks"), QStringLiteral("numbers of desks"), QStringLiteral("LIST"),
                                   QStringLiteral("2,8,32"));
    const QCommandLineOption engines(QStringLiteral("engines"), QStringLiteral("sqlite, postgresql, mariadb"),
                                     QStringLiteral("LIST"), QStringLiteral("sqlite,postgresql,mariadb"));
    const QCommandLineOption maxWrites(QStringLiteral("max-writes"), QStringLiteral("writes per desk at most"),
                                       QStringLiteral("M"), QStringLiteral("5000"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("of the desks' choices; random when none"),
                                  QStringLiteral("X"));
    parser.addOptions({seconds, desks, engines, maxWrites, seed});
    parser.process(app);
    Options options;
    // toInt() gives 0 for text that is no number, so qMax turns that into 1 as well; in the same
    // way the desk list 2,x,8 becomes 2, 1 and 8.
    options.seconds = qMax(1, parser.value(seconds).toInt());
    options.maxWrites = qMax(1, parser.value(maxWrites).toInt());
    // main() prints the seed above the table, so a random one can be given again with --seed.
    options.seed = parser.isSet(seed) ? parser.value(seed).toUInt() : QRandomGenerator::global()->generate();
    options.engines = parser.value(engines).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Drops the defaults, which the loop would otherwise add to.
    options.desks.clear();
    for (const QString& count : parser.value(desks).split(QLatin1Char(','), Qt::SkipEmptyParts))
        options.desks << qMax(1, count.toInt());
    return options;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Must come before parse(), which would take these words as positional arguments, and the
    // child would start the whole load test again.
    if (app.arguments().value(1) == QLatin1String("desk"))
        return runDesk(app.arguments());
    const Options options = parse(app);
    // Deleted together with the SQLite files when main() returns, so it has to outlive the runs.
    const QTemporaryDir folder;
    out() << QStringLiteral("Each run: %1 s or %2 writes per desk, seed %3.\n\n")
                 .arg(options.seconds)
                 .arg(options.maxWrites)
                 .arg(options.seed)
          << "| engine | desks | stored | of which | refused | refusals by kind | lost | unexplained | history wrong "
             "| chain findings | stored/s |\n"
          << "|---|---:|---:|---|---:|---|---:|---:|---:|---:|---:|\n"
          << Qt::flush;
    bool clean = true;
    for (const QString& engine : options.engines) {
        // runOne() stands on the left so that && cannot skip it: after a failed run the others
        // still take place.
        for (int desks : options.desks)
            clean = runOne(engine, desks, options, folder) && clean;
    }
    return clean ? 0 : 1;
}

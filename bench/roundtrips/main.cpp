// Round trips to a PostgreSQL server over a slow link: the program's start-up, a move and a save through a
// loopback proxy that delays each direction, against psql doing the same over the same proxy, with the
// statements each sends counted in the server's log (log_statement = 'all' on a throwaway server). Prints a
// Markdown section.
//   kfz-bench-roundtrips [RUNS]
#include "DelayProxy.h"
#include "Launch.h"
#include "app/Program.h"
#include "app/frm_Kfz_Nutzung.h"
#include "records/store/Database.h"
#include "support/PgServer.h"
#include "ui/Application.h"
#include "ui/CommandButton.h"
#include "ui/MessageBox.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QToolButton>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int rows = 100000;
// In ascending order, because print() takes the last row as the slow link for its table of
// targets.
constexpr std::array<int, 3> roundTripsMs{0, 10, 50};

// The upper of the two middle values when the count is even: 1, 2, 3, 4 gives 3. An empty list
// gives NaN, which ms() and ratio() print as a dash.
double median(QList<double> values) {
    if (values.isEmpty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Statements the server logged: each "statement:" or "execute" line is one the client sent.
class ServerLog {
public:
    // Reads the log by position: mark() notes its size in bytes before an operation, and since()
    // parses only what was appended after that.
    explicit ServerLog(QString path)
        : m_path(std::move(path)) {}
    qint64 mark() const { return QFile(m_path).size(); }
    QStringList since(qint64 mark) const {
        QFile file(m_path);
        QStringList statements;
        if (!file.open(QIODevice::ReadOnly) || !file.seek(mark))
            return statements;
        // Not anchored at the start, so a prefix before "LOG:" does not matter. The second group
        // is the statement as far as it stands on the log's line, and the continuation lines of a
        // longer one do not match, so each statement counts once.
        static const QRegularExpression logged(QStringLiteral("LOG:  (statement|execute [^:]*): (.*)$"));
        for (const QByteArray& line : file.readAll().split('\n')) {
            const auto match = logged.match(QString::fromUtf8(line));
            // Cut to 60 characters for the printed lists; the count is not affected.
            if (match.hasMatch())
                statements << match.captured(2).left(60);
        }
        return statements;
    }

private:
    QString m_path;
};

// The cost of one operation. `ms` is what the measured work reports about itself, while the other
// fields come from the server's log and the proxy.
struct Counted {
    double ms = 0;
    int statements = 0;
    long long turns = 0;
    QStringList text;
};

// What the measurements share. Server and proxy are held by reference and must outlive it, and
// main() fills the members in the order of their declaration.
struct Bench {
    PgServer& server;
    DelayProxy& proxy;
    ServerLog log;
    QString socketFolder;
    int serverPort = 0;

    // Both addresses lead to the proxy's port, so the program and psql meet the same delay. The
    // proxy must be listening already, since its port is 0 until then.
    QString tcpUri() const { return QStringLiteral("postgresql://kfz@127.0.0.1:%1/bench").arg(proxy.port()); }
    std::string psqlTarget() const {
        return QStringLiteral("host=127.0.0.1 port=%1 user=kfz dbname=bench").arg(proxy.port()).toStdString();
    }

    // Takes the log position and the turn count before the work and their growth after it.
    // Everything that reaches the server in between is counted, whichever session sent it, so
    // operations must not overlap. The work returns its own time, which keeps the pause below out
    // of the figure.
    template <typename Work> Counted counted(Work&& work) {
        // The server writes its log line before it answers; a moment for the write to reach the file.
        const qint64 mark = log.mark();
        const long long turns = proxy.turns();
        Counted result;
        result.ms = work();
        QThread::msleep(20);
        result.text = log.since(mark);
        result.statements = int(result.text.size());
        result.turns = proxy.turns() - turns;
        return result;
    }
};

// Creates and fills the database and hands back the server's socket folder and port, which main()
// needs for the proxy. On false the caller gives up.
bool prepareServer(PgServer& server, QString& socketFolder, int& port) {
    if (!server.createDatabase(QStringLiteral("bench")))
        return false;
    // The server's address carries host and port as query items, the host being the folder of its
    // Unix socket.
    const QUrlQuery query(QUrl(server.uri(QStringLiteral("bench"))).query());
    socketFolder = query.queryItemValue(QStringLiteral("host"));
    port = query.queryItemValue(QStringLiteral("port")).toInt();
    {
        // The block closes this connection before the administrative one fills the tables.
        records::Database db = records::Database::open(server.uri(QStringLiteral("bench"))); // creates the tables
        if (!db.isOpen()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.openError()->message));
            return false;
        }
    }
    // Connects through the socket folder and not through the proxy, so filling the tables is not
    // delayed.
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench-admin"));
    admin.setHostName(socketFolder);
    admin.setPort(port);
    admin.setUserName(QStringLiteral("kfz"));
    admin.setDatabaseName(QStringLiteral("bench"));
    if (!admin.open())
        return false;
    QSqlQuery q(admin);
    // The order matters: vehicles before the uses that name them, ANALYZE once the rows are there,
    // and logging switched on last. Vehicles run from B-KF 1000 to B-KF 1888 in steps of 37, and
    // use g takes number g % 25, so each name used exists. Uses last 15 minutes and start every
    // 20, so none overlap.
    const QStringList setUp{
        QStringLiteral("TRUNCATE kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie"),
        QStringLiteral("INSERT INTO Firmenfahrzeuge (Kennzeichen) SELECT 'B-KF ' || (1000 + 37 * g) "
                       "FROM generate_series(0, 24) g"),
        QStringLiteral("INSERT INTO kfz_Nutzung (id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz) "
                       "SELECT g, 'Anna Müller', timestamp '1990-01-01 06:00' + g * interval '20 minutes', "
                       "timestamp '1990-01-01 06:15' + g * interval '20 minutes', 3 + g % 480, "
                       "'B-KF ' || (1000 + 37 * (g % 25)) FROM generate_series(1, %1) g")
            .arg(rows),
        // The ids above were given, so the table's own counter starts after them for new records.
        QStringLiteral("SELECT setval(pg_get_serial_sequence('kfz_nutzung', 'id'), (SELECT max(id) FROM kfz_Nutzung))"),
        QStringLiteral("ANALYZE"),
        QStringLiteral("ALTER SYSTEM SET log_statement = 'all'"),
        QStringLiteral("SELECT pg_reload_conf()"),
    };
    // Each statement is executed by itself, outside a transaction, as ALTER SYSTEM is refused
    // inside one. The first failure stops the set-up.
    for (const QString& statement : setUp) {
        if (!q.exec(statement)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(statement), qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// The window over the proxy, as the program builds it; the figures are taken in this process.
struct WindowRun {
    // For move, save, add and remove, the time is replaced by the median at the end of
    // runWindow(), while statements, trips and texts are those of the last pass. The others are
    // single measurements.
    Counted open, move, enterEdit, firstSave, save, firstAdd, add, remove;
};

// Drives one window through opening, moves, edits, additions and deletions, in that order and in
// one session. The order counts: the first save and the first new record are kept apart, so
// nothing before them may save or add.
WindowRun runWindow(Bench& bench, int runs) {
    WindowRun result;
    std::unique_ptr<records::Database> db;
    std::unique_ptr<frm_Kfz_Nutzung> window;
    result.open = bench.counted([&] {
        QElapsedTimer timer;
        timer.start();
        db = std::make_unique<records::Database>(records::Database::open(bench.tcpUri()));
        window = std::make_unique<frm_Kfz_Nutzung>(*db);
        QEventLoop painted;
        // Queued, so that the signal is handled inside painted.exec() even if it is emitted during
        // showMaximized(). A direct quit() before the loop runs would be lost, and exec() would
        // then wait on.
        QObject::connect(window.get(), &frm_Kfz_Nutzung::firstRecordPainted, &painted, &QEventLoop::quit,
                         Qt::QueuedConnection);
        window->showMaximized();
        painted.exec();
        return timer.nsecsElapsed() / 1e6;
    });
    ui::NavigationBar* bar = window->data_Kfz_Nutzung.bar();
    QList<double> moves, saves;
    // At least five moves, even when fewer runs are asked for.
    for (int i = 0; i < std::max(runs, 5); ++i) {
        result.move = bench.counted([&] {
            QElapsedTimer timer;
            timer.start();
            // click() returns after the directly connected handlers have run, so the time includes
            // the queries they wait for.
            bar->nextButton()->click();
            return timer.nsecsElapsed() / 1e6;
        });
        moves << result.move.ms;
    }
    // Answers OK to messages the clicks below may bring up, so that the run does not stop to wait
    // for a person.
    ui::setMessageAnswerer([](const ui::MessageRequest&) { return int(ui::vbOK); });
    // One pass more than `runs`: pass 0 gives the first save and stays out of the median. The same
    // button starts the edit and, clicked again, confirms it, so the two clicks are counted
    // separately.
    for (int i = 0; i <= runs; ++i) {
        result.enterEdit = bench.counted([&] {
            QElapsedTimer timer;
            timer.start();
            window->cmd_Edit->click();
            return timer.nsecsElapsed() / 1e6;
        });
        // Alternates between two values (124,5, then 123,5, then 124,5) so that a save finds a
        // value different from the one saved before. The comma is the German decimal sign.
        window->txt_Kilometer->setText(i % 2 ? QStringLiteral("123,5") : QStringLiteral("124,5"));
        result.save = bench.counted([&] {
            QElapsedTimer timer;
            timer.start();
            window->cmd_Edit->click();
            return timer.nsecsElapsed() / 1e6;
        });
        if (i == 0)
            result.firstSave = result.save;
        else
            saves << result.save.ms;
    }
    // A new record (the confirming click, with what the window shows afterwards) and its deletion (with the
    // move to the last record that follows), the first of each in the session apart.
    QList<double> adds, removals;
    for (int i = 0; i <= runs; ++i) {
        // The first click opens the new record and the second confirms it; only the second is
        // measured.
        window->cmd_neu->click();
        window->txt_Mitarbeiter->setText(QStringLiteral("Neu, Nina"));
        const Counted added = bench.counted([&] {
            QElapsedTimer timer;
            timer.start();
            window->cmd_neu->click();
            return timer.nsecsElapsed() / 1e6;
        });
        // Deletes in the same pass what was just added, so the table does not grow from pass to
        // pass.
        const Counted removed = bench.counted([&] {
            QElapsedTimer timer;
            timer.start();
            window->cmd_loeschen->click();
            return timer.nsecsElapsed() / 1e6;
        });
        // The first deletion is carried out but not kept; only the first addition has a line of
        // its own in the report.
        if (i == 0) {
            result.firstAdd = added;
        } else {
            result.add = added;
            result.remove = removed;
            adds << added.ms;
            removals << removed.ms;
        }
    }
    result.move.ms = median(moves);
    result.save.ms = median(saves);
    result.add.ms = median(adds);
    result.remove.ms = median(removals);
    // The window was built on *db, so it has to go first.
    window.reset();
    db.reset();
    return result;
}

// psql's own figure for one statement (\timing), median of `runs` in one session; statements and trips per
// statement, without those of the session's start and end.
Counted psqlSession(Bench& bench, const QString& statement, int runs);

// Runs an otherwise equal session without the statement and subtracts it, so start and end of the
// session drop out. With 5 runs, 8 trips against 3 leave (8 - 3) / 5 = 1 per statement. `runs`
// must be above 0, which main() ensures; the time is already a median and stays as it is.
Counted psqlStatement(Bench& bench, const QString& statement, int runs) {
    const Counted empty = psqlSession(bench, statement, 0);
    Counted counted = psqlSession(bench, statement, runs);
    counted.statements = int(std::lround(double(counted.statements - empty.statements) / runs));
    counted.turns = std::llround(double(counted.turns - empty.turns) / runs);
    return counted;
}

// Writes a script with the statement repeated `runs` times and lets psql execute it over one
// connection. With 0 runs only the session itself is counted, and the time is NaN.
Counted psqlSession(Bench& bench, const QString& statement, int runs) {
    // The process id in the name keeps two benchmarks running at once from sharing a script.
    const QString script = QStringLiteral("/tmp/kfz-bench-psql-%1.sql").arg(getpid());
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("\\timing on\n");
    for (int i = 0; i < runs; ++i)
        file.write(statement.toUtf8() + ";\n");
    file.close();
    const std::string output = script.toStdString() + ".out";
    // Returns 0 as the time, because the duration of the whole process is not wanted; it is
    // replaced below by the median of psql's own timings.
    Counted counted = bench.counted([&] {
        // -X leaves out the user's psqlrc, whose settings could add statements or change the
        // output.
        bench::launch({QStandardPaths::findExecutable(QStringLiteral("psql")).toStdString(), "-X", "-q", "-d",
                       bench.psqlTarget(), "-f", script.toStdString()},
                      120, output);
        return 0.0;
    });
    QFile result(QString::fromStdString(output));
    QList<double> times;
    // psql translates its output, so the German word and the decimal comma are accepted too:
    // "Zeit: 50,312 ms" becomes 50.312.
    static const QRegularExpression timing(QStringLiteral("^(Time|Zeit): ([0-9.,]+) ms"));
    if (result.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : result.readAll().split('\n')) {
            const auto match = timing.match(QString::fromUtf8(line));
            if (match.hasMatch())
                times << match.captured(2).replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
        }
    }
    QFile::remove(script);
    QFile::remove(QString::fromStdString(output));
    counted.ms = median(times);
    return counted;
}

const QString firstRecord =
    QStringLiteral("SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz FROM kfz_Nutzung "
                   "ORDER BY id LIMIT 1");
const QString vehicleList = QStringLiteral("SELECT Kennzeichen FROM Firmenfahrzeuge ORDER BY Kennzeichen");
// The ids run from 1 without gaps, so this finds record 501 through the key.
const QString nextRecord =
    QStringLiteral("SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz FROM kfz_Nutzung "
                   "WHERE id > 500 ORDER BY id LIMIT 1");
// A save in one statement: lock, log the version before, update with the check, return what to show.
const QString oneStatementSave = QStringLiteral(
    "WITH old AS (SELECT * FROM kfz_Nutzung WHERE id = 600 FOR UPDATE), "
    "logged AS (INSERT INTO kfz_Nutzung_Historie (id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, Aenderung, "
    "Zeitpunkt, Benutzer) SELECT id, Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, 'geaendert', "
    "localtimestamp, current_user FROM old) "
    "UPDATE kfz_Nutzung u SET km = 123.5 FROM old WHERE u.id = old.id AND u.km IS NOT DISTINCT FROM old.km "
    "RETURNING u.id, u.Mitarbeiter, u.Nutzung_Beginn, u.Nutzung_Ende, u.km, u.kfz");

// One round trip's results. The start-up times are medians over all runs, while the two start-up
// counts, with their own times, come from the first run only.
struct Row {
    int roundTripMs;
    double startWhole, startFirstFrame, psqlStart;
    Counted startStatements, psqlStartStatements;
    WindowRun window;
    Counted psqlMove, psqlSave;
};

// Sets the delay first, as everything after it goes through the proxy: 50 ms become 25000 µs in
// each direction. Program, first frame and psql take turns within each run, so a change in the
// machine's load touches all three rather than one series.
Row measure(Bench& bench, int roundTripMs, int runs) {
    bench.proxy.setRoundTrip(std::chrono::milliseconds(roundTripMs));
    Row row{};
    row.roundTripMs = roundTripMs;
    const std::string uri = bench.tcpUri().toStdString();
    QList<double> whole, frames, psql;
    for (int i = 0; i < runs; ++i) {
        const Counted program = bench.counted(
            [&] { return bench::launch({KFZ_PROGRAM, "--database", uri, "--exit-after-first-paint"}).milliseconds; });
        if (i == 0)
            row.startStatements = program;
        whole << program.ms;
        // Only the time is taken here; this start is not wrapped in counted(), so it adds nothing
        // to the figures for statements and trips.
        frames << bench::launch({KFZ_OUR_WINDOW, "--first-frame", uri}).firstFrameMs;
        // Both queries go into one psql process, so the connection is paid for once, as in the
        // program's start-up.
        const Counted client = bench.counted([&] {
            return bench::launch({QStandardPaths::findExecutable(QStringLiteral("psql")).toStdString(), "-X", "-q",
                                  "-d", bench.psqlTarget(), "-c", firstRecord.toStdString(), "-c",
                                  vehicleList.toStdString()},
                                 60, "/dev/null")
                .milliseconds;
        });
        if (i == 0)
            row.psqlStartStatements = client;
        psql << client.ms;
    }
    row.startWhole = median(whole);
    row.startFirstFrame = median(frames);
    row.psqlStart = median(psql);
    row.window = runWindow(bench, runs);
    row.psqlMove = psqlStatement(bench, nextRecord, runs);
    // Record 600 starts with km 3 + 600 % 480 = 123, so the first run changes it to 123.5. Later
    // runs write the same value again but still lock, log and update the row.
    row.psqlSave = psqlStatement(bench, oneStatementSave, runs);
    return row;
}

QString ms(double value) {
    return std::isnan(value) ? QStringLiteral("—") : QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

// The test for b <= 0 is needed besides NaN, since a positive time divided by 0 gives infinity,
// which isnan() does not catch.
QString ratio(double a, double b) {
    return std::isnan(a / b) || b <= 0 ? QStringLiteral("—") : QStringLiteral("%1 ×").arg(a / b, 0, 'f', 2);
}

QString verdict(bool holds) {
    return holds ? QStringLiteral("**holds**") : QStringLiteral("**missed**");
}

void print(const QList<Row>& table, int runs) {
    QTextStream out(stdout);
    out << "\n## PostgreSQL over a slow link\n\n"
        << "A throwaway PostgreSQL server (" << rows << " uses, 25 vehicles) behind a loopback TCP proxy that "
        << "holds every chunk for half the round trip in each direction (`bench/roundtrips/DelayProxy.cpp`; the "
        << "TCP handshake itself is not delayed). *Statements*: what the server logged with `log_statement = "
        << "'all'` for the operation; *trips*: the client's turns the proxy counted (a send after an answer), "
        << "including the connection's start-up and authentication. **ours**: start-up is "
        << "`kfz-nutzung --exit-after-first-paint` as a whole process and, to its first frame, "
        << "`kfz-bench-our-window --first-frame`; a move is a click on \"next\", a save the click that confirms an "
        << "edit of one field (write and what the window shows afterwards), both in the program's window in "
        << "this process. **psql** does the same over the same proxy: start-up is `psql -c` of the first record "
        << "and the vehicle list as a whole process; a move is the next record by key; a save one data-modifying "
        << "`WITH` that locks, logs the version before, updates with the check and returns the row (psql's own "
        << "`\\timing`). Medians of " << runs << " runs. The whole process's statements include those it "
        << "sends on closing.\n\n"
        << "| RTT | operation | ours | psql | ours/psql | statements ours | psql | trips ours | psql |\n"
        << "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row& row : table) {
        // The times are passed separately from the counts, because for start-up the medians are in
        // the Row and a.ms would be the first run's time.
        const auto line = [&](const QString& what, double ours, double psql, const Counted& a, const Counted& b) {
            out << "| " << row.roundTripMs << " ms | " << what << " | " << ms(ours) << " | " << ms(psql) << " | "
                << ratio(ours, psql) << " | " << a.statements << " | " << b.statements << " | " << a.turns << " | "
                << b.turns << " |\n";
        };
        line(QStringLiteral("start-up, whole process"), row.startWhole, row.psqlStart, row.startStatements,
             row.psqlStartStatements);
        // Written by hand because psql has no counterpart: the empty cells keep the nine columns
        // aligned.
        out << "| " << row.roundTripMs << " ms | start-up to the first frame | " << ms(row.startFirstFrame)
            << " | | | | | | |\n";
        line(QStringLiteral("move"), row.window.move.ms, row.psqlMove.ms, row.window.move, row.psqlMove);
        out << "| " << row.roundTripMs << " ms | start-up in this process, to the first paint | "
            << ms(row.window.open.ms) << " | | | " << row.window.open.statements << " | | " << row.window.open.turns
            << " | |\n";
        line(QStringLiteral("save"), row.window.save.ms, row.psqlSave.ms, row.window.save, row.psqlSave);
        // Compared with the same psql figure as the later saves; psql's first save is not kept
        // apart.
        line(QStringLiteral("first save of the session"), row.window.firstSave.ms, row.psqlSave.ms,
             row.window.firstSave, row.psqlSave);
        out << "| " << row.roundTripMs << " ms | entering edit mode | " << ms(row.window.enterEdit.ms) << " | | | "
            << row.window.enterEdit.statements << " | | " << row.window.enterEdit.turns << " | |\n";
        const auto ownLine = [&](const QString& what, const Counted& a) {
            out << "| " << row.roundTripMs << " ms | " << what << " | " << ms(a.ms) << " | | | " << a.statements
                << " | | " << a.turns << " | |\n";
        };
        ownLine(QStringLiteral("new record"), row.window.add);
        ownLine(QStringLiteral("first new record of the session"), row.window.firstAdd);
        ownLine(QStringLiteral("deletion, with the move to the last record"), row.window.remove);
    }
    // The longest round trip, as long as roundTripsMs ascends. The table must not be empty; main()
    // adds one row per round trip.
    const Row& slow = table.last();
    out << "\n| Target | Limit | Measured | |\n|---|---|---|---|\n"
        << "| Statements of a move | 1 | " << slow.window.move.statements << " | "
        << verdict(slow.window.move.statements <= 1) << " |\n"
        << "| Statements of a save, with what it shows afterwards | ≤ 2 | " << slow.window.save.statements << " | "
        << verdict(slow.window.save.statements <= 2) << " |\n"
        << "| … the first save of a session | ≤ 2 | " << slow.window.firstSave.statements << " | "
        << verdict(slow.window.firstSave.statements <= 2) << " |\n"
        << "| Statements at start-up, to the first record shown | ≤ 10 | " << slow.window.open.statements << " | "
        << verdict(slow.window.open.statements <= 10) << " |\n"
        << "| First record shown at " << slow.roundTripMs << " ms round trip | ≤ 0.75 s | " << ms(slow.startFirstFrame)
        << " | " << verdict(slow.startFirstFrame <= 750) << " |\n\n"
        << "Statements at start-up (" << slow.window.open.statements << "), as the server logged them:\n\n";
    // A backtick inside a statement would end the Markdown code span early, so it is printed as an
    // apostrophe.
    for (const QString& statement : slow.window.open.text)
        out << "- `" << QString(statement).replace(QLatin1Char('`'), QLatin1Char('\'')) << "`\n";
    const auto listed = [&](const char* what, const Counted& counted) {
        out << "\nStatements of " << what << " (" << counted.statements << "):\n\n";
        for (const QString& statement : counted.text)
            out << "- `" << QString(statement).replace(QLatin1Char('`'), QLatin1Char('\'')) << "`\n";
    };
    listed("the first save", slow.window.firstSave);
    // These texts are from the last pass, so they show the statements once the session has
    // settled.
    listed("a later new record", slow.window.add);
    listed("a deletion", slow.window.remove);
    out << "\n";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung"));
    installGermanTexts(app);
    ui::setUpLook(app);
    // atoi() gives 0 for a text that is not a number, which becomes 1, as do negative values. At
    // least one run is needed, since psqlStatement() divides by it.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    PgServer* server = PgServer::instance();
    if (!server) {
        std::fprintf(stderr, "No PostgreSQL server: %s\n", qPrintable(PgServer::whyNot()));
        return 2;
    }
    QString folder;
    int port = 0;
    if (!prepareServer(*server, folder, port))
        return 2;
    // PostgreSQL names its socket after the port, so port 5432 gives ".s.PGSQL.5432" in the
    // folder.
    DelayProxy proxy(QStringLiteral("%1/.s.PGSQL.%2").arg(folder).arg(port).toStdString());
    if (!proxy.start())
        return 2;
    // Built only after the proxy has started, and from the server's log in the socket folder,
    // whose growth counted() reads.
    Bench bench{*server, proxy, ServerLog(folder + QStringLiteral("/server.log")), folder, port};
    QList<Row> table;
    for (const int roundTrip : roundTripsMs)
        table << measure(bench, roundTrip, runs);
    print(table, runs);
    return 0;
}

#pragma once

#include <QElapsedTimer>
#include <QString>

class QTextStream;

namespace cli {

// How far a long command has come, on standard error once a second, and only where standard error is a
// terminal: a cron job's mail or a redirected log gets none of it. The line is overwritten in place and
// cleared at the end, so the command's own output stays as it is. A command that prints its results on
// standard output shows progress only while that output goes elsewhere (a file, a pipe).
class Progress {
public:
    // `unit` names what is counted in the plural ("Fahrten", "Seiten"); `total` 0: not known. `results`:
    // the stream a command prints its results on, when it is not a file of its own.
    Progress(QTextStream& err, QString unit, qint64 total, QTextStream* results = nullptr);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Whether progress is shown at all: the caller may skip counting a total when it is not.
    static bool shown(QTextStream& err, QTextStream* results = nullptr);

    void step() {
        ++m_done;
        if (m_active && m_sinceShown.hasExpired(1000))
            show();
    }
    // Says something once, on its own line, where progress is shown.
    void say(const QString& line);
    // Counts something else from now on.
    void restart(QString unit, qint64 total);
    // The work is over: the line is cleared before the command says how it went.
    void finish();

private:
    void show();
    void clear();

    QTextStream& m_err;
    QString m_unit;
    qint64 m_total;
    qint64 m_done = 0;
    bool m_active;
    bool m_lineShown = false;
    QElapsedTimer m_sinceShown;
};

} // namespace cli

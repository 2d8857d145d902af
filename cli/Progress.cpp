/*
 * Keeps one counter line up to date on the error stream and removes it before other text.
 * m_lineShown records whether a line stands there, and m_active whether say() may write.
 */
#include "cli/Progress.h"

#include "cli/ImportCommand.h"

#include <QLocale>
#include <QTextStream>

namespace cli {

namespace {

QString number(qint64 value) {
    return QLocale(QLocale::German).toString(value);
}

} // namespace

Progress::Progress(QTextStream& err, QString unit, qint64 total, QTextStream* results)
    : m_err(err)
    , m_unit(std::move(unit))
    , m_total(total)
    , m_active(shown(err, results)) {
    m_sinceShown.start();
}

bool Progress::shown(QTextStream& err, QTextStream* results) {
    // With both streams on terminals, counter and results would mix; without a results stream,
    // just the error stream counts.
    return ImportProgress::isTerminal(err) && !(results && ImportProgress::isTerminal(*results));
}

void Progress::show() {
    // Back to the line's start, the text, the rest of the line erased.
    m_err << '\r'
          << (m_total > 0 ? QStringLiteral("%1 von %2 %3 …").arg(number(m_done), number(m_total), m_unit)
                          : QStringLiteral("%1 %2 …").arg(number(m_done), m_unit))
          << "\x1b[K" << Qt::flush;
    m_lineShown = true;
    m_sinceShown.restart();
}

void Progress::clear() {
    if (!m_lineShown)
        return;
    m_err << "\r\x1b[K" << Qt::flush;
    m_lineShown = false;
}

// The counter line is erased first, so the message does not run into it.
void Progress::say(const QString& line) {
    if (!m_active)
        return;
    clear();
    m_err << line << Qt::endl;
}

void Progress::restart(QString unit, qint64 total) {
    clear();
    m_unit = std::move(unit);
    m_total = total;
    m_done = 0;
    m_sinceShown.restart();
}

// Also silences a later say(); calling it twice does no harm.
void Progress::finish() {
    clear();
    m_active = false;
}

} // namespace cli

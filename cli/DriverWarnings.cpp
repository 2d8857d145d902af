/*
 * Puts a filter in front of Qt's message handler: warnings, debug and info messages of an SQL
 * driver end there, everything else goes on to the handler installed before, or to stderr if there
 * was none.
 */
#include "cli/DriverWarnings.h"

#include <QLatin1StringView>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace cli {

namespace {

QtMessageHandler previous = nullptr;

bool fromSqlDriver(const QMessageLogContext& context, const QString& message) {
    if (context.category && QLatin1StringView(context.category).startsWith(QLatin1StringView("qt.sql")))
        return true;
    // Catches driver messages that were logged without a qt.sql category.
    for (const char* start : {"QPSQL", "QMYSQL", "QSQLITE", "QSQLite", "QSqlQuery", "QSqlDatabase", "QSqlResult",
                              "Unable to free statement", "MySQL: "}) {
        if (message.startsWith(QLatin1StringView(start)))
            return true;
    }
    return false;
}

void withoutDriverWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg) && fromSqlDriver(context, message))
        return;
    if (previous)
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void dropDriverWarnings() {
    // On a second call Qt hands back this very handler; kept as `previous`, it would call itself
    // without end.
    const QtMessageHandler before = qInstallMessageHandler(withoutDriverWarnings);
    if (before != withoutDriverWarnings)
        previous = before;
}

} // namespace cli

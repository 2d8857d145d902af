#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QTextStream;

namespace records {
class Database;
}

namespace cli {

// What a subcommand gets: its own arguments (without its name and without --database), the open
// database, and where to print.
struct Context {
    QStringList arguments;
    records::Database& db;
    QTextStream& out;
    QTextStream& err;
};

struct Command {
    QString name;
    QString synopsis; // shown in --help, German
    std::function<int(Context&)> run;
    bool needsGui = false; // runs in a QGuiApplication, e.g. for the fonts of a PDF
};

// Every subcommand of the program, in the order --help lists them.
const QList<Command>& commands();
const Command* find(const QString& name);

} // namespace cli

#pragma once

#include "records/store/StoreError.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <variant>
#include <vector>

class QCommandLineParser;
class QTextStream;

namespace records {
class Database;
}

namespace cli {

// What a subcommand runs with: its own arguments (without its name), the open log, and where to print.
struct Context {
    QStringList arguments;
    records::Database& db;
    QTextStream& out;
    QTextStream& err;
    QString newLogFile = {}; // the SQLite file opened for this run was new; a command that wrote nothing may remove it
};

// One subcommand. It names and describes itself and declares its options and positional arguments; the
// base builds one QCommandLineParser from that, so help and usage errors read the same for every command.
class Command {
public:
    struct Argument {
        QString syntax;       // as the usage line shows it: "DATEI.csv", "[ID]"
        QString description;  // German
        QString missing = {}; // the usage error when it is left out; empty for one that may be left out
    };
    enum class Outcome { Ready, Help, UsageError };
    struct Parsed {
        Outcome outcome = Outcome::Ready;
        QString reason; // a usage error's own sentence
        QString text;   // what to print: the help, or the usage error with the usage line
    };

    virtual ~Command() = default;

    virtual QString name() const = 0;
    virtual QString description() const = 0; // one line, German, a complete sentence
    virtual QList<QCommandLineOption> options() const { return {}; }
    virtual QList<Argument> positionalArguments() const { return {}; }
    // Draws (the fonts of a PDF) and so runs in a QGuiApplication, though never on a display.
    virtual bool needsGui() const { return false; }
    // The exit status when the log cannot be opened or read.
    virtual int refusedStatus() const { return 1; }
    // Only reads the log, so it may be opened read-only and is never created for it.
    virtual bool onlyReads() const { return false; }
    // Reads the whole log or long parts of it, which is slow without the log's indexes.
    virtual bool readsAtLength() const { return false; }

    // Reads the arguments; nothing is opened or written for that.
    Parsed parse(const QStringList& arguments);
    // The --database value among the arguments parse() read; empty when none was given.
    const QString& database() const { return m_database; }
    QString usage() const;
    QString helpText() const;

    // What a run ends with: its exit status, or what the log or the file system refused.
    using Result = std::variant<int, records::StoreError>;

    // parse(), then runParsed() on the open log: the exit status, 2 for arguments that do not fit.
    int run(Context& context);
    // execute(), a refusal turned into its message and exit status, and a log this run created removed
    // again when the command was refused: a refused command leaves nothing behind.
    int runParsed(Context& context);
    // Runs what parse() read, on the open log: 0 done, or a refusal.
    [[nodiscard]] virtual Result execute(Context& context) = 0;
    // The one place a refusal becomes words: its German message on `err` (it may quote a file or a value,
    // which can hold anything), and refusedStatus() as the exit status.
    int refused(QTextStream& err, const records::StoreError& error) const;

protected:
    // Takes the values of a parse that succeeded, with as many positional arguments as declared; a usage
    // error (kind Usage, a German sentence) when they do not fit.
    [[nodiscard]] virtual records::MaybeError take(const QCommandLineParser& parser) = 0;
    // The usage error for positional arguments beyond those declared: `extra` is the first of them,
    // `given` all that were given.
    virtual QString surplusReason(const QString& extra, const QStringList& given) const;

private:
    // A declared argument left out or one too many, as a usage error; nothing when they fit.
    [[nodiscard]] records::MaybeError countReason(const QStringList& given) const;

    QString m_database;
};

// A log this run created and nothing was written into does not stay behind.
void removeUnusedLog(Context& context);

// The options every invocation knows, the window's too.
QCommandLineOption databaseOption();
QCommandLineOption helpOption();

// "  --von DATUM          Beschreibung" lines, one per option, for help texts.
QString optionLines(const QList<QCommandLineOption>& options);
QString optionSyntax(const QCommandLineOption& option);
// "  export    Beschreibung" lines, one per command.
QString commandLines(const std::vector<std::unique_ptr<Command>>& commands);
// Why a parse of `arguments` with `options` failed, as one German sentence.
QString parseFailure(const QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                     const QStringList& arguments);
// The one wording of every usage error: who refuses, why, the usage line and where help is.
QString usageErrorText(const QString& who, const QString& reason, const QString& usage, const QString& helpCall);

constexpr int usageErrorStatus = 2;

// A usage error, as take() returns it: `reason` is the sentence the usage text quotes.
records::StoreError usageError(const QString& reason);

} // namespace cli

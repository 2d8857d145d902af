/*
 * Takes a command from its arguments to its exit status. run parses first: help goes to
 * context.out with status 0, a usage error to context.err, and otherwise runParsed calls execute.
 * parse checks the number of positional arguments before take sees them, so take can rely on the
 * required ones. Parser and help text are built from the same declared options and arguments,
 * which keeps the two in step. When runParsed ends with a status other than 0, it also has a log
 * file removed that this run created and that holds nothing.
 */
#include "cli/Command.h"

#include "cli/TerminalText.h"

#include "records/store/Database.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

namespace cli {

namespace {

const QString program = QStringLiteral("kfz-nutzung");

// h becomes -h and csv becomes --csv, as they are typed.
QString dashed(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The result points into options, so that list has to outlive it.
const QCommandLineOption* findOption(const QList<QCommandLineOption>& options, const QString& name) {
    for (const QCommandLineOption& option : options) {
        if (option.names().contains(name))
            return &option;
    }
    return nullptr;
}

// Help lines fit a terminal of 80 columns: the description wraps under itself.
QString helpLine(const QString& term, qsizetype width, const QString& description) {
    constexpr qsizetype columns = 79;
    const qsizetype indent = width + 4;
    // The negative field width pads the term on the right. With the two spaces on either side it
    // fills exactly indent columns, where the wrapped lines start too.
    QString text = QStringLiteral("  %1  ").arg(term, -int(width));
    qsizetype used = indent;
    bool first = true;
    for (const QString& word : description.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // At used 60 a word of 18 letters ends at 79 and stays; one of 19 would reach 80 and moves
        // to the next line. The first word never wraps, or the term could stand beside an empty
        // line.
        if (!first && used + 1 + word.size() > columns) {
            text += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            used = indent;
        } else if (!first) {
            text += QLatin1Char(' ');
            ++used;
        }
        text += word;
        used += word.size();
        first = false;
    }
    return text + QLatin1Char('\n');
}

// For arguments the parser has refused: --help next to a mistyped option still brings up the help.
// After -- everything is positional, so a --help there does not count.
bool asksForHelp(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return true;
    }
    return false;
}

} // namespace

// QCommandLineParser says why it stopped only in an English (or translated) sentence; ours names the
// option in the same wording for every command.
QString parseFailure(const QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                     const QStringList& arguments) {
    // Unknown names are reported first, because the loop below passes over options it cannot find.
    if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty())
        return QStringLiteral("Unbekannte Option „%1“.").arg(dashed(unknown.first()));
    for (qsizetype i = 0; i < arguments.size() && arguments[i] != QLatin1String("--"); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        const QString written = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool withValue = written.contains(QLatin1Char('='));
        // Only the text before the first equals sign is the name: --csv=a=b.csv gives csv.
        const QString name = written.section(QLatin1Char('='), 0, 0);
        const QCommandLineOption* option = findOption(options, name);
        if (!option)
            continue;
        // The parser takes whatever follows such an option as its value, so only the last argument
        // can lack one. For "check --csv", i + 1 equals the size and the message names --csv.
        if (!option->valueName().isEmpty() && !withValue && i + 1 == arguments.size())
            return QStringLiteral("Bei %1 fehlt der Wert.").arg(dashed(name));
        if (option->valueName().isEmpty() && withValue)
            return QStringLiteral("%1 nimmt keinen Wert an.").arg(dashed(name));
    }
    // Neither case fits, so the parser's own sentence is passed on.
    return QStringLiteral("Die Angaben sind unvollständig (%1).").arg(parser.errorText());
}

QCommandLineOption databaseOption() {
    return {QStringLiteral("database"),
            QStringLiteral("Das Fahrtenbuch: eine SQLite-Datei oder eine Datenbank auf einem PostgreSQL- "
                           "oder MariaDB-Server (postgresql://benutzer@server/datenbank, "
                           "mariadb://benutzer@server/datenbank); ohne die Angabe "
                           "~/.local/share/kfz-nutzung/fahrten.sqlite."),
            QStringLiteral("DATEI|URI")};
}

QCommandLineOption helpOption() {
    return {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Zeigt diese Hilfe.")};
}

QString optionSyntax(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names())
        names << dashed(name);
    QString syntax = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        syntax += QLatin1Char(' ') + option.valueName();
    return syntax;
}

QString optionLines(const QList<QCommandLineOption>& options) {
    // Hidden options are left out of the width as well, or a long one would push the descriptions
    // to the right for no visible reason.
    qsizetype width = 0;
    for (const QCommandLineOption& option : options) {
        if (!option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            width = std::max(width, optionSyntax(option).size());
    }
    QString text;
    for (const QCommandLineOption& option : options) {
        if (option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            continue;
        text += helpLine(optionSyntax(option), width, option.description());
    }
    return text;
}

QString commandLines(const std::vector<std::unique_ptr<Command>>& commands) {
    qsizetype width = 0;
    for (const auto& command : commands)
        width = std::max(width, command->name().size());
    QString text;
    for (const auto& command : commands)
        text += helpLine(command->name(), width, command->description());
    return text;
}

records::StoreError usageError(const QString& reason) {
    return {records::StoreError::Kind::Usage, reason};
}

// The reason may repeat an argument, which can hold anything.
QString usageErrorText(const QString& who, const QString& reason, const QString& usage, const QString& helpCall) {
    // One arg call fills all four places at once, so a %3 inside a repeated argument stays as it
    // was typed.
    return QStringLiteral("%1: %2\nAufruf: %3\nMehr dazu zeigt „%4“.")
        .arg(who, TerminalText::message(reason), usage, helpCall);
}

Command::Parsed Command::parse(const QStringList& arguments) {
    const QList<QCommandLineOption> declared = options() + QList{databaseOption(), helpOption()};
    QCommandLineParser parser;
    parser.addOptions(declared);
    // The parser skips the first entry as the program's name; without it the first real argument
    // would be lost.
    const bool parsed = parser.parse(QStringList{program} + arguments);
    // Help comes before the checks on count and content, so "backup --help" works without a file.
    if (parsed ? parser.isSet(QStringLiteral("help")) : asksForHelp(arguments))
        return {Outcome::Help, {}, helpText()};
    records::MaybeError refused;
    if (parsed) {
        m_database = parser.value(QStringLiteral("database"));
        // The count goes first, since take may reach for a required argument without looking
        // whether it is there.
        refused = countReason(parser.positionalArguments());
        if (!refused)
            refused = take(parser);
    } else {
        refused = usageError(parseFailure(parser, declared, arguments));
    }
    if (!refused)
        return {};
    const QString& reason = refused->message;
    return {Outcome::UsageError, reason,
            usageErrorText(program + QLatin1Char(' ') + name(), reason, usage(),
                           QStringLiteral("%1 %2 --help").arg(program, name()))};
}

records::MaybeError Command::countReason(const QStringList& given) const {
    const QList<Argument> declared = positionalArguments();
    // Starts at the first declared argument that was not given. One with an empty text for missing
    // may be left out; the first with a text is reported.
    for (qsizetype i = given.size(); i < declared.size(); ++i) {
        if (!declared[i].missing.isEmpty())
            return usageError(declared[i].missing);
    }
    // The index picks the first argument too many: with one declared and two given, it is
    // given[1].
    if (given.size() > declared.size())
        return usageError(surplusReason(given[declared.size()], given));
    return std::nullopt;
}

QString Command::surplusReason(const QString& extra, const QStringList&) const {
    return QStringLiteral("„%1“ gehört nicht zum Aufruf.").arg(extra);
}

QString Command::usage() const {
    QString line = QStringLiteral("%1 %2").arg(program, name());
    if (!options().isEmpty())
        line += QStringLiteral(" [OPTIONEN]");
    for (const Argument& argument : positionalArguments())
        line += QLatin1Char(' ') + argument.syntax;
    return line;
}

QString Command::helpText() const {
    QString text = QStringLiteral("Aufruf: %1\n\n%2\n").arg(usage(), description());
    const QList<Argument> arguments = positionalArguments();
    if (!arguments.isEmpty()) {
        qsizetype width = 0;
        for (const Argument& argument : arguments)
            width = std::max(width, argument.syntax.size());
        text += QStringLiteral("\nArgumente:\n");
        for (const Argument& argument : arguments)
            text += helpLine(argument.syntax, width, argument.description);
    }
    text += QStringLiteral("\nOptionen:\n") + optionLines(options() + QList{databaseOption(), helpOption()});
    return text;
}

int Command::run(Context& context) {
    const Parsed parsed = parse(context.arguments);
    if (parsed.outcome == Outcome::Help) {
        context.out << parsed.text << Qt::flush;
        return 0;
    }
    if (parsed.outcome == Outcome::UsageError) {
        context.err << parsed.text << Qt::endl;
        return usageErrorStatus;
    }
    return runParsed(context);
}

// Needs a parse that was not refused before it, since execute works with what take has stored.
int Command::runParsed(Context& context) {
    const Result result = execute(context);
    int status = 0;
    if (const auto* error = std::get_if<records::StoreError>(&result)) {
        // What the command printed comes before why it stopped.
        context.out.flush();
        status = refused(context.err, *error);
    } else {
        status = std::get<int>(result);
    }
    // This needs no error: check also returns 1 when it has found something. removeUnusedLog
    // decides for itself whether there is a file to remove.
    if (status != 0)
        removeUnusedLog(context);
    return status;
}

int Command::refused(QTextStream& err, const records::StoreError& error) const {
    err << TerminalText::message(error.message) << Qt::endl;
    return refusedStatus();
}

namespace {

// Another program may have written into the file since this run created it; such a file stays.
bool holdsNothing(records::Database& db) {
    if (!db.isOpen())
        return true;
    for (const char* table : {"kfz_Nutzung", "Firmenfahrzeuge", "kfz_Nutzung_Historie"}) {
        QSqlQuery query(db.connection());
        // A failing query counts as empty only for the history table of a log without history.
        // That table stands last in the list, so the other two have been found empty by then. Any
        // other failure keeps the file, as nothing is known about its content.
        if (!query.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(QLatin1String(table))))
            return !db.hasHistory() && QLatin1String(table) == QLatin1String("kfz_Nutzung_Historie");
        if (query.next())
            return false;
    }
    return true;
}

} // namespace

void removeUnusedLog(Context& context) {
    if (context.newLogFile.isEmpty() || !holdsNothing(context.db))
        return;
    // The context lets go of the database before its files are deleted. The suffixes are those of
    // the files SQLite keeps beside a database; one left behind could be taken as belonging to a
    // later log of the same name.
    context.db = records::Database();
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(context.newLogFile + suffix);
    // With the name cleared, a second call returns at once and cannot delete a file created there
    // later.
    context.newLogFile.clear();
}

} // namespace cli

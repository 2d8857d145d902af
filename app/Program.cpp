#include "app/Program.h"

#include "app/frm_Kfz_Nutzung.h"
#include "cli/Commands.h"
#include "records/Database.h"
#include "ui/Application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <memory>

namespace {

struct Invocation {
    QString database; // empty: the default log
    QString command;  // empty: the window
    QStringList rest; // the subcommand's own arguments
};

// --database may stand before or after a subcommand's name.
Invocation split(const QStringList& arguments) {
    Invocation result;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--database") && i + 1 < arguments.size()) {
            result.database = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--database="))) {
            result.database = argument.mid(11);
        } else if (result.command.isEmpty() && !argument.startsWith(QLatin1Char('-')) && cli::find(argument)) {
            result.command = argument;
        } else if (!result.command.isEmpty()) {
            result.rest << argument;
        }
    }
    return result;
}

QString location(const Invocation& invocation) {
    return invocation.database.isEmpty() ? records::Database::defaultLocation() : invocation.database;
}

void nameApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("kfz-nutzung"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KFZ_VERSION));
}

// A command that draws (a PDF report) needs a QGuiApplication for its fonts, but never a display.
std::unique_ptr<QCoreApplication> commandApplication(int& argc, char** argv, const cli::Command& command) {
    if (!command.needsGui)
        return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

int runCommand(int argc, char** argv, const Invocation& invocation) {
    const cli::Command& command = *cli::find(invocation.command);
    const auto app = commandApplication(argc, argv, command);
    nameApplication();
    QTextStream out(stdout);
    QTextStream err(stderr);
    records::Database db = records::Database::open(location(invocation));
    if (!db.isOpen()) {
        err << db.openError()->message << Qt::endl;
        return 2;
    }
    cli::Context context{invocation.rest, db, out, err};
    return command.run(context);
}

QString commandSummary() {
    QString text = QStringLiteral("Verwaltung der Kfz-Nutzung: das Fahrtenbuch der Firmenfahrzeuge.");
    if (!cli::commands().isEmpty()) {
        text += QStringLiteral("\n\nBefehle ohne Fenster:");
        for (const cli::Command& command : cli::commands())
            text += QStringLiteral("\n  %1 %2").arg(command.name, command.synopsis);
    }
    return text;
}

struct WindowOptions {
    QCommandLineOption database{QStringLiteral("database"),
                                QStringLiteral("Öffnet das Fahrtenbuch DATEI (SQLite) oder einen PostgreSQL-Server "
                                               "(postgresql://benutzer@server/datenbank)."),
                                QStringLiteral("DATEI|URI")};
    QCommandLineOption exitAfterPaint{QStringLiteral("exit-after-first-paint"),
                                      QStringLiteral("Beendet das Programm, sobald der erste Datensatz gezeichnet "
                                                     "ist (Hilfe für Zeitmessungen).")};

    void addTo(QCommandLineParser& parser) const {
        parser.setApplicationDescription(commandSummary());
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(database);
        parser.addOption(exitAfterPaint);
    }
};

// --help and --version need no display.
bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "--version" ||
            argument == "-v" || argument == "--help-all")
            return true;
    }
    return false;
}

int showHelp(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    nameApplication();
    installGermanTexts(app);
    QCommandLineParser parser;
    WindowOptions().addTo(parser);
    parser.process(app); // prints and exits
    return 0;
}

int runWindow(int argc, char** argv) {
    if (asksForHelp(argc, argv))
        return showHelp(argc, argv);
    QApplication app(argc, argv);
    nameApplication();
    installGermanTexts(app);
    ui::setUpLook(app);

    QCommandLineParser parser;
    const WindowOptions options;
    options.addTo(parser);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        QTextStream(stderr) << QStringLiteral("Unbekannter Befehl: %1\n").arg(parser.positionalArguments().first());
        return 2;
    }

    const QString where =
        parser.isSet(options.database) ? parser.value(options.database) : records::Database::defaultLocation();
    records::Database db = records::Database::open(where);
    frm_Kfz_Nutzung window(db);
    if (parser.isSet(options.exitAfterPaint)) {
        QObject::connect(
            &window, &frm_Kfz_Nutzung::firstRecordPainted, &app, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
    }
    window.showMaximized();
    return app.exec();
}

} // namespace

// The program speaks German whatever the desktop's language: Qt's own texts too ("Abbrechen").
void installGermanTexts(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

int runProgram(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Invocation invocation = split(arguments);
    if (!invocation.command.isEmpty())
        return runCommand(argc, argv, invocation);
    return runWindow(argc, argv);
}

#include "app/Program.h"

#include "app/PasswordArguments.h"
#include "app/frm_Kfz_Nutzung.h"
#include "cli/Commands.h"
#include "cli/DriverWarnings.h"
#include "cli/MaintainCommand.h"
#include "cli/TerminalText.h"
#include "records/dialects/Dialects.h"
#include "records/store/Database.h"
#include "ui/Application.h"
#include "ui/UpgradeNote.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

#include <memory>
#include <thread>
#include <variant>

#include <dlfcn.h>

namespace {

const QString program = QStringLiteral("kfz-nutzung");

void nameApplication() {
    QCoreApplication::setApplicationName(program);
    QCoreApplication::setApplicationVersion(QStringLiteral(KFZ_VERSION));
}

// The position of the subcommand's name: the first word that is neither an option nor the value of
// --database; -1 without one.
qsizetype commandIndex(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            return -1;
        if (argument == QLatin1String("--database")) {
            ++i;
            continue;
        }
        if (!argument.startsWith(QLatin1Char('-')))
            return i;
    }
    return -1;
}

QtMessageHandler previousHandler = nullptr;

// Choosing a platform, Qt looks for a Wayland socket in XDG_RUNTIME_DIR and warns when a login without
// a desktop (cron, ssh) has none. A command never uses a display, so the warning only confuses.
void withoutRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    previousHandler(type, context, message);
}

// A command that draws (a PDF report) needs a QGuiApplication for its fonts, but never a display.
std::unique_ptr<QCoreApplication> commandApplication(int& argc, char** argv, const cli::Command& command) {
    if (!command.needsGui())
        return std::make_unique<QCoreApplication>(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(withoutRuntimeDirWarning);
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    return app;
}

// A log from an earlier version gets what it lacks on its first opening, which may take a while.
QString upgradeLine(const records::UpgradeStep& step) {
    if (step.done >= step.steps)
        return QStringLiteral("Das Fahrtenbuch ist eingerichtet.");
    return QStringLiteral("Das Fahrtenbuch wird einmalig für diese Programmversion eingerichtet: Schritt %1 von %2, "
                          "%3 wird angelegt …")
        .arg(step.done + 1)
        .arg(step.steps)
        .arg(step.what);
}

// Every argument is read before the log is opened: a usage error or --help leaves no file behind.
int runCommand(int argc, char** argv, cli::Command& command, const QStringList& arguments) {
    const cli::Command::Parsed parsed = command.parse(arguments);
    if (parsed.outcome == cli::Command::Outcome::Help) {
        QTextStream(stdout) << parsed.text;
        return 0;
    }
    if (parsed.outcome == cli::Command::Outcome::UsageError) {
        QTextStream(stderr) << parsed.text << Qt::endl;
        return cli::usageErrorStatus;
    }
    const auto app = commandApplication(argc, argv, command);
    cli::dropDriverWarnings();
    nameApplication();
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QString where = command.database().isEmpty() ? records::Database::defaultLocation() : command.database();
    const bool newFile = !records::Database::isServerLocation(where) && !QFileInfo::exists(where);
    records::OpenOptions options;
    options.readOnly = command.onlyReads(); // reading never writes, not even a new file or a journal mode
    options.onUpgrade = [&err](const records::UpgradeStep& step) { err << upgradeLine(step) << Qt::endl; };
    records::Database db = records::Database::open(where, options);
    if (!db.isOpen())
        return command.refused(err, *db.openError());
    if (command.readsAtLength()) {
        if (const auto missing = db.missingIndexes(); !missing.isEmpty())
            err << cli::TerminalText::message(cli::missingIndexesNote(missing)) << Qt::endl;
    }
    cli::Context context{arguments, db, out, err, newFile ? where : QString()};
    return command.runParsed(context);
}

// For the start-up benchmarks only: it ends the program once the first record is drawn, so it is left
// out of --help and the manual page.
QCommandLineOption exitAfterPaintOption() {
    QCommandLineOption option(QStringLiteral("exit-after-first-paint"),
                              QStringLiteral("Beendet das Programm, sobald der erste Datensatz gezeichnet ist."));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    return option;
}

struct WindowOptions {
    QCommandLineOption database = cli::databaseOption();
    QCommandLineOption exitAfterPaint = exitAfterPaintOption();
    QCommandLineOption help = cli::helpOption();
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Zeigt die Version des Programms.")};

    QList<QCommandLineOption> ours() const { return {database, exitAfterPaint, help, version}; }
};

// Qt's own options for every window (-platform, -style, ...): QApplication takes them, so they are
// accepted here without being shown in the help.
QList<QCommandLineOption> qtWindowOptions() {
    QList<QCommandLineOption> options;
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry", "geometry",
          "qwindowtitle", "title", "qwindowicon", "icon", "display", "name", "session", "style", "stylesheet"})
        options << QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("WERT"));
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "testability"})
        options << QCommandLineOption(QString::fromLatin1(name), QString());
    for (QCommandLineOption& option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

QString programUsage() {
    return QStringLiteral("%1 [--database DATEI|URI] [BEFEHL [ANGABEN]]").arg(program);
}

QString programHelp(const WindowOptions& options) {
    QString text = QStringLiteral("Aufruf: %1 [--database DATEI|URI]                  öffnet das Fenster\n"
                                  "        %1 [--database DATEI|URI] BEFEHL [ANGABEN] ohne Fenster\n\n"
                                  "Verwaltung der Kfz-Nutzung: das Fahrtenbuch der Firmenfahrzeuge.\n\n"
                                  "Optionen:\n")
                       .arg(program);
    text += cli::optionLines(options.ours());
    text += QStringLiteral("\nBefehle ohne Fenster:\n");
    text += cli::commandLines(cli::commands());
    text += QStringLiteral("\nEin neues Fahrtenbuch hat noch keine Fahrzeuge in der Kennzeichen-Auswahl;\n"
                           "„%1 vehicles add KENNZEICHEN“ nimmt eines auf, etwa:\n"
                           "  %1 vehicles add \"B-KF 123\"\n\n"
                           "Die Angaben eines Befehls zeigt „%1 BEFEHL --help“.\n")
                .arg(program);
    return text;
}

struct WindowRequest {
    QString database; // empty: the default log
    bool exitAfterPaint = false;
};

// Reads the window's arguments before QApplication exists, so that help, the version and every usage
// error need no display. A value when the program ends here: the exit status.
std::variant<WindowRequest, int> readWindowArguments(const QStringList& arguments) {
    const WindowOptions options;
    const QList<QCommandLineOption> accepted = options.ours() + qtWindowOptions();
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // Qt's "-platform NAME"
    parser.addOptions(accepted);
    QString reason;
    if (!parser.parse(QStringList{program} + arguments))
        reason = cli::parseFailure(parser, accepted, arguments);
    else if (!parser.positionalArguments().isEmpty())
        reason = QStringLiteral("Unbekannter Befehl „%1“.").arg(parser.positionalArguments().first());
    if (!reason.isEmpty()) {
        QTextStream(stderr) << cli::usageErrorText(program, reason, programUsage(),
                                                   QStringLiteral("%1 --help").arg(program))
                            << Qt::endl;
        return cli::usageErrorStatus;
    }
    if (parser.isSet(options.help)) {
        QTextStream(stdout) << programHelp(options);
        return 0;
    }
    if (parser.isSet(options.version)) {
        QTextStream(stdout) << program << QLatin1Char(' ') << QStringLiteral(KFZ_VERSION) << Qt::endl;
        return 0;
    }
    return WindowRequest{parser.value(options.database), parser.isSet(options.exitAfterPaint)};
}

// Qt's SQLite driver is a plugin: loading it and SQLite's library and relocating both takes more than a
// millisecond. A thread loads it while the fonts are read, which the first frame needs anyway, and Qt's
// own load of the plugin then finds it in memory. Nothing else happens on that thread.
class DriverPreload {
public:
    explicit DriverPreload(const QString& location) {
        const QString file = records::dialectFor(location).driverPluginFile();
        if (file.isEmpty())
            return;
        const QByteArray plugin =
            QFile::encodeName(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/sqldrivers/") + file);
        m_thread = std::thread([plugin] { dlopen(plugin.constData(), RTLD_LAZY); });
    }
    ~DriverPreload() {
        if (m_thread.joinable())
            m_thread.join();
    }
    DriverPreload(const DriverPreload&) = delete;
    DriverPreload& operator=(const DriverPreload&) = delete;

private:
    std::thread m_thread;
};

int runWindow(int argc, char** argv, const WindowRequest& request) {
    QApplication app(argc, argv);
    nameApplication();
    const QString location = request.database.isEmpty() ? records::Database::defaultLocation() : request.database;
    prepareWindow(app, location);

    ui::UpgradeNote note;
    records::OpenOptions options;
    options.onUpgrade = [&note](const records::UpgradeStep& step) { note.show(step.done, step.steps, step.what); };
    records::Database db = records::Database::open(location, options);
    frm_Kfz_Nutzung window(db);
    if (request.exitAfterPaint) {
        QObject::connect(
            &window, &frm_Kfz_Nutzung::firstRecordPainted, &app, [] { QCoreApplication::exit(0); },
            Qt::QueuedConnection);
    }
    window.showMaximized();
    return app.exec();
}

} // namespace

QList<QCommandLineOption> windowOptions() {
    return WindowOptions().ours();
}

// The program speaks German whatever the desktop's language: Qt's own texts too ("Abbrechen").
void installGermanTexts(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

void prepareWindow(QApplication& app, const QString& location) {
    const DriverPreload preload(location);
    installGermanTexts(app);
    ui::setUpLook(app);
    QFontDatabase::families(); // the fonts are read here while the driver loads
}

int runProgram(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QTextStream warnings(stderr);
    hidePasswordArguments(argc, argv, warnings); // everything below reads the copy
    if (const qsizetype at = commandIndex(arguments); at >= 0) {
        if (const auto command = cli::find(arguments[at])) {
            arguments.removeAt(at);
            return runCommand(argc, argv, *command, arguments);
        }
    }
    const auto request = readWindowArguments(arguments);
    if (const int* status = std::get_if<int>(&request))
        return *status;
    return runWindow(argc, argv, std::get<WindowRequest>(request));
}

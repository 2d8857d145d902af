#pragma once

#include <QCommandLineOption>
#include <QList>

class QApplication;
class QCoreApplication;
class QString;

// Loads Qt's German texts and makes German the default locale.
void installGermanTexts(QCoreApplication& app);

// What the window's program sets up before it opens the log at `location`: German texts, the look,
// the fonts, and meanwhile the SQLite driver.
void prepareWindow(QApplication& app, const QString& location);

// Starts the window over the log, or runs a subcommand without a display.
int runProgram(int argc, char** argv);

// The options of the window itself, as --help and the manual page show them.
QList<QCommandLineOption> windowOptions();

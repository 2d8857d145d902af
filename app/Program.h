#pragma once

#include <QCommandLineOption>
#include <QList>

class QCoreApplication;

// Loads Qt's German texts and makes German the default locale.
void installGermanTexts(QCoreApplication& app);

// Starts the window over the log, or runs a subcommand without a display.
int runProgram(int argc, char** argv);

// The options of the window itself, as --help and the manual page show them.
QList<QCommandLineOption> windowOptions();

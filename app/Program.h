#pragma once

// Starts the window over the log, or runs a subcommand without a display.
int runProgram(int argc, char** argv);

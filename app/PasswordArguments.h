#pragma once

class QTextStream;

// A password written into a server address (PostgreSQL, MariaDB) on the command line can be read by every user of the
// machine (ps, /proc/PID/cmdline). Once the program has its own copy of the arguments, this overwrites
// the password in the process's argv and warns once on `err`, pointing to the safer places.
// Returns true when an argument was changed.
bool hidePasswordArguments(int argc, char** argv, QTextStream& err);

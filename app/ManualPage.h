#pragma once

#include <QString>

// The manual page kfz-nutzung.1 in German, built from the same declarations as --help, so both always
// name the same commands and options in the same words.
QString manualPage();

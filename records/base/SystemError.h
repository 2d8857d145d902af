#pragma once

#include <QString>

class QFileDevice;

namespace records {

// The system's reasons in German. The operating system and Qt word them in English ("No space left on
// device"); the user gets a German sentence, the original stays in parentheses only where an
// administrator needs it to find the cause.
namespace SystemError {

// The reason behind an errno value: "Der Datenträger ist voll."
QString reason(int errorNumber);
// Why a file could not be opened, read or written, from the file's own error state.
QString fileReason(const QFileDevice& file);

} // namespace SystemError

} // namespace records

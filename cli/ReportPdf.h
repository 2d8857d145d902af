#pragma once

#include "cli/ReportLayout.h"

#include <QString>

namespace cli {

// Prints the report on A4 pages into a PDF file, whole or not at all. Needs a QGuiApplication for its
// fonts. Returns a German message when the file cannot be written.
QString writeReportPdf(const Report& report, const QString& path);

} // namespace cli

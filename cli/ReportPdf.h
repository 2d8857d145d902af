#pragma once

#include "cli/ReportLayout.h"
#include "records/files/FileWriter.h"

#include <QString>

#include <functional>

namespace cli {

// Where the report's lines come from: called once to count the pages and once to draw them, handing each
// time every line to `place` in order. On the first call (`drawn` false) a footnote need only be there,
// not say the right thing. A German message when the lines cannot be read.
using ReportSource = std::function<QString(const ReportLines::Sink& place, bool drawn)>;

// Why a report was not written when its lines changed between the two passes: another desk changed the
// log meanwhile, so the page count or the header's figures would not fit the pages.
extern const QString reportChanged;

// Prints the report on A4 pages into `file`, whole or not at all (it is opened for each attempt). `header` is asked
// before each pass, so that it may name what the first pass counted. Needs a QGuiApplication for its fonts. Returns a
// German message when the lines cannot be read or the file cannot be written, reportChanged when the second pass fills
// another number of pages than the first counted.
// `drawing` hears of each page as it is begun in the second pass, with the number of pages.
QString writeReportPdf(const std::function<Report()>& header, const ReportSource& lines, records::FileWriter& file,
                       const std::function<void(int page, int pages)>& drawing = {});

} // namespace cli

#pragma once

#include "cli/ExportOptions.h"

namespace cli {

// `report DATEI.pdf [filters]`: the printable A4 report per vehicle with monthly totals.
class ReportCommand : public FilteredUsesCommand {
public:
    ReportCommand();
    QString name() const override { return QStringLiteral("report"); }
    QString description() const override;
    bool needsGui() const override { return true; }
    Result execute(Context& context) override;
};

} // namespace cli

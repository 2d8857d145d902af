#pragma once

#include "cli/Command.h"
#include "records/checks/Plausibility.h"

namespace cli {

// `check [filters] [--csv DATEI.csv]`: every implausible record, one line each. The exit status: 0 none
// found, 1 some found, 2 the arguments do not fit or the log cannot be read.
class CheckCommand : public Command {
public:
    bool readsAtLength() const override { return true; }
    QString name() const override { return QStringLiteral("check"); }
    QString description() const override;
    QList<QCommandLineOption> options() const override;
    bool onlyReads() const override { return true; }
    // 1 says that something was found, so a log that cannot be read is 2.
    int refusedStatus() const override { return 2; }
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;

private:
    records::UsageFilter m_filter;
    QString m_csv;
};

// The line check prints for one record: "Nr. 17: Ende vor Beginn; Kilometer fehlen".
QString findingLine(qint64 id, const records::Plausibility::Finding& finding);

} // namespace cli

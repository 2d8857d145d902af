#pragma once

#include "cli/Command.h"

namespace cli {

// `backup DATEI`: a checked copy of a SQLite log, taken while desks may be writing.
class BackupCommand : public Command {
public:
    QString name() const override { return QStringLiteral("backup"); }
    QString description() const override;
    QList<Argument> positionalArguments() const override;
    bool onlyReads() const override { return true; }
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    QString m_file;
};

} // namespace cli

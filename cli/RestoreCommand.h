#pragma once

#include "cli/Command.h"

namespace cli {

// `restore ID`: brings a deleted record back with its last stored values.
class RestoreCommand : public Command {
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString description() const override;
    QList<Argument> positionalArguments() const override;
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    qint64 m_id = 0;
};

} // namespace cli

#pragma once

#include "cli/Command.h"

namespace cli {

// `vehicles list | add KENNZEICHEN | remove KENNZEICHEN`: keeps the list the vehicle picker offers.
class VehiclesCommand : public Command {
public:
    QString name() const override { return QStringLiteral("vehicles"); }
    QString description() const override;
    QList<Argument> positionalArguments() const override;
    // Known once the arguments are read: only `list` reads alone.
    bool onlyReads() const override { return m_action == QLatin1String("list"); }
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    QString m_action;
    QString m_registration;
};

} // namespace cli

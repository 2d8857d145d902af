#pragma once

#include "cli/Command.h"
#include "records/HistoryQuery.h"

#include <optional>

namespace cli {

// `history [ID]`: the change history of one record or of the whole log, newest first.
class HistoryCommand : public Command {
public:
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override;
    QList<Argument> positionalArguments() const override;
    bool onlyReads() const override { return true; }
    int execute(Context& context) override;

protected:
    [[nodiscard]] QString take(const QCommandLineParser& parser) override;

private:
    std::optional<qint64> m_id;
};

// A record's five values on one terminal line: "Müller, Hans | 05.03.2024 08:15 bis … | 123,5 km | B-KF 123".
QString recordLine(const QVariantList& values);
// An entry as two lines: when, which record, what happened and who did it; then the values it keeps.
QString entryText(const records::HistoryQuery::Entry& entry);

// Reads a record's id; std::nullopt when the text is none.
std::optional<qint64> parseId(const QString& text);

} // namespace cli

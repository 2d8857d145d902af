#pragma once

#include "cli/Command.h"
#include "records/history/ChainCheck.h"
#include "records/history/HistoryQuery.h"

#include <QDateTime>

#include <optional>

namespace cli {

// `history [--von DATUM] [--bis DATUM] [ID]`: the change history of one record or of the whole log, newest
// first, limited by the time of the change. `history --pruefen [--siegel TEXT]` checks its seals instead.
class HistoryCommand : public Command {
public:
    bool readsAtLength() const override { return true; }
    QString name() const override { return QStringLiteral("history"); }
    QString description() const override;
    QList<QCommandLineOption> options() const override;
    QList<Argument> positionalArguments() const override;
    bool onlyReads() const override { return true; }
    // The check says with 1 that it found something, so a log it cannot look at is 2.
    int refusedStatus() const override { return m_check ? 2 : 1; }
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    [[nodiscard]] records::MaybeError takeCheck(const QCommandLineParser& parser);

    std::optional<qint64> m_id;
    QDateTime m_from, m_until; // the period of the changes shown; invalid: open
    bool m_check = false;
    std::optional<records::ChainCheck::Pin> m_pin;
};

// A record's five values on one terminal line: "Müller, Hans | 05.03.2024 08:15 bis … | 123,5 km | B-KF 123".
QString recordLine(const QVariantList& values);
// An entry: when, which record, what happened and who did it; then for an edit each changed field as
// "Feld: vorher → nachher", for any other entry the values it keeps.
QString entryText(const records::HistoryQuery::Entry& entry);

// The moment of a change in the desk's own zone: "05.03.2024 08:15:00"; "–" for none.
QString stampText(const QDateTime& utc);

// Reads a record's id; std::nullopt when the text is none.
std::optional<qint64> parseId(const QString& text);

} // namespace cli

#pragma once

#include "cli/Command.h"

#include "records/store/Database.h"

namespace cli {

// `pflegen`: adds the indexes a log lacks (a log another program made, or one that was only ever read)
// and has the engine update its statistics; where the user may not create indexes, prints the statements
// for whoever may.
class MaintainCommand : public Command {
public:
    QString name() const override { return QStringLiteral("pflegen"); }
    QString description() const override;
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;
};

// Said once by a command that reads the whole log, when the log lacks indexes: what it costs, and how
// to add them.
QString missingIndexesNote(const QList<records::Database::MissingIndex>& missing);

} // namespace cli

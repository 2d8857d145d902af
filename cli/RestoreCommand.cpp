#include "cli/RestoreCommand.h"

#include "cli/HistoryCommand.h"
#include "records/HistoryQuery.h"

#include <QTextStream>

namespace cli {

namespace {

int run(Context& context) {
    const std::optional<qint64> id = context.arguments.size() == 1 ? parseId(context.arguments.first()) : std::nullopt;
    if (!id) {
        context.err << QStringLiteral("Aufruf: kfz-nutzung restore ID (die Nummer eines gelöschten Datensatzes, "
                                      "siehe kfz-nutzung history)")
                    << Qt::endl;
        return 2;
    }
    if (const auto error = records::HistoryQuery::restore(context.db, *id)) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    const auto entries = records::HistoryQuery::entries(context.db, *id);
    context.out << QStringLiteral("Datensatz Nr. %1 ist wiederhergestellt.").arg(*id) << Qt::endl;
    if (const auto* list = std::get_if<QList<records::HistoryQuery::Entry>>(&entries); list && !list->isEmpty())
        context.out << QStringLiteral("    ") << recordLine(list->first().values) << Qt::endl;
    return 0;
}

} // namespace

Command restoreCommand() {
    return {QStringLiteral("restore"),
            QStringLiteral("ID\n      holt einen gelöschten Datensatz mit seinen zuletzt gespeicherten Werten "
                           "zurück"),
            run};
}

} // namespace cli

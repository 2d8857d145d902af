#include "cli/ExportOptions.h"

#include "cli/Commands.h"

#include <QDir>
#include <QTextStream>

namespace cli {

const QString filterSynopsis = QStringLiteral("[--von DATUM] [--bis DATUM] [--kfz KENNZEICHEN] [--mitarbeiter NAME]");

namespace {

const QStringList optionNames{QStringLiteral("--von"), QStringLiteral("--bis"), QStringLiteral("--kfz"),
                              QStringLiteral("--mitarbeiter")};

// Stores one option's value; a German message when it does not fit.
QString apply(records::UsageFilter& filter, const QString& name, const QString& value) {
    if (name == QLatin1String("--kfz")) {
        filter.vehicle = value;
    } else if (name == QLatin1String("--mitarbeiter")) {
        filter.employee = value;
    } else {
        const bool start = name == QLatin1String("--von");
        const QDateTime bound = start ? records::UsageQuery::periodStart(value) : records::UsageQuery::periodEnd(value);
        if (!bound.isValid())
            return QStringLiteral("„%1“ ist bei %2 kein gültiges Datum. Erwartet wird ein Datum wie 01.03.2024 "
                                  "oder 01.03.2024 08:00.")
                .arg(value, name);
        (start ? filter.from : filter.until) = bound;
    }
    return {};
}

QString formatBound(const QDateTime& value, const QTime& wholeDay) {
    return value.time() == wholeDay ? value.toString(QStringLiteral("dd.MM.yyyy"))
                                    : value.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

} // namespace

std::variant<ExportOptions, QString> parseExportOptions(const QStringList& arguments, const QString& suffix) {
    ExportOptions options;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        if (const qsizetype equals = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        } else if (optionNames.contains(name)) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("Bei %1 fehlt der Wert.").arg(name);
            value = arguments[++i];
        }
        if (optionNames.contains(name)) {
            if (QString error = apply(options.filter, name, value); !error.isEmpty())
                return error;
        } else if (name.startsWith(QLatin1String("--"))) {
            return QStringLiteral("Unbekannte Option: %1").arg(name);
        } else if (!options.file.isEmpty()) {
            return QStringLiteral("Es wird nur eine Datei geschrieben; „%1“ ist zu viel.").arg(name);
        } else {
            options.file = name;
        }
    }
    if (options.file.isEmpty())
        return QStringLiteral("Es fehlt die Datei, in die geschrieben wird (DATEI%1).").arg(suffix);
    if (!options.file.endsWith(suffix, Qt::CaseInsensitive))
        return QStringLiteral("Der Dateiname „%1“ endet nicht auf %2.").arg(options.file, suffix);
    if (options.filter.from.isValid() && options.filter.until.isValid() && options.filter.from > options.filter.until)
        return QStringLiteral("Der Zeitraum endet vor seinem Beginn (--von nach --bis).");
    return options;
}

QString periodText(const records::UsageFilter& filter) {
    const QString from = filter.from.isValid() ? formatBound(filter.from, QTime(0, 0)) : QString();
    const QString until = filter.until.isValid() ? formatBound(filter.until, QTime(23, 59, 59)) : QString();
    if (!from.isEmpty() && !until.isEmpty())
        return from + QStringLiteral(" – ") + until;
    if (!from.isEmpty())
        return QStringLiteral("ab ") + from;
    if (!until.isEmpty())
        return QStringLiteral("bis ") + until;
    return {};
}

QString usesCount(qsizetype count) {
    return count == 1 ? QStringLiteral("1 Fahrt") : QStringLiteral("%1 Fahrten").arg(count);
}

int writeFilteredUses(Context& context, const QString& suffix, const QString& what, const UsesWriter& write) {
    const auto parsed = parseExportOptions(context.arguments, suffix);
    if (const auto* error = std::get_if<QString>(&parsed)) {
        context.err << *error << Qt::endl;
        return 2;
    }
    const ExportOptions& options = std::get<ExportOptions>(parsed);
    const auto uses = records::UsageQuery::uses(context.db, options.filter);
    if (const auto* error = std::get_if<records::StoreError>(&uses)) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    const auto& list = std::get<QList<records::Use>>(uses);
    if (const QString error = write(options, list); !error.isEmpty()) {
        context.err << error << Qt::endl;
        return 1;
    }
    context.out << what.arg(usesCount(list.size()), QDir::toNativeSeparators(options.file)) << Qt::endl;
    return 0;
}

} // namespace cli

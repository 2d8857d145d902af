#include "cli/VehiclesCommand.h"

#include "records/Vehicles.h"

#include <QTextStream>

namespace cli {

namespace {

const QString usage = QStringLiteral("Aufruf: kfz-nutzung vehicles list | add KENNZEICHEN | remove KENNZEICHEN");

int list(Context& context) {
    const auto registrations = records::Vehicles::registrations(context.db);
    if (const auto* error = std::get_if<records::StoreError>(&registrations)) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    const QStringList& all = std::get<QStringList>(registrations);
    if (all.isEmpty())
        context.err << QStringLiteral("Die Fahrzeugliste ist leer.") << Qt::endl;
    for (const QString& registration : all)
        context.out << registration << '\n';
    context.out << Qt::flush;
    return 0;
}

int change(Context& context, const QString& action, const QString& registration) {
    const bool adding = action == QLatin1String("add");
    const auto error =
        adding ? records::Vehicles::add(context.db, registration) : records::Vehicles::remove(context.db, registration);
    if (error) {
        context.err << error->message << Qt::endl;
        return 1;
    }
    context.out << (adding ? QStringLiteral("Fahrzeug „%1“ in die Fahrzeugliste aufgenommen.")
                           : QStringLiteral("Fahrzeug „%1“ aus der Fahrzeugliste gestrichen; Fahrten mit diesem "
                                            "Kennzeichen bleiben, wie sie sind."))
                       .arg(registration.trimmed())
                << Qt::endl;
    return 0;
}

int run(Context& context) {
    const QStringList& arguments = context.arguments;
    const QString action = arguments.value(0);
    if (action == QLatin1String("list") && arguments.size() == 1)
        return list(context);
    if ((action == QLatin1String("add") || action == QLatin1String("remove")) && arguments.size() == 2)
        return change(context, action, arguments[1]);

    if (action.isEmpty())
        context.err << QStringLiteral("Bitte geben Sie an, was mit der Fahrzeugliste geschehen soll.");
    else if (action != QLatin1String("list") && action != QLatin1String("add") && action != QLatin1String("remove"))
        context.err << QStringLiteral("Unbekannter Befehl „%1“ für die Fahrzeugliste.").arg(action);
    else if (arguments.size() == 1)
        context.err << QStringLiteral("Bitte geben Sie das Kennzeichen an.");
    else
        context.err << QStringLiteral("Zu viele Angaben. Ein Kennzeichen mit Leerzeichen bitte in Anführungszeichen "
                                      "setzen, etwa \"B-KF 123\".");
    context.err << '\n' << usage << Qt::endl;
    return 2;
}

} // namespace

Command vehiclesCommand() {
    return {QStringLiteral("vehicles"),
            QStringLiteral("list | add KENNZEICHEN | remove KENNZEICHEN\n      zeigt die Fahrzeugliste der "
                           "Kennzeichen-Auswahl, nimmt ein Fahrzeug auf oder streicht es"),
            run};
}

} // namespace cli

/*
 * Shows the vehicle list or changes it by one registration. take() validates the action and its
 * argument and leaves them in m_action and m_registration; execute() then calls list() or
 * change(). A change runs through applied(), which sends it and, if the connection is lost before
 * the answer, compares the list with what was asked before sending it again. Messages needed in
 * more than one place come from small functions, so that surplusReason() and take() give the same
 * answer.
 */
#include "cli/VehiclesCommand.h"

#include "cli/TerminalText.h"
#include "records/store/Transaction.h"
#include "records/store/Vehicles.h"

#include <QCommandLineParser>
#include <QTextStream>

namespace cli {

namespace {

// The note about an empty list goes to err, so out carries registrations and nothing else; an
// empty list still counts as success.
[[nodiscard]] Command::Result list(Context& context) {
    const auto registrations = records::Vehicles::registrations(context.db);
    if (const auto* error = std::get_if<records::StoreError>(&registrations))
        return *error;
    const QStringList& all = std::get<QStringList>(registrations);
    if (all.isEmpty())
        context.err << QStringLiteral("Die Fahrzeugliste ist leer.") << Qt::endl;
    for (const QString& registration : all)
        context.out << TerminalText::line(registration) << '\n';
    context.out << Qt::flush;
    return 0;
}

[[nodiscard]] records::MaybeError send(records::Database& db, bool adding, const QString& registration) {
    return records::Transaction::retryingConflicts([&] {
        return adding ? records::Vehicles::add(db, registration) : records::Vehicles::remove(db, registration);
    });
}

// All three values go into one arg() call, so a registration that itself contains %2 or %3 is not
// taken for a placeholder.
records::StoreError unknownOutcome(const records::Database& db, bool adding, const QString& registration) {
    return {records::StoreError::Kind::MaybeStored,
            QStringLiteral("Ob das Fahrzeug „%1“ %2 wurde, ist nicht bekannt: Die Verbindung zur Datenbank %3 ist "
                           "unterbrochen, bevor ihre Antwort kam.\nBitte sehen Sie mit „kfz-nutzung vehicles list“ "
                           "nach, sobald sie wieder steht.")
                .arg(registration.trimmed(),
                     adding ? QStringLiteral("in die Fahrzeugliste aufgenommen")
                            : QStringLiteral("aus der Fahrzeugliste gestrichen"),
                     db.displayName())};
}

// A change whose answer was lost is settled by reading the list: the vehicle is in it (or out of it) as
// asked, or the change is sent once more. Only when the list cannot be read is the user left to look.
[[nodiscard]] records::MaybeError applied(records::Database& db, bool adding, const QString& registration) {
    auto error = send(db, adding, registration);
    if (!error || error->kind != records::StoreError::Kind::ConnectionLost)
        return error;
    if (!db.reconnect())
        return unknownOutcome(db, adding, registration);
    const auto list = records::Vehicles::registrations(db);
    if (std::holds_alternative<records::StoreError>(list))
        return unknownOutcome(db, adding, registration);
    // Both sides go through Vehicles::key(), so registrations are compared by key and not as
    // typed.
    const QString wanted = records::Vehicles::key(registration);
    bool listed = false;
    for (const QString& present : std::get<QStringList>(list))
        listed = listed || records::Vehicles::key(present) == wanted;
    // Equal means the wish is met: add wants true, remove wants false. A remove that finds the
    // vehicle still listed compares true with false and goes on to the second attempt.
    if (listed == adding)
        return std::nullopt;
    // Sent once more at most; if this answer is lost too, the outcome stays open.
    error = send(db, adding, registration);
    if (error && error->kind == records::StoreError::Kind::ConnectionLost)
        return unknownOutcome(db, adding, registration);
    return error;
}

// A StoredNotShown error counts as success: its message goes to err and the confirmation still
// follows. Any other error ends the command before anything is printed.
[[nodiscard]] Command::Result change(Context& context, bool adding, const QString& registration) {
    const auto error = applied(context.db, adding, registration);
    // Stored, with a word for the user.
    if (error && error->kind == records::StoreError::Kind::StoredNotShown)
        context.err << TerminalText::message(error->message) << Qt::endl;
    else if (error)
        return *error;
    context.out << (adding ? QStringLiteral("Fahrzeug „%1“ in die Fahrzeugliste aufgenommen.")
                           : QStringLiteral("Fahrzeug „%1“ aus der Fahrzeugliste gestrichen; Fahrten mit diesem "
                                            "Kennzeichen bleiben, wie sie sind."))
                       .arg(TerminalText::line(registration.trimmed()))
                << Qt::endl;
    return 0;
}

// onlyReads() in the header compares with its own literal "list", so a new name for listAction
// must be changed there as well.
const QString listAction = QStringLiteral("list");
const QString addAction = QStringLiteral("add");
const QString removeAction = QStringLiteral("remove");

QString noAction() {
    return QStringLiteral("Bitte geben Sie an, was mit der Fahrzeugliste geschehen soll.");
}

// An action that is none of list, add and remove, as a usage error; nothing for one of them.
[[nodiscard]] records::MaybeError actionRefusal(const QString& action) {
    if (action.isEmpty())
        return usageError(noAction());
    if (action != listAction && action != addAction && action != removeAction)
        return usageError(QStringLiteral("Unbekannter Befehl „%1“ für die Fahrzeugliste.").arg(action));
    return std::nullopt;
}

QString listTakesNothing() {
    return QStringLiteral("Zu list gehört keine weitere Angabe.");
}

QString tooManyForRegistration() {
    return QStringLiteral("Zu viele Angaben. Ein Kennzeichen mit Leerzeichen bitte in Anführungszeichen setzen, "
                          "etwa \"B-KF 123\".");
}

} // namespace

QString VehiclesCommand::description() const {
    return QStringLiteral("Zeigt die Fahrzeugliste der Kennzeichen-Auswahl, nimmt ein Fahrzeug auf oder streicht es.");
}

// The second argument has no message for its absence because list does without it; take() asks for
// it when add or remove lacks it.
QList<Command::Argument> VehiclesCommand::positionalArguments() const {
    return {{QStringLiteral("list|add|remove"),
             QStringLiteral("list zeigt die Liste, add nimmt ein Fahrzeug auf, remove streicht es."), noAction()},
            {QStringLiteral("[KENNZEICHEN]"), QStringLiteral("Das Kennzeichen für add und remove, mit Leerzeichen in "
                                                             "Anführungszeichen: \"B-KF 123\".")}};
}

// How many arguments fit depends on the action: list takes no registration, add and remove take one.
QString VehiclesCommand::surplusReason(const QString&, const QStringList& given) const {
    // The action is judged first, so a mistyped one is reported as such and not as too many
    // arguments. For add B-KF 123 without quotes there are three arguments, which leads to the
    // hint about quotation marks.
    const QString& action = given.first();
    if (const auto refused = actionRefusal(action))
        return refused->message;
    return action == listAction ? listTakesNothing() : tooManyForRegistration();
}

records::MaybeError VehiclesCommand::take(const QCommandLineParser& parser) {
    const QStringList arguments = parser.positionalArguments();
    m_action = arguments.first();
    if (auto refused = actionRefusal(m_action))
        return refused;
    // One extra argument still fits the two declared positions, so list has to refuse it here.
    if (m_action == listAction && arguments.size() > 1)
        return usageError(listTakesNothing());
    if (m_action != listAction && arguments.size() < 2)
        return usageError(QStringLiteral("Bitte geben Sie das Kennzeichen an."));
    // value(1) gives an empty string where there is no second argument, as with list.
    m_registration = arguments.value(1);
    // A registration the list would refuse is refused before the log is opened.
    if (m_action == addAction) {
        if (auto refused = records::Vehicles::checkRegistration(m_registration))
            return usageError(refused->message);
    }
    return std::nullopt;
}

// take() must have succeeded first: whatever is not list is treated as a change, and whatever is
// not add as a remove.
Command::Result VehiclesCommand::execute(Context& context) {
    if (m_action == listAction)
        return list(context);
    return change(context, m_action == addAction, m_registration);
}

} // namespace cli

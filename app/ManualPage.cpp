/*
 * Builds the German manual page as one string of roff source. The page is a run of fixed sections
 * with two filled from the command-line declarations: windowOptions() gives the options,
 * cli::commands() a subsection for each command. Descriptions, value names and argument syntaxes
 * from there pass through roff(), while the markup around them is written already escaped, so
 * nothing may be escaped twice. Each section ends its own last line, because roff reads a request
 * only at the start of a line. manualPageDate() supplies the date that a caller hands to
 * manualPage().
 */
#include "app/ManualPage.h"

#include "app/Program.h"
#include "cli/Commands.h"

#include <QCommandLineOption>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

namespace {

// Text as roff reads it: backslashes escaped, option dashes as real minus signs, and no line that
// starts with a control character.
QString roff(QString text) {
    // Backslashes go first: the steps below add backslashes of their own, which this one would
    // turn into visible text.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    // Only pairs of dashes are replaced: "--database" becomes "\-\-database", while the single
    // hyphen of a compound word stays a hyphen.
    text.replace(QStringLiteral("--"), QStringLiteral("\\-\\-"));
    // A first "." or "'" would make roff take the line for a request and drop it from the text.
    // The zero-width "\&" in front prevents that and prints nothing: ".mdb" becomes "\&.mdb".
    if (text.startsWith(QLatin1Char('.')) || text.startsWith(QLatin1Char('\'')))
        text.prepend(QStringLiteral("\\&"));
    return text;
}

// The result is finished markup and must not go through roff(), which would print its font changes
// as text.
QString optionTerm(const QCommandLineOption& option) {
    QStringList names;
    // A name of one letter takes one dash, a longer one two: the names h and help give "\fB\-h\fR,
    // \fB\-\-help\fR".
    for (const QString& name : option.names())
        names << (name.size() == 1 ? QStringLiteral("\\fB\\-%1\\fR") : QStringLiteral("\\fB\\-\\-%1\\fR")).arg(name);
    QString term = names.join(QStringLiteral(", "));
    // An option without a value name is a plain switch and ends after its names.
    if (!option.valueName().isEmpty())
        term += QStringLiteral(" \\fI%1\\fR").arg(roff(option.valueName()));
    return term;
}

// Gives an empty text for an empty list, so callers can append the result without asking first.
QString optionItems(const QList<QCommandLineOption>& options) {
    QString text;
    for (const QCommandLineOption& option : options) {
        // Hidden options are skipped here, which keeps the window's exit-after-first-paint off the
        // page although windowOptions() returns it. Both texts go into one arg() call, so a "%1"
        // inside a description is not taken for a placeholder.
        if (!option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            text += QStringLiteral(".TP\n%1\n%2\n").arg(optionTerm(option), roff(option.description()));
    }
    return text;
}

// Lays out one command as heading, synopsis, description, arguments and options, in that order.
QString commandSection(const cli::Command& command) {
    // The single arg() fills both places, the heading and the bold command line. The line break
    // after the name ends the bold, so the synopsis that follows sets its own fonts.
    QString text = QStringLiteral(".SS %1\n.B kfz\\-nutzung %1\n").arg(command.name());
    QStringList synopsis;
    // The options are only hinted at in the synopsis; optionItems() lists them at the end of the
    // section.
    if (!command.options().isEmpty())
        synopsis << QStringLiteral("[\\fIOPTIONEN\\fR]");
    for (const cli::Command::Argument& argument : command.positionalArguments())
        synopsis << QStringLiteral("\\fI%1\\fR").arg(roff(argument.syntax));
    text +=
        synopsis.join(QLatin1Char(' ')) + QStringLiteral("\n.PP\n") + roff(command.description()) + QLatin1Char('\n');
    // The same syntax text as in the synopsis serves as the tag here, so a reader finds each
    // argument again under the same word.
    for (const cli::Command::Argument& argument : command.positionalArguments())
        text += QStringLiteral(".TP\n\\fI%1\\fR\n%2\n").arg(roff(argument.syntax), roff(argument.description));
    return text + optionItems(command.options());
}

} // namespace

// The release date is the answer to everything unusable: a variable that is unset or empty, text
// that is no whole number, a negative number, or a number too large for a valid date.
QDate manualPageDate(const QByteArray& sourceDateEpoch, QDate release) {
    bool number = false;
    const qint64 seconds = sourceDateEpoch.trimmed().toLongLong(&number);
    if (!number || seconds < 0)
        return release;
    // The day is taken in UTC, so the build machine's time zone cannot shift it: 1704067200 gives
    // 2024-01-01 everywhere.
    const QDate date = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).date();
    return date.isValid() ? date : release;
}

QString manualPage(QDate date) {
    // The placeholders stand in the order of the .TH line, date before version, but are numbered
    // by the arg() call below: %1 is the version, %2 the date in ISO form.
    QString page =
        QStringLiteral(
            ".\\\" Written by kfz-nutzung-manpage from the program's own command declarations.\n"
            ".TH KFZ\\-NUTZUNG 1 \"%2\" \"kfz\\-nutzung %1\" \"Benutzerbefehle\"\n"
            ".SH NAME\n"
            "kfz\\-nutzung \\- Verwaltung der Kfz\\-Nutzung, das Fahrtenbuch der Firmenfahrzeuge\n"
            ".SH ÜBERSICHT\n"
            ".B kfz\\-nutzung\n"
            "[\\fB\\-\\-database\\fR \\fIDATEI|URI\\fR]\n"
            ".br\n"
            ".B kfz\\-nutzung\n"
            "[\\fB\\-\\-database\\fR \\fIDATEI|URI\\fR] \\fIBEFEHL\\fR [\\fIANGABEN\\fR]\n"
            ".SH BESCHREIBUNG\n"
            "Ohne Befehl öffnet \\fBkfz\\-nutzung\\fR das Fenster über dem Fahrtenbuch: wer welches Firmenfahrzeug "
            "von wann bis wann gefahren ist und wie viele Kilometer. Im Fenster blättert man Datensatz für Datensatz, "
            "bearbeitet, legt neu an und löscht. Mit einem Befehl arbeitet das Programm ohne Fenster und braucht "
            "keine grafische Oberfläche.\n"
            ".PP\n"
            "Das Fahrtenbuch ist eine SQLite\\-Datei oder eine Datenbank auf einem PostgreSQL\\- oder "
            "MariaDB\\-Server. Jede Änderung "
            "im Fenster wird in der Änderungshistorie festgehalten.\n"
            ".SH OPTIONEN\n")
            .arg(QStringLiteral(KFZ_VERSION), date.toString(Qt::ISODate));
    page += optionItems(windowOptions());
    // Appended without arg(), as is the long text further down: a placeholder written into either
    // would stay on the page as it is.
    page += QStringLiteral(".PP\nJeder Befehl kennt \\fB\\-\\-database\\fR wie das Fenster, vor oder nach seinem "
                           "Namen, und \\fB\\-h\\fR, \\fB\\-\\-help\\fR, das seine Angaben zeigt.\n"
                           ".SH BEFEHLE\n");
    // Commands appear in the order in which cli::commands() lists them, the list that the
    // program's own help uses too.
    for (const auto& command : cli::commands())
        page += commandSection(*command);
    // Fixed text that does not pass through roff(), so dashes and backslashes are escaped by hand.
    // Neighbouring literals form one string: a new request needs a "\n" at the end of the piece
    // before it, or it becomes part of that sentence.
    page += QStringLiteral(
        ".SH TASTEN IM FENSTER\n"
        "Beim Blättern wechseln \\fBBild ab\\fR und \\fBBild auf\\fR zum nächsten und vorigen Datensatz, "
        "\\fBStrg+Pos1\\fR und \\fBStrg+Ende\\fR zum ersten und letzten, wo immer im Fenster der Fokus steht. "
        "Die \\fBEingabetaste\\fR drückt, wie die Leertaste, die Schaltfläche, auf der der Fokus steht; in einer "
        "Meldung wählt sie die hervorgehobene Antwort.\n"
        ".SH EIN NEUES FAHRTENBUCH\n"
        "Ein neues Fahrtenbuch hat noch keine Fahrzeuge in der Kennzeichen\\-Auswahl. Jedes Fahrzeug nimmt\n"
        ".B kfz\\-nutzung vehicles add\n"
        "\\fIKENNZEICHEN\\fR auf, etwa:\n"
        ".PP\n"
        ".RS\n"
        "kfz\\-nutzung vehicles add \"B\\-KF 123\"\n"
        ".RE\n"
        ".PP\n"
        "Die Fahrten und Fahrzeuge einer alten Access\\-Datei übernimmt \\fBkfz\\-nutzung import\\fR.\n"
        ".SH RÜCKGABEWERT\n"
        ".TP\n0\nDer Befehl ist ausgeführt.\n"
        ".TP\n1\nDas Fahrtenbuch oder das Dateisystem hat abgelehnt.\n"
        ".TP\n2\nDie Angaben passen nicht zum Befehl; es wurde nichts geöffnet oder geschrieben.\n"
        ".PP\n"
        "\\fBcheck\\fR antwortet so:\n"
        ".TP\n0\nKeine unplausible Fahrt.\n"
        ".TP\n1\nEs gibt unplausible Fahrten; jede steht mit ihren Gründen in der Ausgabe.\n"
        ".TP\n2\nDie Angaben passen nicht zum Befehl, oder das Fahrtenbuch oder die Datei der Befunde lässt sich "
        "nicht öffnen, lesen oder schreiben.\n"
        ".PP\n"
        "\\fBhistory \\-\\-pruefen\\fR antwortet so:\n"
        ".TP\n0\nDie Siegel der Änderungshistorie stimmen, jede Fahrt stimmt mit ihrem letzten Eintrag überein, und "
        "ein mit \\fB\\-\\-siegel\\fR genanntes Siegel steht an seiner Stelle.\n"
        ".TP\n1\nEs gibt Befunde: veränderte, fehlende oder hinzugefügte Einträge oder Fahrten; jeder steht in einer "
        "Zeile der Ausgabe.\n"
        ".TP\n2\nDie Angaben passen nicht zum Befehl, das Fahrtenbuch lässt sich nicht lesen, oder seine "
        "Änderungshistorie ist noch nicht versiegelt.\n"
        ".SH UMGEBUNG\n"
        ".TP\n\\fBPGPASSFILE\\fR, \\fBPGSERVICEFILE\\fR, \\fBPGPASSWORD\\fR\n"
        "Wie bei allen libpq\\-Programmen: wo das Passwort für einen PostgreSQL\\-Server steht. Ein Passwort "
        "gehört nicht auf die Befehlszeile.\n"
        ".TP\n\\fBMYSQL_PWD\\fR\n"
        "Das Passwort für einen MariaDB\\-Server, wenn weder die Adresse noch eine Optionsdatei eines nennt.\n"
        ".SH DATEIEN\n"
        ".TP\n\\fI~/.local/share/kfz\\-nutzung/fahrten.sqlite\\fR\n"
        "Das Fahrtenbuch, wenn \\fB\\-\\-database\\fR fehlt; Ordner, Datei und Tabellen entstehen beim ersten "
        "Start.\n"
        ".TP\n\\fI~/.pgpass\\fR\n"
        "Passwörter für PostgreSQL\\-Server (Rechte 0600), wie bei allen libpq\\-Programmen.\n"
        ".TP\n\\fI~/.my.cnf\\fR\n"
        "Die Optionsdatei von MariaDB (Rechte 0600): Benutzer und Passwort in der Gruppe \\fB[client]\\fR, wie bei "
        "den Programmen von MariaDB; auch \\fI/etc/my.cnf\\fR und \\fI/etc/mysql/my.cnf\\fR.\n"
        ".SH BEISPIELE\n"
        ".nf\n"
        "kfz\\-nutzung \\-\\-database /srv/fahrten.sqlite\n"
        "kfz\\-nutzung \\-\\-database postgresql://anna@db.firma.local/fahrten\n"
        "kfz\\-nutzung \\-\\-database mariadb://anna@db.firma.local/fahrten\n"
        "kfz\\-nutzung import alt/fahrten.mdb\n"
        "kfz\\-nutzung export fahrten.csv \\-\\-von 01.01.2024 \\-\\-bis 31.12.2024\n"
        "kfz\\-nutzung report bericht.pdf \\-\\-kfz \"B\\-KF 123\"\n"
        ".fi\n");
    return page;
}

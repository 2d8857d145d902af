/*
 * Describes the tables and indexes of the log, its history and its seals as data for the code that
 * builds SQL. The descriptions are function-local statics, built on first use and valid until the
 * program ends, so references and pointers to them may be kept. Some are derived from others: the
 * history takes over the usage table's columns, and the indexes on the history and the vehicle
 * list take their table names from the table descriptions. Building on first use also settles the
 * order in which they come into being.
 */
#include "records/base/Schema.h"

#include <QStringList>

namespace records {

// Leaves out the key, the owner and the columns in `later`; for sealTable(), which lists no
// columns, the result is empty.
QString TableSpec::columnList() const {
    QStringList names;
    for (const Column& column : columns)
        names << column.name;
    return names.join(QStringLiteral(", "));
}

// The key comes first, then the owner if there is one. For the history this gives Historie_id, id,
// Mitarbeiter and so on up to Benutzer; Siegel and Danach are in `later` and must be asked for
// separately.
QStringList TableSpec::allColumns() const {
    QStringList names{key};
    if (!owner.isEmpty())
        names << owner;
    for (const Column& column : columns)
        names << column.name;
    return names;
}

// Searches only `columns` of the three log tables, so an owner, a column in `later` or a table not
// among them gives null just as a key does. The pointer leads into a static description and must
// not be deleted.
const Column* findColumn(const QString& table, const QString& name) {
    for (const TableSpec* definition : {&usageTable(), &vehicleTable(), &historyTable()}) {
        if (definition->name != table)
            continue;
        for (const Column& column : definition->columns) {
            if (column.name == name)
                return &column;
        }
    }
    return nullptr; // a key
}

const QList<IndexSpec>& usageIndexes() {
    // The flags after the columns go by position: comparableDates, expressions, unique,
    // onlyForConvertedDates. A new flag in IndexSpec belongs at the end, or the values here would
    // silently change their meaning.
    static const QList<IndexSpec> indexes{
        {QStringLiteral("kfz_Nutzung_kfz"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("kfz"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("id")}},
        // One vehicle's uses of a period (the report's pass per vehicle): a range of this index, where the
        // index above would hold every use of the vehicle to be looked at.
        {QStringLiteral("kfz_Nutzung_kfz_Zeit"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("kfz"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("id")},
         true,
         false,
         false,
         true},
        {QStringLiteral("kfz_Nutzung_Mitarbeiter"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("Mitarbeiter"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("Nutzung_Ende"),
          QStringLiteral("id")}},
        {QStringLiteral("kfz_Nutzung_Beginn"), QStringLiteral("kfz_Nutzung"), {QStringLiteral("Nutzung_Beginn")}, true},
        // The order by start (LogQuery::byStart), so that a listing of the whole log is read along it
        // rather than sorted.
        {QStringLiteral("kfz_Nutzung_Reihenfolge"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("(Nutzung_Beginn IS NULL)"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("id")},
         false,
         true},
    };
    return indexes;
}

const TableSpec& usageTable() {
    // The order must match usage::ColumnIndex, and the history inherits it, so a column inserted
    // here moves the positions in both tables.
    static const TableSpec table{
        QStringLiteral("kfz_Nutzung"),
        {
            {QStringLiteral("Mitarbeiter"), QStringLiteral("Mitarbeiter"), ColumnType::Text},
            {QStringLiteral("Nutzung_Beginn"), QStringLiteral("Nutzung vom"), ColumnType::DateTime},
            {QStringLiteral("Nutzung_Ende"), QStringLiteral("Nutzung bis"), ColumnType::DateTime},
            {QStringLiteral("km"), QStringLiteral("Kilometer"), ColumnType::Number},
            {QStringLiteral("kfz"), QStringLiteral("Kfz - Kennzeichen"), ColumnType::Text},
        },
    };
    return table;
}

const TableSpec& vehicleTable() {
    static const TableSpec table{
        QStringLiteral("Firmenfahrzeuge"),
        {{QStringLiteral("Kennzeichen"), QStringLiteral("Kfz - Kennzeichen"), ColumnType::Text}},
    };
    return table;
}

const TableSpec& historyTable() {
    // The history has its own key, Historie_id, because one record can have many entries; the
    // record's id is therefore the owner column. Copying the usage columns keeps both tables alike
    // when a column is added there.
    static const TableSpec table = [] {
        TableSpec history{QStringLiteral("kfz_Nutzung_Historie"), usageTable().columns, QStringLiteral("Historie_id"),
                          QStringLiteral("id")};
        // Appended after the copied columns, so usage::ColumnIndex fits history rows too: kfz
        // stays at 4 and Aenderung follows at 5, the value of ColumnCount.
        history.columns << Column{QStringLiteral("Aenderung"), QStringLiteral("Änderung"), ColumnType::Text, true}
                        << Column{QStringLiteral("Zeitpunkt"), QStringLiteral("Zeitpunkt"), ColumnType::DateTime, true}
                        << Column{QStringLiteral("Benutzer"), QStringLiteral("Benutzer"), ColumnType::Text, true};
        // The entry's seal and that of the record's values after the change (records::Seal).
        history.later << Column{QStringLiteral("Siegel"), QStringLiteral("Siegel"), ColumnType::Text}
                      << Column{QStringLiteral("Danach"), QStringLiteral("Danach"), ColumnType::Text};
        return history;
    }();
    return table;
}

const TableSpec& sealTable() {
    // Only the name and the default key "id" are given here, so allColumns() returns just the key.
    static const TableSpec table{QStringLiteral("kfz_Nutzung_Siegel"), {}};
    return table;
}

QList<const TableSpec*> logTables() {
    return {&usageTable(), &vehicleTable(), &historyTable()};
}

QString logTableNames() {
    QStringList names;
    // Follows the order of logTables(), so a table added there appears here as well.
    for (const TableSpec* table : logTables())
        names << table->name;
    return names.join(QStringLiteral(", "));
}

const IndexSpec& historyIndex() {
    // The owner of the history is the record's id, so this indexes the column "id", not the
    // history's own key Historie_id.
    static const IndexSpec index{
        QStringLiteral("kfz_Nutzung_Historie_id"), historyTable().name, {historyTable().owner}};
    return index;
}

const IndexSpec& registrationKey() {
    // The third flag is `unique`: the engine itself refuses the second of two equal registrations,
    // which a look-up before the insert could not ensure when two users add at once.
    static const IndexSpec index{QStringLiteral("Firmenfahrzeuge_Kennzeichen"),
                                 vehicleTable().name,
                                 {QStringLiteral("Kennzeichen")},
                                 false,
                                 false,
                                 true};
    return index;
}

} // namespace records

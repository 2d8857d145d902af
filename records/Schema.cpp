/*
 * Describes the log's tables and indexes as data from which SQL text is built. The table and index
 * descriptions are function-local statics, built on the first call and returned by reference, so
 * they stay valid until the program ends. RecordSet relies on this, as it keeps only a reference
 * to its table.
 */
#include "records/Schema.h"

#include <QStringList>

namespace records {

QString TableSpec::columnList() const {
    QStringList names;
    for (const Column& column : columns)
        names << column.name;
    return names.join(QStringLiteral(", "));
}

QString IndexSpec::createStatement() const {
    // An index already there under this name is left as it is, even if its columns differ, so the
    // statement can be repeated.
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
        .arg(name, table, columns.join(QStringLiteral(", ")));
}

const QList<IndexSpec>& usageIndexes() {
    static const QList<IndexSpec> indexes{
        {QStringLiteral("kfz_Nutzung_kfz"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("kfz"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("id")}},
        {QStringLiteral("kfz_Nutzung_Mitarbeiter"),
         QStringLiteral("kfz_Nutzung"),
         {QStringLiteral("Mitarbeiter"), QStringLiteral("Nutzung_Beginn"), QStringLiteral("id")}},
    };
    return indexes;
}

const TableSpec& usageTable() {
    // The columns must stand in the order of usage::ColumnIndex: km, for example, is entry 3 in
    // both.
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

} // namespace records

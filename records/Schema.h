#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace records {

enum class ColumnType { Text, DateTime, Number };

struct Column {
    QString name;  // column name in the database
    QString label; // how the window calls the field, for messages
    ColumnType type;
};

struct TableSpec {
    QString name;
    QList<Column> columns; // without the key column "id"

    QString columnList() const; // "a, b, c"
};

struct IndexSpec {
    QString name;
    QString table;
    QStringList columns;

    QString createStatement() const; // "CREATE INDEX IF NOT EXISTS name ON table (a, b)"
};

// The log of vehicle uses and the list of company vehicles.
const TableSpec& usageTable();
const TableSpec& vehicleTable();
// The log's indexes beside its key: the ordered passes per vehicle and per employee follow them.
const QList<IndexSpec>& usageIndexes();

namespace usage {
enum ColumnIndex { Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, ColumnCount };
}

} // namespace records

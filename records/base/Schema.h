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
    bool required = false; // NOT NULL
};

struct TableSpec {
    QString name;
    QList<Column> columns; // without the key column
    QString key = QStringLiteral("id");
    // A second, required integer column before the others: the key of the record a row belongs to.
    QString owner = {};
    // Columns a later version of the program added: a log from before lacks them until it is opened for
    // writing, and is read without them.
    QList<Column> later = {};

    QString columnList() const;     // "a, b, c"
    QStringList allColumns() const; // the key, the owner and the columns
};

struct IndexSpec {
    QString name;
    QString table;
    QStringList columns;
    // Date columns indexed as the dialect compares them (Dialect::comparableDate), so that a filter on
    // such a column is a range scan of the index.
    bool comparableDates = false;
    // A key that is an expression, such as "(Nutzung_Beginn IS NULL)", which not every engine can index.
    bool expressions = false;
    // No two rows with the same key (NULL apart).
    bool unique = false;
    // Only where the engine compares dates otherwise than as stored: elsewhere an index without
    // comparableDates has the same keys.
    bool onlyForConvertedDates = false;
};

// The column `name` of one of the log's tables; null for a key.
const Column* findColumn(const QString& table, const QString& name);

// The log of vehicle uses and the list of company vehicles.
const TableSpec& usageTable();
const TableSpec& vehicleTable();
// The log's indexes beside its key: the ordered passes per vehicle and per employee follow them, and a
// filter on the start reads only the period it asks for.
const QList<IndexSpec>& usageIndexes();
// Every earlier version of a usage record: the record's id and columns, the kind of change, its time and
// the user who made it.
const TableSpec& historyTable();
// The head of the history's chain of seals, one row (id 1): the start value, the last entry's id and
// seal, and up to which entry the seals were added afterwards. Its columns are the chain's own
// (History::Chain); it is not one of logTables().
const TableSpec& sealTable();
// The three tables of a log.
QList<const TableSpec*> logTables();
// Their names as a list for SQL: "kfz_Nutzung, Firmenfahrzeuge, kfz_Nutzung_Historie".
QString logTableNames();
// The history by record id: a record's history, and the highest id a new record must pass.
const IndexSpec& historyIndex();
// No registration twice in the vehicle list, whoever adds it, even two desks at the same moment.
const IndexSpec& registrationKey();

namespace usage {
enum ColumnIndex { Mitarbeiter, Nutzung_Beginn, Nutzung_Ende, km, kfz, ColumnCount };
}

} // namespace records

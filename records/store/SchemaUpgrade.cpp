#include "records/store/Database.h"

#include "records/base/Schema.h"
#include "records/store/Chain.h"
#include "records/store/History.h"
#include "records/store/SerialLock.h"
#include "records/store/Transaction.h"

#include <QSqlQuery>

namespace records {

namespace {

const QString making = QStringLiteral("Das Anlegen der Tabellen");
const QString schemaLock = QStringLiteral("Tabellen");

bool contains(const QStringList& names, const QString& name) {
    return names.contains(name, Qt::CaseInsensitive);
}

// The two tables without which a database is no log of this program.
bool holdsLog(const QStringList& tables) {
    return contains(tables, usageTable().name) && contains(tables, vehicleTable().name);
}

// A table that is none of the log's: the database belongs to another program.
bool holdsOthers(const QStringList& tables) {
    for (const QString& table : tables) {
        const QList<const TableSpec*> ours = logTables() << &sealTable();
        if (std::none_of(ours.begin(), ours.end(),
                         [&](const TableSpec* own) { return own->name.compare(table, Qt::CaseInsensitive) == 0; }))
            return true;
    }
    return false;
}

QString createStatement(const TableSpec& table, const Dialect& dialect) {
    QStringList columns{dialect.keyDefinition(table.key)};
    if (!table.owner.isEmpty())
        columns << table.owner + QLatin1Char(' ') + dialect.keyType() + QStringLiteral(" NOT NULL");
    for (const Column& column : table.columns + table.later)
        columns << column.name + QLatin1Char(' ') + dialect.columnType(column.type) +
                       (column.required ? QStringLiteral(" NOT NULL") : QString());
    QString sql =
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table.name, columns.join(QStringLiteral(", ")));
    if (const QString options = dialect.tableOptions(); !options.isEmpty())
        sql += QLatin1Char(' ') + options;
    return sql;
}

} // namespace

struct Database::SchemaStep {
    QString statement;
    QString what;                     // German, for the progress: "der Index kfz_Nutzung_kfz"
    QString name;                     // of the table or index made
    const TableSpec* table = nullptr; // the table made, if it is one
    bool seals = false;               // no statement: the history's entries are sealed (Chain::sealAfterwards)
    bool index = false;               // an index made
};

MaybeError Database::prepareSchema() {
    Catalog catalog;
    if (auto error = readCatalog(&catalog))
        return error;
    // A database of another program is never changed. One without tables gets them; one with only some
    // of the log's may be one another desk is making this moment, and is looked at again once it is done.
    if (!m_options.readOnly && (holdsLog(catalog.tables) || !holdsOthers(catalog.tables))) {
        if (auto error = readIndexes(&catalog))
            return error;
        readChain(&catalog);
        if (!missingSteps(catalog).isEmpty()) {
            if (auto error = makeSchema(&catalog))
                return error;
        }
    }
    if (catalog.tables.isEmpty() && !m_dialect->isFile())
        return refusedOpen(m_displayName, QStringLiteral("Das Fahrtenbuch in dieser Datenbank ist neu und noch leer; "
                                                         "seine Tabellen legt das Programm beim ersten Schreiben an, "
                                                         "etwa mit „kfz-nutzung vehicles add KENNZEICHEN“."));
    if (!holdsLog(catalog.tables))
        return refusedOpen(m_displayName, QStringLiteral("Sie enthält nicht die Tabellen kfz_Nutzung und "
                                                         "Firmenfahrzeuge dieses Programms und bleibt unverändert."));
    if (auto error = checkColumns(catalog))
        return error;
    // A log from before the history existed, opened read-only or where it could not be added: it is read
    // as one without history, and writing is refused, as no change may go without its entry.
    m_hasHistory = contains(catalog.tables, historyTable().name);
    if (m_options.readOnly)
        readChain(&catalog);
    m_hasSeal = m_hasHistory && catalog.chained;
    if (m_options.readOnly)
        return std::nullopt; // nothing created, no journal mode switched
    QSqlDatabase db = connection();
    m_dialect->afterSchema(db);
    return std::nullopt;
}

MaybeError Database::readIndexes(Catalog* catalog) {
    if (catalog->indexesKnown || catalog->tables.isEmpty())
        return std::nullopt;
    QSqlQuery query(connection());
    if (!query.exec(m_dialect->listIndexes()))
        return std::nullopt; // then every index is made anew, "IF NOT EXISTS"
    while (query.next())
        catalog->indexes << query.value(0).toString();
    catalog->indexesKnown = true;
    return std::nullopt;
}

bool Database::hasColumn(const Catalog& catalog, const TableSpec& table, const QString& column) {
    if (catalog.described)
        return contains(catalog.columns.value(table.name.toLower()), column);
    QSqlQuery probe(connection());
    return probe.exec(QStringLiteral("SELECT %1 FROM %2 WHERE 1 = 0").arg(column, table.name));
}

// Where a history stands: the later columns it lacks, and whether its chain's head stands. A history made
// anew (another program dropped it) continues the chain that stands.
void Database::readChain(Catalog* catalog) {
    catalog->laterMissing.clear();
    catalog->chained = false;
    if (contains(catalog->tables, historyTable().name)) {
        for (const Column& column : historyTable().later) {
            if (!hasColumn(*catalog, historyTable(), column.name))
                catalog->laterMissing << column.name;
        }
    }
    if (!catalog->laterMissing.isEmpty() || !contains(catalog->tables, sealTable().name))
        return;
    QSqlQuery query(connection());
    catalog->chained =
        query.exec(QStringLiteral("SELECT 1 FROM %1 WHERE id = 1").arg(sealTable().name)) && query.next();
}

// The tables, columns and indexes of this version of the program that the database lacks, tables first,
// and the seal of the history's entries.
QList<Database::SchemaStep> Database::missingSteps(const Catalog& catalog) {
    QList<SchemaStep> steps;
    for (const TableSpec* table : logTables()) {
        if (!contains(catalog.tables, table->name))
            steps << SchemaStep{createStatement(*table, *m_dialect), QStringLiteral("die Tabelle %1").arg(table->name),
                                table->name, table};
    }
    const TableSpec& history = historyTable();
    for (const Column& column : history.later) {
        if (catalog.laterMissing.contains(column.name))
            steps << SchemaStep{QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                    .arg(history.name, column.name, m_dialect->columnType(column.type)),
                                QStringLiteral("die Spalte %1 der Tabelle %2").arg(column.name, history.name),
                                column.name};
    }
    if (!contains(catalog.tables, sealTable().name))
        steps << SchemaStep{Chain::createStatement(*m_dialect), QStringLiteral("die Tabelle %1").arg(sealTable().name),
                            sealTable().name};

    QList<IndexSpec> indexes{historyIndex()};
    indexes << usageIndexes() << registrationKey();
    for (const IndexSpec& index : indexes) {
        if (m_dialect->builds(index) && !contains(catalog.indexes, index.name))
            steps << SchemaStep{m_dialect->createIndex(index),
                                QStringLiteral("der Index %1").arg(index.name),
                                index.name,
                                nullptr,
                                false,
                                true};
    }
    // Last, when the indexes stand that it reads along.
    if (!catalog.chained)
        steps << SchemaStep{{}, QStringLiteral("das Siegel der Änderungshistorie"), {}, nullptr, true};
    return steps;
}

QList<Database::MissingIndex> Database::missingIndexes() {
    Catalog catalog;
    if (readCatalog(&catalog) || readIndexes(&catalog) || !catalog.indexesKnown)
        return {};
    // The registrations' key keeps the vehicle list whole; reads do not need it.
    QList<IndexSpec> indexes{historyIndex()};
    indexes << usageIndexes();
    QList<MissingIndex> missing;
    for (const IndexSpec& index : indexes) {
        if (m_dialect->builds(index) && contains(catalog.tables, index.table) && !contains(catalog.indexes, index.name))
            missing << MissingIndex{index.name, m_dialect->createIndex(index)};
    }
    return missing;
}

MaybeError Database::analyze() {
    QSqlQuery query(connection());
    for (const QString& statement : m_dialect->analyzeStatements()) {
        if (!query.exec(statement))
            return engineError(query.lastError(), QStringLiteral("Das Aktualisieren der Statistik"));
    }
    return std::nullopt;
}

// One desk at a time makes the tables, so that desks started together on a new database all open it.
MaybeError Database::makeSchema(Catalog* catalog) {
    QSqlDatabase db = connection();
    m_dialect->setWriteWait(db, m_options.lockWait + m_options.schemaWait);
    MaybeError error;
    {
        SerialLock serial(*this, schemaLock);
        error = lockedMakeSchema(catalog, serial);
    }
    m_dialect->setWriteWait(db, m_options.lockWait);
    return error;
}

namespace {

// Two vehicles with one registration, which a unique key cannot be added over; `check` lists them.
bool hasDuplicateRegistrations(const QSqlDatabase& db) {
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT Kennzeichen FROM %1 WHERE Kennzeichen IS NOT NULL GROUP BY Kennzeichen "
                                     "HAVING COUNT(*) > 1")
                          .arg(vehicleTable().name)) &&
           query.next();
}

} // namespace

// All in one transaction where the engine can take back a CREATE (SQLite, PostgreSQL): a program
// stopped half-way leaves the log as it was. An existing log whose tables cannot be changed (a file
// only to be read, a role without the right) is opened with what it has.
MaybeError Database::lockedMakeSchema(Catalog* catalog, SerialLock& serial) {
    const auto unmade = [this](const StoreError& error, bool existing) -> MaybeError {
        if (error.kind == StoreError::Kind::Locked)
            return schemaBusy();
        if (error.kind == StoreError::Kind::ConnectionLost)
            return error;
        return existing ? MaybeError() : refusedOpen(m_displayName, error.message);
    };
    const bool existed = holdsLog(catalog->tables);
    Transaction transaction(*this, making);
    if (const auto& error = transaction.beginError())
        return unmade(*error, existed);
    if (auto error = serial.take(making, m_options.lockWait + m_options.schemaWait))
        return unmade(*error, existed);
    QSqlDatabase db = connection();

    // Another desk may have made the tables while this one waited.
    Catalog present;
    if (auto error = readCatalog(&present))
        return error;
    *catalog = present;
    const bool existing = holdsLog(present.tables);
    if (!existing && !present.tables.isEmpty())
        return std::nullopt; // not a log of ours: refused, unchanged
    if (existing) {
        if (auto error = checkColumns(present))
            return error;
    }
    if (auto error = readIndexes(&present))
        return error;
    readChain(&present);
    QList<SchemaStep> steps = missingSteps(present);
    if (existing && hasDuplicateRegistrations(db)) {
        steps.removeIf([](const SchemaStep& step) { return step.name == registrationKey().name; });
    }
    if (steps.isEmpty())
        return std::nullopt;

    const bool told = existing && m_options.onUpgrade;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (told)
            m_options.onUpgrade({int(i), int(steps.size()), steps[i].what});
        if (steps[i].seals) {
            if (auto error = sealHistory(i > 0))
                return unmade(*error, existing);
            continue;
        }
        QSqlQuery query(db);
        if (query.exec(steps[i].statement))
            continue;
        const StoreError error = engineError(query.lastError(), making);
        // A role without the right to create gets the missing right named, not the engine's words alone.
        if (error.kind != StoreError::Kind::Engine || m_dialect->classify(query.lastError(), db) == Refusal::NoRight)
            return unmade(error, existing);
        return unmade({StoreError::Kind::Open, unreadableReason(query.lastError())}, existing);
    }
    if (auto error = transaction.commit())
        return unmade(*error, existing);
    if (told)
        m_options.onUpgrade({int(steps.size()), int(steps.size()), {}});

    qsizetype tablesMade = 0;
    catalog->laterMissing.clear();
    catalog->chained = true;
    for (const SchemaStep& step : steps) {
        if (step.table) {
            catalog->columns[step.name.toLower()] = step.table->allColumns();
            ++tablesMade;
        }
        if (step.table || step.name == sealTable().name)
            catalog->tables << step.name;
        else if (step.index)
            catalog->indexes << step.name;
    }
    if (tablesMade == logTables().size())
        catalog->described = true; // as just made: their columns need no trying
    return std::nullopt;
}

// In the upgrade's transaction, which the engine may have committed with a change of a table before.
MaybeError Database::sealHistory(bool afterSchemaChanges) {
    if (afterSchemaChanges && m_dialect->commitsSchemaChanges()) {
        if (const auto error = beginWrite())
            return engineError(*error, making);
    }
    if (auto error = History::logRecordsWithoutEntry(*this))
        return error;
    return Chain::sealAfterwards(*this, History::now());
}

StoreError Database::schemaBusy() const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.lockWait + m_options.schemaWait);
    return refusedOpen(m_displayName,
                       QStringLiteral("Ein anderes Programm legt gerade die Tabellen des Fahrtenbuchs an oder ergänzt "
                                      "sie und ist nach %1 Sekunden noch nicht fertig. Bitte versuchen Sie es gleich "
                                      "noch einmal.")
                           .arg(seconds.count()));
}

} // namespace records

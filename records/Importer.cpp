/*
 * Copies the vehicles and usage records of an Access file into a log, all together or not at all.
 * Importer::run checks the file and both tables, then starts a transaction in which it tests that
 * the log is empty, copies the vehicles and last the records. Each step hands back an optional
 * error; the first one ends the run before the commit. The steps share one MdbReader, which holds
 * one table open at a time, so each copying step opens its table itself. UsageInsert gathers the
 * records into large statements and needs a closing finish.
 */
#include "records/Importer.h"

#include "records/Schema.h"
#include "records/Transaction.h"
#include "records/Vehicles.h"

#include <QLocale>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace records {

namespace {

const QString importing = QStringLiteral("Der Import");
constexpr int rowsPerStatement = 100; // one multi-row INSERT instead of a hundred statements
// Limits the messages shown, not the counting: refused records beyond it still add to the total.
constexpr int refusalsShown = 10;

ImportError fileError(const MdbError& error) {
    return ImportError{ImportError::Kind::File, error.message, error.kind};
}

// An error of the log has no reader kind, so the last member stays empty; fileError fills it.
ImportError storeError(const StoreError& error) {
    return ImportError{ImportError::Kind::Store, error.message, std::nullopt};
}

} // namespace

// Writes usage records in statements of many rows each, the last one as long as what is left.
class UsageInsert {
public:
    // The names are made once for the largest statement. The value of column c in row r is bound
    // to number r * ColumnCount + c, and a shorter statement uses the first part of the same list.
    explicit UsageInsert(Database& db)
        : m_db(db)
        , m_full(db.connection()) {
        for (int i = 0; i < rowsPerStatement * usage::ColumnCount; ++i)
            m_names << QStringLiteral(":v%1").arg(i);
        m_full.prepare(statement(rowsPerStatement));
    }

    // Takes exactly one record, with its values in the column order of the usage table. Nothing
    // reaches the database until rowsPerStatement records have gathered.
    MaybeError add(const QVariantList& values) {
        m_pending += values;
        if (m_pending.size() < rowsPerStatement * usage::ColumnCount)
            return std::nullopt;
        return execute(m_full);
    }

    // Must follow the last add, or up to 99 gathered records would stay unwritten. With 250
    // records, add has run two full statements and this one writes the remaining 50.
    MaybeError finish() {
        if (m_pending.isEmpty())
            return std::nullopt;
        QSqlQuery rest(m_db.connection());
        rest.prepare(statement(int(m_pending.size() / usage::ColumnCount)));
        return execute(rest);
    }

private:
    QString statement(int rows) const {
        // The reader delivers dates as text, so PostgreSQL needs the cast to a timestamp; the
        // other engines take the bare placeholder.
        const bool server = m_db.engine() == Database::Engine::PostgreSQL;
        QStringList rowsText;
        for (int row = 0; row < rows; ++row) {
            QStringList placeholders;
            for (int column = 0; column < usage::ColumnCount; ++column) {
                const QString& name = m_names[row * usage::ColumnCount + column];
                const bool date = usageTable().columns[column].type == ColumnType::DateTime;
                placeholders << (server && date ? QStringLiteral("CAST(%1 AS TIMESTAMP)").arg(name) : name);
            }
            rowsText << QLatin1Char('(') + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(usageTable().name, usageTable().columnList(), rowsText.join(QStringLiteral(", ")));
    }

    MaybeError execute(QSqlQuery& query) {
        // By name: Qt turns a bind by position into a name first, which costs more than the statement.
        for (int i = 0; i < m_pending.size(); ++i)
            query.bindValue(m_names[i], m_pending[i]);
        // Emptied before the result is known: the values are bound by now, and after a failure the
        // caller gives up the whole import.
        m_pending.clear();
        if (!query.exec())
            return m_db.engineError(query.lastError(), importing);
        return std::nullopt;
    }

    Database& m_db;
    QStringList m_names;
    QSqlQuery m_full;
    QVariantList m_pending;
};

namespace {

// With 13 refused records the text lists ten messages and ends with "… und 3 weitere."
QString refusedMessage(const QStringList& refusals, qint64 count) {
    QString message = count == 1
                          ? QStringLiteral("Ein Nutzungsdatensatz der Datei kann nicht übernommen werden")
                          : QStringLiteral("%1 Nutzungsdatensätze der Datei können nicht übernommen werden").arg(count);
    message += QStringLiteral("; es wurde nichts importiert.\n") + refusals.join(QLatin1Char('\n'));
    if (count > refusals.size())
        message += QStringLiteral("\n… und %1 weitere.").arg(count - refusals.size());
    return message;
}

} // namespace

std::variant<ImportSummary, ImportError> Importer::run(const QString& path) {
    MdbReader reader(path);
    if (reader.error())
        return fileError(*reader.error());
    if (auto error = checkTables(reader))
        return *error;

    // Made before the transaction, so it lives until the rollback: PostgreSQL refuses to drop a prepared
    // statement in a failed transaction.
    UsageInsert insert(m_db);
    Transaction transaction(m_db, importing);
    if (const auto& error = transaction.beginError())
        return storeError(*error);
    ImportSummary summary;
    std::optional<ImportError> error = checkLogIsEmpty();
    if (!error)
        error = importVehicles(reader, summary);
    if (!error)
        error = importRecords(reader, insert, summary);
    // Returning here skips the commit, so the vehicles and records already written are dropped
    // with the transaction.
    if (error)
        return *error;
    if (const auto failed = transaction.commit())
        return storeError(*failed);
    return summary;
}

// Both tables are looked at before anything is written, so a file without vehicles writes no records.
std::optional<ImportError> Importer::checkTables(MdbReader& reader) {
    // This covers the tables, their columns and the column types. Values are only read later, so a
    // bad one shows up while copying.
    for (const TableSpec* table : {&usageTable(), &vehicleTable()}) {
        if (auto error = reader.openTable(table->name, table->columns))
            return fileError(*error);
    }
    return std::nullopt;
}

// Only usage records make a log count as filled; vehicles already in it do not stop the import.
std::optional<ImportError> Importer::checkLogIsEmpty() {
    if (m_append)
        return std::nullopt;
    QSqlQuery query(m_db.connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(usageTable().name)) || !query.next())
        return storeError(m_db.engineError(query.lastError(), importing));
    const qint64 count = query.value(0).toLongLong();
    if (count == 0)
        return std::nullopt;
    // The German locale groups the digits: 12345 records appear as 12.345.
    const QString records =
        count == 1
            ? QStringLiteral("einen Nutzungsdatensatz")
            : QStringLiteral("%1 Nutzungsdatensätze").arg(QLocale(QLocale::German, QLocale::Germany).toString(count));
    return ImportError{ImportError::Kind::LogNotEmpty,
                       QStringLiteral("Das Fahrtenbuch %1 enthält schon %2; es wurde nichts importiert.\nUm die "
                                      "Datensätze der Datei anzuhängen, rufen Sie den Import mit --append auf.")
                           .arg(m_db.displayName(), records),
                       std::nullopt};
}

// Vehicles are compared by Vehicles::key and not by their text. The set starts with those of the
// log and takes in each new one, so a repeat within the file is skipped as well.
std::optional<ImportError> Importer::importVehicles(MdbReader& reader, ImportSummary& summary) {
    auto existing = Vehicles::registrations(m_db);
    if (auto* error = std::get_if<StoreError>(&existing))
        return storeError(*error);
    QSet<QString> known;
    for (const QString& registration : std::get<QStringList>(existing))
        known.insert(Vehicles::key(registration));

    if (auto error = reader.openTable(vehicleTable().name, vehicleTable().columns))
        return fileError(*error);
    QSqlQuery insert(m_db.connection());
    insert.prepare(QStringLiteral("INSERT INTO %1 (Kennzeichen) VALUES (?)").arg(vehicleTable().name));
    QVariantList values;
    while (true) {
        auto more = reader.next(values);
        // Any reader error ends the import here, even a single bad value, unlike in importRecords.
        if (auto* error = std::get_if<MdbError>(&more))
            return fileError(*error);
        if (!std::get<bool>(more))
            return std::nullopt;
        const QString registration = values.at(0).toString();
        const QString key = Vehicles::key(registration);
        // A registration without a key is counted and left out; it does not stop the import.
        if (key.isEmpty()) {
            ++summary.vehiclesRefused;
        } else if (known.contains(key)) {
            ++summary.vehiclesSkipped;
        } else {
            insert.bindValue(0, registration);
            if (!insert.exec())
                return storeError(m_db.engineError(insert.lastError(), importing));
            known.insert(key);
            ++summary.vehiclesImported;
        }
    }
}

std::optional<ImportError> Importer::importRecords(MdbReader& reader, UsageInsert& insert, ImportSummary& summary) {
    if (auto error = reader.openTable(usageTable().name, usageTable().columns))
        return fileError(*error);
    const qint64 total = reader.rowCount();
    QStringList refusals;
    qint64 refused = 0;
    QVariantList values;
    while (true) {
        auto more = reader.next(values);
        if (auto* error = std::get_if<MdbError>(&more)) {
            // A bad value concerns one record, and the reader can go on with the next row. Any
            // other error ends the import at once.
            if (error->kind != MdbError::Kind::Value)
                return fileError(*error);
            // Every refused record is counted, so the user sees the whole of what to mend.
            if (++refused <= refusalsShown)
                refusals << error->message;
            continue;
        }
        if (!std::get<bool>(more))
            break;
        // After the first refusal the rows are still read, to count further refusals, but no
        // longer handed on for writing.
        if (refused > 0)
            continue;
        if (auto error = insert.add(values))
            return storeError(*error);
        // The interval equals the size of a full statement, so a report comes right after one was
        // executed.
        if (++summary.recordsImported % rowsPerStatement == 0 && m_progress)
            m_progress(summary.recordsImported, total);
    }
    if (refused > 0)
        return ImportError{ImportError::Kind::Values, refusedMessage(refusals, refused), std::nullopt, refused};
    if (auto error = insert.finish())
        return storeError(*error);
    // Reports the end also when the count is no multiple of the interval: 250 records give 100,
    // 200 and 250. The total is the number recorded in the file, which the count may exceed.
    if (m_progress)
        m_progress(summary.recordsImported, total);
    return std::nullopt;
}

} // namespace records

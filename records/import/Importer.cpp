#include "records/import/Importer.h"

#include "records/base/Schema.h"
#include "records/import/ReaderProcess.h"
#include "records/store/ChangeStatements.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/SerialLock.h"
#include "records/store/Transaction.h"
#include "records/store/Vehicles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace records {

namespace {

const QString importing = QStringLiteral("Der Import");
constexpr int rowsPerStatement = 100; // one multi-row INSERT instead of a hundred statements
constexpr int refusalsShown = 10;

// The reader's error becomes the log's here, once: what the user reads is the reader's message.
StoreError fileError(const MdbError& error) {
    return StoreError{StoreError::Kind::File, error.message};
}

} // namespace

// Writes usage records in statements of many rows each, the last one as long as what is left.
class UsageInsert {
public:
    explicit UsageInsert(Database& db)
        : m_db(db)
        , m_full(db.connection()) {}

    // `firstKey`: SQL for the first record's id where the engine must be told it; the engine then counts
    // on from there by itself.
    void start(const QString& firstKey) {
        m_firstKey = firstKey;
        for (int i = 0; i < rowsPerStatement * usage::ColumnCount; ++i)
            m_names << QStringLiteral(":v%1").arg(i);
        m_full.prepare(statement(rowsPerStatement));
    }

    [[nodiscard]] MaybeError add(const QVariantList& values) {
        if (!m_firstKey.isEmpty()) {
            QSqlQuery first(m_db.connection());
            first.prepare(statement(1, m_firstKey));
            m_firstKey.clear();
            m_pending = values;
            return execute(first);
        }
        m_pending += values;
        if (m_pending.size() < rowsPerStatement * usage::ColumnCount)
            return std::nullopt;
        return execute(m_full);
    }

    [[nodiscard]] MaybeError finish() {
        if (m_pending.isEmpty())
            return std::nullopt;
        QSqlQuery rest(m_db.connection());
        rest.prepare(statement(int(m_pending.size() / usage::ColumnCount)));
        return execute(rest);
    }

private:
    QString statement(int rows, const QString& key = {}) const {
        QStringList rowsText;
        for (int row = 0; row < rows; ++row) {
            QStringList placeholders;
            if (!key.isEmpty())
                placeholders << key;
            for (int column = 0; column < usage::ColumnCount; ++column) {
                const QString& name = m_names[row * usage::ColumnCount + column];
                placeholders << m_db.dialect().value(usageTable().columns[column].type, name);
            }
            rowsText << QLatin1Char('(') + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        return QStringLiteral("INSERT INTO %1 (%2%3) VALUES %4")
            .arg(usageTable().name, key.isEmpty() ? QString() : QStringLiteral("id, "), usageTable().columnList(),
                 rowsText.join(QStringLiteral(", ")));
    }

    [[nodiscard]] MaybeError execute(QSqlQuery& query) {
        // By name: Qt turns a bind by position into a name first, which costs more than the statement.
        for (int i = 0; i < m_pending.size(); ++i)
            query.bindValue(m_names[i], m_pending[i]);
        m_pending.clear();
        if (!query.exec())
            return m_db.engineError(query.lastError(), importing);
        return std::nullopt;
    }

    Database& m_db;
    QStringList m_names;
    QSqlQuery m_full;
    QVariantList m_pending;
    QString m_firstKey;
};

namespace {

QString refusedMessage(const QStringList& refusals, qint64 count) {
    QString message = count == 1
                          ? QStringLiteral("Ein Nutzungsdatensatz der Datei kann nicht übernommen werden")
                          : QStringLiteral("%1 Nutzungsdatensätze der Datei können nicht übernommen werden").arg(count);
    message += QStringLiteral("; es wurde nichts importiert.\n") + refusals.join(QLatin1Char('\n'));
    if (count > refusals.size())
        message += QStringLiteral("\n… und %1 weitere.").arg(count - refusals.size());
    return message;
}

// The five fields as one digest: equal records give equal digests on every engine (a date read from
// PostgreSQL is compared by the text it is stored as on SQLite and read from a file).
QByteArray recordDigest(const QVariantList& values) {
    QByteArray key;
    for (const QVariant& value : values) {
        if (value.isNull())
            key += '\0';
        else if (value.typeId() == QMetaType::QDateTime)
            key += 't' + FieldFormat::storedDateTime(value.toDateTime()).toUtf8();
        else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::LongLong ||
                 value.typeId() == QMetaType::Int)
            key += 'n' + QByteArray::number(value.toDouble(), 'g', 17);
        else
            key += 't' + value.toString().toUtf8();
        key += '\x1f';
    }
    return QCryptographicHash::hash(key, QCryptographicHash::Sha1);
}

} // namespace

std::variant<ImportSummary, StoreError> Importer::run(const QString& path) {
    ReaderProcess reader(path, {&vehicleTable(), &usageTable()});
    if (auto error = reader.start())
        return fileError(*error);

    // Made before the transaction, so it lives until the rollback: PostgreSQL refuses to drop a prepared
    // statement in a failed transaction.
    UsageInsert insert(m_db);
    SerialLock serial(m_db, QStringLiteral("Import"));
    Transaction transaction(m_db, importing);
    if (const auto& error = transaction.beginError())
        return *error;
    // What is in the log is read before the import writes: two imports at once would both find it empty,
    // or both without the same new records.
    if (auto error = serial.take(importing))
        return *error;
    ImportSummary summary;
    // The chain's lock, held to the end: the new records' entries follow its head.
    Chain::Head head;
    if (Chain::sealing()) {
        if (auto locked = Chain::takeHead(m_db, &head))
            return *locked;
    }
    qint64 above = 0;
    MaybeError error = m_append ? readPresentRecords() : checkLogIsEmpty();
    if (!error)
        error = highestRecord(&above);
    if (!error)
        error = importVehicles(reader, summary);
    // Into an empty log file the indexes are built once at the end, which is faster than keeping them
    // up to date record by record; on a server, dropping one would lock the table for every desk.
    const bool rebuildIndexes = !error && m_present.isEmpty() && m_db.dialect().isFile();
    if (rebuildIndexes)
        error = execEach(indexStatements(true));
    if (!error)
        error = importRecords(reader, insert, summary);
    if (!error && rebuildIndexes)
        error = execEach(indexStatements(false));
    if (!error)
        error = logImported(above, &head);
    if (!error) {
        if (auto unread = reader.finish())
            error = fileError(*unread);
    }
    m_present.clear();
    if (error)
        return *error;
    if (const auto failed = transaction.commit())
        return *failed;
    return summary;
}

QStringList Importer::indexStatements(bool drop) const {
    QStringList statements;
    for (const IndexSpec& index : usageIndexes()) {
        if (m_db.dialect().builds(index))
            statements << (drop ? QStringLiteral("DROP INDEX IF EXISTS %1").arg(index.name)
                                : m_db.dialect().createIndex(index));
    }
    return statements;
}

MaybeError Importer::execEach(const QStringList& statements) {
    for (const QString& statement : statements) {
        QSqlQuery query(m_db.connection());
        if (!query.exec(statement))
            return m_db.engineError(query.lastError(), importing);
    }
    return std::nullopt;
}

MaybeError Importer::readPresentRecords() {
    m_present.clear();
    QSqlQuery query(m_db.connection());
    query.setForwardOnly(true);
    // Dates as the engine's text, as every read of the log takes them: a driver's typed date may be moved
    // into the desk's zone, where the hour skipped in spring does not exist.
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2").arg(m_db.selectList(usageTable()), usageTable().name)))
        return m_db.engineError(query.lastError(), importing);
    QVariantList values(usage::ColumnCount);
    while (query.next()) {
        for (int i = 0; i < usage::ColumnCount; ++i)
            values[i] = query.value(i);
        m_present.insert(recordDigest(values));
    }
    if (query.lastError().isValid())
        return m_db.engineError(query.lastError(), importing);
    return std::nullopt;
}

MaybeError Importer::highestRecord(qint64* id) {
    QSqlQuery query(m_db.connection());
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(usageTable().name)) || !query.next())
        return m_db.engineError(query.lastError(), importing);
    *id = query.value(0).toLongLong();
    return std::nullopt;
}

// Each record the import added gets its history entry "neu", sealed in id order after the chain's head.
MaybeError Importer::logImported(qint64 above, Chain::Head* head) {
    const QString number = Chain::sealing() ? QStringLiteral("ROW_NUMBER() OVER (ORDER BY id) + :last") : QString();
    QSqlQuery entries(m_db.connection());
    entries.prepare(History::insertStatement(
        m_db.dialect(),
        QStringLiteral("%1 WHERE id > :above AND NOT EXISTS (SELECT 1 FROM %2 WHERE %2.%3 = %1.id)")
            .arg(usageTable().name, historyTable().name, historyTable().owner),
        number));
    if (!number.isEmpty())
        entries.bindValue(QStringLiteral(":last"), head->last);
    entries.bindValue(QStringLiteral(":above"), above);
    History::bindEntry(entries, m_db.dialect(), History::Change::Neu);
    if (!entries.exec())
        return m_db.engineError(entries.lastError(), History::writingAction);
    if (!Chain::sealing())
        return std::nullopt;
    if (auto error = Chain::sealNewEntries(m_db, head))
        return *error;
    return std::nullopt;
}

MaybeError Importer::checkLogIsEmpty() {
    if (m_append)
        return std::nullopt;
    QSqlQuery query(m_db.connection());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(usageTable().name)) || !query.next())
        return m_db.engineError(query.lastError(), importing);
    const qint64 count = query.value(0).toLongLong();
    if (count == 0)
        return std::nullopt;
    const QString records =
        count == 1
            ? QStringLiteral("einen Nutzungsdatensatz")
            : QStringLiteral("%1 Nutzungsdatensätze").arg(QLocale(QLocale::German, QLocale::Germany).toString(count));
    return StoreError{StoreError::Kind::NotEmpty,
                      QStringLiteral("Das Fahrtenbuch %1 enthält schon %2; es wurde nichts importiert.\nUm die "
                                     "Datensätze der Datei anzuhängen, rufen Sie den Import mit --append auf.")
                          .arg(m_db.displayName(), records)};
}

MaybeError Importer::importVehicles(ReaderProcess& reader, ImportSummary& summary) {
    auto existing = Vehicles::registrations(m_db);
    if (auto* error = std::get_if<StoreError>(&existing))
        return *error;
    QSet<QString> known;
    for (const QString& registration : std::get<QStringList>(existing))
        known.insert(Vehicles::key(registration));

    if (auto error = reader.nextTable())
        return fileError(*error);
    QSqlQuery insert(m_db.connection());
    insert.prepare(QStringLiteral("INSERT INTO %1 (Kennzeichen) VALUES (?)").arg(vehicleTable().name));
    QVariantList values;
    while (true) {
        auto more = reader.next(values);
        if (auto* error = std::get_if<MdbError>(&more))
            return fileError(*error);
        if (!std::get<bool>(more))
            return std::nullopt;
        const QString registration = values.at(0).toString();
        const QString key = Vehicles::key(registration);
        if (key.isEmpty()) {
            ++summary.vehiclesRefused;
        } else if (known.contains(key)) {
            ++summary.vehiclesSkipped;
        } else {
            insert.bindValue(0, registration);
            if (!insert.exec())
                return m_db.engineError(insert.lastError(), importing);
            known.insert(key);
            ++summary.vehiclesImported;
        }
    }
}

MaybeError Importer::importRecords(ReaderProcess& reader, UsageInsert& insert, ImportSummary& summary) {
    if (auto error = reader.nextTable())
        return fileError(*error);
    // The log's own rule for a new record's id; SQLite gives each further record the next id by itself.
    insert.start(ChangeStatements::newKeyExpression(m_db, usageTable()));
    const qint64 total = reader.rowCount();
    QStringList refusals;
    qint64 refused = 0;
    QVariantList values;
    while (true) {
        auto more = reader.next(values);
        if (auto* error = std::get_if<MdbError>(&more)) {
            if (error->kind != MdbError::Kind::Value)
                return fileError(*error);
            // Every refused record is counted, so the user sees the whole of what to mend.
            if (++refused <= refusalsShown)
                refusals << error->message;
            continue;
        }
        if (!std::get<bool>(more))
            break;
        if (refused > 0)
            continue;
        if (!m_present.isEmpty() && m_present.contains(recordDigest(values))) {
            ++summary.recordsPresent;
        } else {
            if (auto error = insert.add(values))
                return *error;
            ++summary.recordsImported;
        }
        const qint64 done = summary.recordsImported + summary.recordsPresent;
        if (done % rowsPerStatement == 0 && m_progress)
            m_progress(done, total);
    }
    if (refused > 0)
        return StoreError{StoreError::Kind::Field, refusedMessage(refusals, refused)};
    if (auto error = insert.finish())
        return *error;
    if (m_progress)
        m_progress(summary.recordsImported + summary.recordsPresent, total);
    return std::nullopt;
}

} // namespace records

#include "records/store/Chain.h"

#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/store/FieldFormat.h"

#include <QSqlError>
#include <QStringList>

#include <atomic>

namespace records::Chain {

namespace {

std::atomic<bool> sealingOn{true};

constexpr int entriesPerRead = 1000; // what a pass over many entries holds at once

const QString& action() {
    return writingAction;
}

const QVariant noText = QVariant(QMetaType::fromType<QString>());

QVariant textOrNull(const Seal::Field& field) {
    return field ? QVariant(*field) : noText;
}

// The usage columns read through `alias`, dates as text.
QStringList usageColumns(const Database& db, const QString& alias) {
    QStringList names;
    for (const Column& column : usageTable().columns) {
        const QString name = alias + QLatin1Char('.') + column.name;
        names << (column.type == ColumnType::DateTime ? db.dateAsText(name) : name);
    }
    return names;
}

// An entry's fields as Seal::entryFields() takes them, Danach last, read through alias h.
QString entryList(const Database& db) {
    QStringList names{QStringLiteral("h.Historie_id"), QStringLiteral("h.id")};
    names << usageColumns(db, QStringLiteral("h")) << QStringLiteral("h.Aenderung")
          << db.dateAsText(QStringLiteral("h.Zeitpunkt")) << QStringLiteral("h.Benutzer") << QStringLiteral("h.Danach");
    return names.join(QStringLiteral(", "));
}

// A record as Seal::recordFields() takes it, read through alias u.
QString recordList(const Database& db) {
    return (QStringList{QStringLiteral("u.id")} << usageColumns(db, QStringLiteral("u"))).join(QStringLiteral(", "));
}

constexpr int entryFieldCount = 11;

QVariantList valuesOf(const QSqlQuery& query, int from, int count) {
    QVariantList values;
    for (int i = from; i < from + count; ++i)
        values << query.value(i);
    return values;
}

QSqlQuery prepared(const Database& db, const QString& sql) {
    QSqlQuery query(db.connection());
    query.prepare(sql);
    return query;
}

QString headStatement(const Database& db) {
    return QStringLiteral("SELECT Letzte_Historie_id, Letztes_Siegel FROM %1 WHERE id = 1").arg(sealTable().name) +
           db.dialect().lockRow();
}

QString entryUpdate() {
    return QStringLiteral("UPDATE %1 SET Danach = :after, Siegel = :seal WHERE Historie_id = :number")
        .arg(historyTable().name);
}

QString headUpdate() {
    return QStringLiteral("UPDATE %1 SET Letzte_Historie_id = :number, Letztes_Siegel = :seal WHERE id = 1")
        .arg(sealTable().name);
}

[[nodiscard]] MaybeError run(Database& db, QSqlQuery& query) {
    if (query.exec())
        return std::nullopt;
    return db.engineError(query.lastError(), action());
}

[[nodiscard]] StoreError missingHead() {
    return {StoreError::Kind::Engine,
            QStringLiteral("%1 ist nicht möglich.\nDer Tabelle %2 fehlt ihre Zeile; bitte öffnen Sie das Fahrtenbuch "
                           "einmal mit diesem Programm zum Schreiben.")
                .arg(action(), sealTable().name)};
}

[[nodiscard]] MaybeError readHead(Database& db, QSqlQuery& query, Head* head) {
    if (!query.exec())
        return db.engineError(query.lastError(), action());
    if (!query.next())
        return missingHead();
    head->last = query.value(0).toLongLong();
    head->seal = query.value(1).toString();
    query.finish();
    return std::nullopt;
}

[[nodiscard]] MaybeError writeEntrySeal(Database& db, QSqlQuery& write, qint64 number, const Seal::Field& after,
                                        const QString& seal) {
    write.bindValue(QStringLiteral(":after"), textOrNull(after));
    write.bindValue(QStringLiteral(":seal"), seal);
    write.bindValue(QStringLiteral(":number"), number);
    return run(db, write);
}

[[nodiscard]] MaybeError advance(Database& db, const Head& head) {
    QSqlQuery update = prepared(db, headUpdate());
    update.bindValue(QStringLiteral(":number"), head.last);
    update.bindValue(QStringLiteral(":seal"), head.seal);
    return run(db, update);
}

// Entries after `after` in number order, at most entriesPerRead of them, with their fields.
[[nodiscard]] MaybeError readEntries(Database& db, qint64 after, QList<QVariantList>* rows) {
    QSqlQuery query = prepared(db, QStringLiteral("SELECT %1 FROM %2 h WHERE h.Historie_id > :after ORDER BY "
                                                  "h.Historie_id LIMIT %3")
                                       .arg(entryList(db), historyTable().name)
                                       .arg(entriesPerRead));
    query.setForwardOnly(true);
    query.bindValue(QStringLiteral(":after"), after);
    if (!query.exec())
        return db.engineError(query.lastError(), action());
    rows->clear();
    while (query.next())
        *rows << valuesOf(query, 0, entryFieldCount);
    if (query.lastError().isValid())
        return db.engineError(query.lastError(), action());
    return std::nullopt;
}

enum class After { Stored, OwnValues };

// Seals the entries after the head in number order, each chained to the one before, and moves `head`
// along (the head's row is not written here).
[[nodiscard]] MaybeError sealFollowing(Database& db, Head* head, After after) {
    QSqlQuery write = prepared(db, entryUpdate());
    QList<QVariantList> rows;
    for (;;) {
        if (auto error = readEntries(db, head->last, &rows))
            return error;
        if (rows.isEmpty())
            return std::nullopt;
        for (const QVariantList& row : rows) {
            QList<Seal::Field> fields = Seal::entryFields(row);
            if (after == After::OwnValues)
                fields.last() = Seal::afterSeal(fields.mid(1, usage::ColumnCount + 1));
            const QString seal = Seal::entrySeal(fields, head->seal);
            if (auto error = writeEntrySeal(db, write, row.first().toLongLong(), fields.last(), seal))
                return error;
            head->last = row.first().toLongLong();
            head->seal = seal;
        }
    }
}

// The last entry of each record in the log gets the record's values as they stand now.
[[nodiscard]] MaybeError fillAfterOfLastEntries(Database& db) {
    QSqlQuery read = prepared(db, QStringLiteral("SELECT %1, (SELECT MAX(h.Historie_id) FROM %2 h WHERE h.id = u.id) "
                                                 "FROM %3 u WHERE u.id > :after ORDER BY u.id LIMIT %4")
                                      .arg(recordList(db), historyTable().name, usageTable().name)
                                      .arg(entriesPerRead));
    read.setForwardOnly(true);
    QSqlQuery write = prepared(
        db, QStringLiteral("UPDATE %1 SET Danach = :after WHERE Historie_id = :number").arg(historyTable().name));
    const int fields = usage::ColumnCount + 1;
    for (qint64 after = 0;;) {
        read.bindValue(QStringLiteral(":after"), after);
        if (!read.exec())
            return db.engineError(read.lastError(), action());
        QList<std::pair<qint64, QString>> lasts;
        qint64 records = 0;
        while (read.next()) {
            ++records;
            after = read.value(0).toLongLong();
            if (!read.value(fields).isNull())
                lasts << std::pair(read.value(fields).toLongLong(),
                                   Seal::afterSeal(Seal::recordFields(valuesOf(read, 0, fields))));
        }
        if (read.lastError().isValid())
            return db.engineError(read.lastError(), action());
        read.finish();
        if (records == 0)
            return std::nullopt;
        for (const auto& [number, seal] : lasts) {
            write.bindValue(QStringLiteral(":after"), seal);
            write.bindValue(QStringLiteral(":number"), number);
            if (auto error = run(db, write))
                return error;
        }
    }
}

} // namespace

const QString writingAction = QStringLiteral("Das Schreiben der Änderungshistorie");

void setSealing(bool on) {
    sealingOn = on;
}

bool sealing() {
    return sealingOn;
}

QString createStatement(const Dialect& dialect) {
    const QString number = dialect.keyType() + QStringLiteral(" NOT NULL");
    const QString text = dialect.columnType(ColumnType::Text) + QStringLiteral(" NOT NULL");
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id %2 PRIMARY KEY, Anfang %3, Letzte_Historie_id %2, "
                                 "Letztes_Siegel %3, Nachtraeglich_bis %2, Nachtraeglich_am %4)")
                      .arg(sealTable().name, number, text, dialect.columnType(ColumnType::DateTime));
    if (const QString options = dialect.tableOptions(); !options.isEmpty())
        sql += QLatin1Char(' ') + options;
    return sql;
}

Link::Link(Database& db)
    : m_db(db)
    , m_inEngine(db.dialect().storesValuesAsBound() && db.dialect().currentUser().isEmpty() &&
                 !db.dialect().sealOf({}, {}).isEmpty())
    , m_lock(db.connection())
    , m_read(db.connection())
    , m_write(db.connection())
    , m_advance(prepared(db, headUpdate())) {
    if (m_inEngine) {
        m_advanceToWritten = prepared(
            db, QStringLiteral("UPDATE %1 SET Letzte_Historie_id = Letzte_Historie_id + 1, Letztes_Siegel = (SELECT "
                               "Siegel FROM %2 h WHERE h.Historie_id = %1.Letzte_Historie_id + 1) WHERE id = 1")
                    .arg(sealTable().name, historyTable().name));
        return;
    }
    m_lock.prepare(headStatement(db));
    m_read.prepare(QStringLiteral("SELECT %1, %2 FROM %3 h LEFT JOIN %4 u ON u.id = h.id WHERE h.Historie_id = :number")
                       .arg(entryList(db), recordList(db), historyTable().name, usageTable().name));
    m_write.prepare(entryUpdate());
}

MaybeError Link::take() {
    return readHead(m_db, m_lock, &m_head);
}

MaybeError Link::advance(const QString& seal) {
    m_advance.bindValue(QStringLiteral(":number"), number());
    m_advance.bindValue(QStringLiteral(":seal"), seal);
    if (auto error = run(m_db, m_advance))
        return error;
    m_head = {number(), seal};
    return std::nullopt;
}

MaybeError Link::advanceToWritten() {
    if (auto error = run(m_db, m_advanceToWritten))
        return error;
    m_head = {}; // taken anew with the next entry
    return std::nullopt;
}

MaybeError Link::seal() {
    m_read.bindValue(QStringLiteral(":number"), number());
    if (!m_read.exec())
        return m_db.engineError(m_read.lastError(), action());
    if (!m_read.next())
        return StoreError{StoreError::Kind::Engine,
                          QStringLiteral("%1 ist nicht möglich.\nDer Eintrag Nr. %2 ist nicht zu lesen.")
                              .arg(action())
                              .arg(number())};
    QList<Seal::Field> fields = Seal::entryFields(valuesOf(m_read, 0, entryFieldCount));
    const bool recordKept = !m_read.value(entryFieldCount).isNull();
    fields.last() = recordKept ? Seal::Field(Seal::afterSeal(
                                     Seal::recordFields(valuesOf(m_read, entryFieldCount, usage::ColumnCount + 1))))
                               : std::nullopt;
    m_read.finish();
    const QString seal = Seal::entrySeal(fields, m_head.seal);
    if (auto error = writeEntrySeal(m_db, m_write, number(), fields.last(), seal))
        return error;
    return advance(seal);
}

MaybeError takeHead(Database& db, Head* head) {
    QSqlQuery query = prepared(db, headStatement(db));
    return readHead(db, query, head);
}

MaybeError sealNewEntries(Database& db, Head* head) {
    if (auto error = sealFollowing(db, head, After::OwnValues))
        return error;
    return advance(db, *head);
}

MaybeError sealAfterwards(Database& db, const QDateTime& at) {
    if (auto error = fillAfterOfLastEntries(db))
        return error;
    Head head{0, Seal::newStart()};
    const QString start = head.seal;
    if (auto error = sealFollowing(db, &head, After::Stored))
        return error;
    QSqlQuery insert =
        prepared(db, QStringLiteral("INSERT INTO %1 (id, Anfang, Letzte_Historie_id, Letztes_Siegel, "
                                    "Nachtraeglich_bis, Nachtraeglich_am) VALUES (1, :start, :last, "
                                    ":seal, :last2, %2)")
                         .arg(sealTable().name, db.dialect().value(ColumnType::DateTime, QStringLiteral(":at"))));
    insert.bindValue(QStringLiteral(":start"), start);
    insert.bindValue(QStringLiteral(":last"), head.last);
    insert.bindValue(QStringLiteral(":seal"), head.seal);
    insert.bindValue(QStringLiteral(":last2"), head.last);
    insert.bindValue(QStringLiteral(":at"),
                     head.last == 0 ? noText : QVariant(FieldFormat::storedDateTime(at.toUTC())));
    return run(db, insert);
}

} // namespace records::Chain

#include "records/history/ChainCheck.h"

#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/dialects/SqliteRows.h"
#include "records/store/History.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <array>
#include <memory>

namespace records::ChainCheck {

namespace {

const QString sealTable = QStringLiteral("kfz_Nutzung_Siegel");
const QString checking = QStringLiteral("Das Prüfen der Änderungshistorie");

// A statement's rows, read on SQLite straight from the engine's bytes and elsewhere through Qt's driver;
// either way a field goes into the seal's encoding as Seal::field() takes it.
class Rows {
public:
    Rows(Database& db, const QString& statement, const QString& deleted) {
        if (sqlite3* handle = SqliteRows::handleOf(db.connection())) {
            m_sqlite = std::make_unique<SqliteRows>(handle, statement);
            m_sqlite->bind(":deleted", deleted);
            return;
        }
        m_query = std::make_unique<QSqlQuery>(db.connection());
        m_query->setForwardOnly(true);
        if (m_query->prepare(statement)) {
            if (statement.contains(QLatin1String(":deleted")))
                m_query->bindValue(QStringLiteral(":deleted"), deleted);
            m_query->exec();
        }
    }
    bool next() { return m_sqlite ? m_sqlite->next() : m_query->isActive() && m_query->next(); }
    QSqlError error() const { return m_sqlite ? m_sqlite->error() : m_query->lastError(); }

    qint64 integer(int column) const {
        return m_sqlite ? m_sqlite->integer(column) : m_query->value(column).toLongLong();
    }
    bool isNull(int column) const { return m_sqlite ? m_sqlite->isNull(column) : m_query->isNull(column); }
    QString text(int column) const { return value(column).toString(); }
    bool holds(int column, const QString& text) const {
        return m_sqlite ? m_sqlite->holds(column, text.toUtf8()) : m_query->value(column).toString() == text;
    }
    // A seal's text, on SQLite valid until the next row; empty for NULL.
    QByteArray seal(int column) const {
        if (m_sqlite) {
            if (m_sqlite->storage(column) != SqliteRows::Storage::Text)
                return {};
            const QByteArrayView bytes = m_sqlite->bytes(column);
            return QByteArray::fromRawData(bytes.data(), bytes.size());
        }
        return m_query->value(column).toString().toLatin1();
    }

    // Adds the column, of a column of `type`, to the encoding.
    void encode(int column, ColumnType type, Seal::Encoder& encoder) const {
        if (m_sqlite && encodeStored(column, type, encoder))
            return;
        encoder.add(Seal::field(value(column), type));
    }

private:
    QVariant value(int column) const { return m_sqlite ? m_sqlite->value(column) : m_query->value(column); }

    // The forms SQLite keeps, as Seal::field() gives them; false for the rest (a blob, a text that is no
    // UTF-8), which go through it.
    bool encodeStored(int column, ColumnType type, Seal::Encoder& encoder) const {
        using Storage = SqliteRows::Storage;
        const Storage storage = m_sqlite->storage(column);
        if (storage == Storage::Null)
            encoder.addNull();
        else if (type == ColumnType::Number && (storage == Storage::Real || storage == Storage::Integer))
            encoder.addNumber(m_sqlite->real(column));
        else if (storage == Storage::Integer)
            encoder.addInteger(m_sqlite->integer(column));
        else if (const QByteArrayView bytes = m_sqlite->bytes(column); storage == Storage::Text && bytes.isValidUtf8())
            encoder.addUtf8(bytes);
        else
            return false;
        return true;
    }

    std::unique_ptr<SqliteRows> m_sqlite;
    std::unique_ptr<QSqlQuery> m_query;
};

// A transaction that only reads, so that the passes see the same log; ended when the check is done.
class Snapshot {
public:
    explicit Snapshot(Database& db)
        : m_db(db) {
        for (const QString& statement : db.dialect().beginSnapshot()) {
            QSqlQuery query(db.connection());
            if (!query.exec(statement)) {
                m_error = query.lastError();
                return;
            }
            m_open = true;
        }
    }
    ~Snapshot() {
        if (m_open)
            QSqlQuery(QStringLiteral("ROLLBACK"), m_db.connection());
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const std::optional<QSqlError>& error() const { return m_error; }

private:
    Database& m_db;
    std::optional<QSqlError> m_error;
    bool m_open = false;
};

// The row that holds the chain's start value and its end.
struct Head {
    QString start;
    qint64 lastId = 0;
    QString lastSeal;
    qint64 sealedUntil = 0;
    QString sealedAt;
};

[[nodiscard]] std::variant<Head, StoreError> readHead(Database& db) {
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral(
            "SELECT Anfang, Letzte_Historie_id, Letztes_Siegel, Nachtraeglich_bis, %1 FROM %2 WHERE id = :row")
            .arg(db.dateAsText(QStringLiteral("Nachtraeglich_am")), sealTable));
    query.bindValue(QStringLiteral(":row"), 1);
    if (!query.exec())
        return db.engineError(query.lastError(), checking);
    if (!query.next()) {
        if (query.lastError().isValid())
            return db.engineError(query.lastError(), checking);
        return StoreError{StoreError::Kind::Engine,
                          QStringLiteral("Der Anfang der Kette fehlt (die Tabelle %1 ist leer): die "
                                         "Änderungshistorie lässt sich nicht prüfen.")
                              .arg(sealTable)};
    }
    return Head{query.value(0).toString(), query.value(1).toLongLong(), query.value(2).toString(),
                query.value(3).toLongLong(), query.value(4).toString()};
}

QString dateColumns(const Database& db, const QString& alias) {
    QStringList names;
    for (const Column& column : usageTable().columns) {
        const QString name = alias + QLatin1Char('.') + column.name;
        names << (column.type == ColumnType::DateTime ? db.dateAsText(name) : name);
    }
    return names.join(QStringLiteral(", "));
}

// The entry's fields in the order of its seal, then the seal it carries.
QString chainStatement(const Database& db) {
    return QStringLiteral("SELECT h.Historie_id, h.id, %1, h.Aenderung, %2, h.Benutzer, h.Danach, h.Siegel "
                          "FROM %3 h ORDER BY h.Historie_id")
        .arg(dateColumns(db, QStringLiteral("h")), db.dateAsText(QStringLiteral("h.Zeitpunkt")), History::tableName);
}
constexpr int entryFieldCount = 11;

// Each record with its last entry, found by the history's index on the record's id.
QString recordsStatement(const Database& db) {
    return QStringLiteral("SELECT u.id, %1, h.Historie_id, h.Aenderung, h.Danach FROM %2 u LEFT JOIN %3 h ON "
                          "h.Historie_id = (SELECT MAX(l.Historie_id) FROM %3 l WHERE l.id = u.id) ORDER BY u.id")
        .arg(dateColumns(db, QStringLiteral("u")), usageTable().name, History::tableName);
}

// Each last entry of a record that is no deletion, where the log lacks the record.
QString deletionsStatement(const Database& db) {
    return QStringLiteral("SELECT h.Historie_id, h.id, h.Aenderung, %1 FROM %2 h WHERE NOT EXISTS (SELECT 1 FROM %3 u "
                          "WHERE u.id = h.id) AND h.Aenderung <> :deleted AND NOT EXISTS (SELECT 1 FROM %2 l WHERE "
                          "l.id = h.id AND l.Historie_id > h.Historie_id) ORDER BY h.id")
        .arg(db.dateAsText(QStringLiteral("h.Zeitpunkt")), History::tableName, usageTable().name);
}

// A seal's 32 raw bytes from its 64 lowercase hex digits; empty for anything else.
QByteArray rawSeal(const QByteArray& hex) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    if (hex.size() != 64 || !form.match(QLatin1String(hex)).hasMatch())
        return {};
    return QByteArray::fromHex(hex);
}

// The entry's fields in the order of its seal (Seal::entryFields): the two ids, the record's columns, then
// Aenderung, Zeitpunkt, Benutzer and Danach.
const QList<ColumnType>& entryTypes() {
    static const QList<ColumnType> types = [] {
        QList<ColumnType> list{ColumnType::Text, ColumnType::Text};
        for (const Column& column : usageTable().columns)
            list << column.type;
        return list << ColumnType::Text << ColumnType::DateTime << ColumnType::Text << ColumnType::Text;
    }();
    return types;
}
constexpr int changeColumn = 2 + usage::ColumnCount;

// The chain in id order: each entry's seal from its fields and the seal before it. After a fault the
// chain goes on from the entry's own seal, so that one change or one gap makes one finding.
class ChainWalk {
public:
    ChainWalk(const Head& head, const std::optional<Pin>& pin, Outcome& outcome,
              const std::function<void(const Finding&)>& found)
        : m_head(head)
        , m_pin(pin)
        , m_outcome(outcome)
        , m_found(found)
        , m_previous(rawSeal(head.start.toLatin1()))
        , m_endSeal(head.lastId == 0 ? head.start.toLatin1() : QByteArray()) {}

    void take(const Rows& row) {
        const qint64 id = row.integer(0);
        const qint64 position = ++m_outcome.entries;
        m_encoder.clear();
        for (int i = 0; i < entryFieldCount; ++i)
            row.encode(i, entryTypes().at(i), m_encoder);
        const QByteArray computed = Seal::digest(m_encoder.bytes(), m_previous);
        const QByteArray storedHex = row.seal(entryFieldCount);
        // Compared as text: a seal that matches is read no further.
        const bool matches = storedHex == computed.toHex();
        const QByteArray stored = matches ? computed : rawSeal(storedHex);
        bool faulty = true;
        if (id > m_head.lastId)
            report(Finding::Kind::BeyondEnd, row, m_head.lastId);
        else if (const qint64 missing = missingBefore(id); missing != 0)
            reportGap(id, missing);
        else if (!matches && !matchesRecent(stored))
            report(Finding::Kind::EntryChanged, row);
        else
            faulty = false;
        if (m_pin && m_pin->position == position)
            checkPin(id, QString::fromLatin1(storedHex));
        // A seal that is none (emptied, cut) is taken as it was computed, so the entries after it still match.
        const QByteArray carried = stored.isEmpty() ? computed : stored;
        remember(carried);
        m_previousFaulty = faulty;
        m_previous = carried;
        m_previousId = id;
        if (id <= m_head.lastId)
            m_endId = id;
        if (id == m_head.lastId)
            m_endSeal = QByteArray(storedHex.constData(), storedHex.size());
    }

    void finish() {
        if (m_endId < m_head.lastId) {
            Finding finding{Finding::Kind::MissingAtEnd};
            finding.historyId = m_endId;
            finding.nextHistoryId = m_head.lastId;
            finding.missing = m_endId >= m_head.sealedUntil ? m_head.lastId - m_endId : 0;
            add(finding);
        } else if (m_endSeal != m_head.lastSeal.toLatin1()) {
            Finding finding{Finding::Kind::EndChanged};
            finding.historyId = m_endId;
            add(finding);
        }
        if (m_pin && m_pin->position == 0)
            checkPin(0, m_head.start);
        else if (m_pin && m_pin->position > m_outcome.entries)
            add(Finding{Finding::Kind::PinBeyondChain});
        m_outcome.lastSeal = m_outcome.entries == 0 ? m_head.start : QString::fromLatin1(m_previous.toHex());
    }

private:
    // Ids missing before `id`. Ids are consecutive only from the upgrade on: before it, an engine's
    // sequence may have skipped some, and there only the seals show a deletion.
    qint64 missingBefore(qint64 id) const {
        const qint64 certain = std::max(m_previousId, m_head.sealedUntil);
        return id - 1 > certain ? id - 1 - certain : 0;
    }

    void reportGap(qint64 id, qint64 missing) {
        Finding finding{Finding::Kind::Gap};
        finding.historyId = m_previousId;
        finding.nextHistoryId = id;
        finding.missing = m_previousId >= m_head.sealedUntil ? missing : 0;
        add(finding);
    }

    // After a faulty entry: whether this one chains to a seal shortly before, as it does where two entries
    // changed places.
    bool matchesRecent(const QByteArray& stored) const {
        if (!m_previousFaulty || stored.isEmpty())
            return false;
        for (const QByteArray& seal : m_recent) {
            if (!seal.isEmpty() && seal != m_previous && Seal::digest(m_encoder.bytes(), seal) == stored)
                return true;
        }
        return false;
    }

    void remember(const QByteArray& seal) {
        m_recent[m_nextRecent] = seal;
        m_nextRecent = (m_nextRecent + 1) % m_recent.size();
    }

    void checkPin(qint64 id, const QString& seal) {
        m_outcome.pinnedHistoryId = id;
        if (seal.startsWith(m_pin->seal)) {
            m_outcome.pinHeld = true;
            return;
        }
        Finding finding{Finding::Kind::PinMismatch};
        finding.historyId = id;
        finding.seal = seal;
        add(finding);
    }

    void report(Finding::Kind kind, const Rows& row, qint64 next = 0) {
        Finding finding{kind};
        finding.historyId = row.integer(0);
        finding.nextHistoryId = next;
        finding.recordId = row.integer(1);
        finding.change = row.text(changeColumn);
        finding.time = row.text(changeColumn + 1);
        add(finding);
    }

    void add(const Finding& finding) {
        ++m_outcome.findings;
        m_found(finding);
    }

    const Head& m_head;
    const std::optional<Pin>& m_pin;
    Outcome& m_outcome;
    const std::function<void(const Finding&)>& m_found;
    Seal::Encoder m_encoder;
    QByteArray m_previous; // the seal before, 32 raw bytes
    qint64 m_previousId = 0;
    bool m_previousFaulty = false;
    std::array<QByteArray, 8> m_recent;
    size_t m_nextRecent = 0;
    qint64 m_endId = 0;   // the last entry within the chain's end
    QByteArray m_endSeal; // the seal stored with the entry the end names
};

[[nodiscard]] MaybeError walkChain(Database& db, ChainWalk& walk, const std::function<void(Pass)>& read) {
    Rows rows(db, chainStatement(db), {});
    while (rows.next()) {
        walk.take(rows);
        if (read)
            read(Pass::Chain);
    }
    if (rows.error().isValid())
        return db.engineError(rows.error(), checking);
    walk.finish();
    return std::nullopt;
}

// The record's fields in the order of Danach (Seal::recordFields): its id, then its columns.
const QList<ColumnType>& recordTypes() {
    static const QList<ColumnType> types = entryTypes().mid(1, 1 + usage::ColumnCount);
    return types;
}

// What is wrong with a record and its last entry; nothing when they match.
std::optional<Finding::Kind> recordFault(const Rows& row, const QString& deleted, Seal::Encoder& encoder) {
    constexpr int fields = 1 + usage::ColumnCount;
    if (row.isNull(fields))
        return Finding::Kind::RecordWithoutHistory;
    if (row.holds(fields + 1, deleted))
        return Finding::Kind::RecordDeletedInHistory;
    encoder.clear();
    for (int i = 0; i < fields; ++i)
        row.encode(i, recordTypes().at(i), encoder);
    if (Seal::digest(encoder.bytes()).toHex() != row.seal(fields + 2))
        return Finding::Kind::RecordChanged;
    return std::nullopt;
}

[[nodiscard]] MaybeError checkRecords(Database& db, Outcome& outcome, const std::function<void(const Finding&)>& found,
                                      const std::function<void(Pass)>& read) {
    const QString deleted = History::changeName(History::Change::Geloescht);
    Rows rows(db, recordsStatement(db), deleted);
    Seal::Encoder encoder;
    while (rows.next()) {
        if (const auto fault = recordFault(rows, deleted, encoder)) {
            Finding finding{*fault};
            finding.recordId = rows.integer(0);
            finding.historyId = rows.integer(1 + usage::ColumnCount);
            ++outcome.findings;
            found(finding);
        }
        if (read)
            read(Pass::Records);
    }
    if (rows.error().isValid())
        return db.engineError(rows.error(), checking);
    return std::nullopt;
}

[[nodiscard]] MaybeError checkDeletions(Database& db, Outcome& outcome,
                                        const std::function<void(const Finding&)>& found,
                                        const std::function<void(Pass)>& read) {
    Rows rows(db, deletionsStatement(db), History::changeName(History::Change::Geloescht));
    while (rows.next()) {
        Finding finding{Finding::Kind::RecordMissing};
        finding.historyId = rows.integer(0);
        finding.recordId = rows.integer(1);
        finding.change = rows.text(2);
        finding.time = rows.text(3);
        ++outcome.findings;
        found(finding);
        if (read)
            read(Pass::Deletions);
    }
    if (rows.error().isValid())
        return db.engineError(rows.error(), checking);
    return std::nullopt;
}

bool isReadRefusal(const Database& db, const QSqlError& error) {
    const Refusal refusal = db.dialect().classify(error, db.connection());
    return refusal == Refusal::ConnectionLost || refusal == Refusal::Locked || refusal == Refusal::NoRight;
}

} // namespace

std::optional<Pin> readPin(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{1,3}(?:\\.\\d{3})+|\\d+)\\s+([0-9a-fA-F][0-9a-fA-F .]*)$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString seal = match.captured(2).toLower();
    seal.remove(QLatin1Char(' ')).remove(QLatin1Char('.'));
    bool number = false;
    const qint64 position = match.captured(1).remove(QLatin1Char('.')).toLongLong(&number);
    if (!number || (seal.size() != 16 && seal.size() != 64))
        return std::nullopt;
    return Pin{position, seal};
}

QString pinText(const Pin& pin) {
    return QLocale(QLocale::German).toString(pin.position) + QLatin1Char(' ') + Seal::shortSeal(pin.seal);
}

std::variant<bool, StoreError> isSealed(Database& db) {
    if (!db.hasHistory())
        return false;
    // Asked of the catalog first: a statement that fails would end a transaction on PostgreSQL.
    const QStringList tables = db.connection().tables();
    if (tables.contains(History::tableName, Qt::CaseInsensitive) && !tables.contains(sealTable, Qt::CaseInsensitive))
        return false;
    for (const QString& probe :
         {QStringLiteral("SELECT Siegel, Danach FROM %1 WHERE 1 = 0").arg(History::tableName),
          QStringLiteral("SELECT Anfang, Letzte_Historie_id, Letztes_Siegel, Nachtraeglich_bis, Nachtraeglich_am FROM "
                         "%1 WHERE 1 = 0")
              .arg(sealTable)}) {
        QSqlQuery query(db.connection());
        if (query.exec(probe))
            continue;
        // A missing table or column says that the log is not sealed yet; a lost server or a lock, nothing.
        if (isReadRefusal(db, query.lastError()))
            return db.engineError(query.lastError(), checking);
        return false;
    }
    return true;
}

std::variant<Outcome, StoreError> check(Database& db, const std::optional<Pin>& pin,
                                        const std::function<void(const Finding&)>& found,
                                        const std::function<void(Pass)>& read) {
    const auto sealed = isSealed(db);
    if (const auto* error = std::get_if<StoreError>(&sealed))
        return *error;
    if (!std::get<bool>(sealed))
        return StoreError{StoreError::Kind::Open,
                          QStringLiteral("Die Änderungshistorie des Fahrtenbuchs „%1“ ist noch nicht versiegelt; "
                                         "„kfz-nutzung pflegen“ versiegelt sie.")
                              .arg(db.displayName())};
    Snapshot snapshot(db);
    if (snapshot.error())
        return db.engineError(*snapshot.error(), checking);
    const auto head = readHead(db);
    if (const auto* error = std::get_if<StoreError>(&head))
        return *error;
    Outcome outcome;
    outcome.sealedUntil = std::get<Head>(head).sealedUntil;
    outcome.sealedAt = std::get<Head>(head).sealedAt;
    ChainWalk walk(std::get<Head>(head), pin, outcome, found);
    if (auto error = walkChain(db, walk, read))
        return *error;
    if (auto error = checkRecords(db, outcome, found, read))
        return *error;
    if (auto error = checkDeletions(db, outcome, found, read))
        return *error;
    return outcome;
}

} // namespace records::ChainCheck

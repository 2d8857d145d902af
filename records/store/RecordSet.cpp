#include "records/store/RecordSet.h"

#include "records/store/FieldFormat.h"
#include "records/store/History.h"
#include "records/store/LogQuery.h"
#include "records/store/StatementWriter.h"
#include "records/store/Transaction.h"

#include <QSqlError>
#include <QStringList>

namespace records {

namespace {

const QString saving = QStringLiteral("Das Speichern des Datensatzes");
const QString adding = QStringLiteral("Das Anlegen des Datensatzes");
const QString deleting = QStringLiteral("Das Löschen des Datensatzes");
const QString reading = QStringLiteral("Das Lesen des Datensatzes");

// After a committed change, a record that cannot be read back is reported as stored, never as refused.
StoreError storedNotShownError(const StoreError& readError) {
    return {StoreError::Kind::StoredNotShown,
            QStringLiteral("Der Datensatz wurde gespeichert, kann aber gerade nicht angezeigt werden.\n%1")
                .arg(readError.message)};
}

StoreError noDatabaseError(const QString& action) {
    return {StoreError::Kind::Engine,
            QStringLiteral("%1 ist nicht möglich.\nEs ist keine Datenbank geöffnet.").arg(action)};
}

} // namespace

RecordSet::RecordSet(const TableSpec& table)
    : m_table(table) {
    clearCurrent();
}

MaybeError RecordSet::open(Database& db) {
    close();
    if (!db.isOpen())
        return db.openError() ? db.openError() : noDatabaseError(reading);
    m_db = &db;
    prepareStatements();
    return moveFirst();
}

MaybeError RecordSet::openUnread(Database& db) {
    close();
    if (!db.isOpen())
        return db.openError() ? db.openError() : noDatabaseError(reading);
    m_db = &db;
    prepareStatements();
    return std::nullopt;
}

void RecordSet::close() {
    m_statements.reset();
    m_db = nullptr;
    m_adding = false;
    clearCurrent();
}

// Only the statements' texts: each is prepared when it first runs.
void RecordSet::prepareStatements() {
    using From = LogQuery::From;
    const auto statement = [this](From from, LogQuery::Direction direction) {
        LogQuery read(*m_db, m_table);
        read.orderBy(LogQuery::byId(), direction).from(from).limit(1);
        Read prepared{read.sql(), from == From::Start && m_db->dialect().preparesOnlyWithValues(), false,
                      QSqlQuery(m_db->connection())};
        prepared.query.setForwardOnly(true);
        return prepared;
    };
    const auto up = LogQuery::Direction::Ascending;
    const auto down = LogQuery::Direction::Descending;
    m_statements = Statements{
        statement(From::Start, up),   statement(From::Start, down),   statement(From::After, up),
        statement(From::After, down), statement(From::AtOrAfter, up), nullptr,
    };
}

// A server that went away is tried again at the next operation, so the user need not restart.
MaybeError RecordSet::ensureConnected() {
    if (!m_db)
        return noDatabaseError(reading);
    if (!m_connectionLost)
        return std::nullopt;
    m_statements.reset();
    if (!m_db->reconnect())
        return failed(m_db->connection().lastError(), QStringLiteral("Der Zugriff auf die Datenbank"));
    m_connectionLost = false;
    prepareStatements();
    return std::nullopt;
}

StoreError RecordSet::failed(const QSqlError& error, const QString& action) {
    return noted(m_db->engineError(error, action));
}

StoreError RecordSet::noted(StoreError error) {
    if (error.kind == StoreError::Kind::ConnectionLost)
        m_connectionLost = true;
    return error;
}

void RecordSet::clearCurrent() {
    m_id.reset();
    m_values = QVariantList(m_table.columns.size());
}

void RecordSet::setCurrent(const QSqlQuery& query) {
    m_id = query.value(0).toLongLong();
    for (int i = 0; i < m_table.columns.size(); ++i)
        m_values[i] = query.value(i + 1);
}

// A date that is stored but read as none would show as an empty field, and a save of that window could
// write the empty field back: the record is refused instead, and the one shown stays.
MaybeError RecordSet::unreadableDate(QSqlQuery& query) const {
    for (int i = 0; i < m_table.columns.size(); ++i) {
        const Column& column = m_table.columns[i];
        if (!FieldFormat::hidesStoredDate(column.type, query.value(i + 1), !m_db->dialect().isFile()))
            continue;
        const qint64 id = query.value(0).toLongLong();
        query.finish();
        return StoreError{StoreError::Kind::Engine,
                          QStringLiteral("Der Datensatz %1 kann nicht angezeigt werden: Das Feld „%2“ enthält ein "
                                         "Datum, das beim Lesen verloren ging.")
                              .arg(id)
                              .arg(column.label)};
    }
    return std::nullopt;
}

MaybeError RecordSet::fetch(Read& read, std::optional<qint64> key, bool clearWhenNone) {
    QSqlQuery& query = read.query;
    if (!read.asItStands && !read.prepared) {
        if (!query.prepare(read.sql))
            return failed(query.lastError(), reading);
        read.prepared = true;
    }
    if (key)
        LogQuery::bindPlace(query, {*key});
    if (!(read.asItStands ? query.exec(read.sql) : query.exec()))
        return failed(query.lastError(), reading);
    if (query.next()) {
        if (auto error = unreadableDate(query))
            return error;
        setCurrent(query);
    } else if (clearWhenNone)
        clearCurrent();
    query.finish(); // a finished statement holds no read lock
    return std::nullopt;
}

MaybeError RecordSet::moveFirstOnce() {
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->first, std::nullopt, true);
}

MaybeError RecordSet::moveLastOnce() {
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->last, std::nullopt, true);
}

MaybeError RecordSet::moveNextOnce() {
    if (BOF())
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->next, m_id, false);
}

MaybeError RecordSet::movePreviousOnce() {
    if (BOF())
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    return fetch(m_statements->previous, m_id, false);
}

// A server that went away is connected to again and the read tried once more.
MaybeError RecordSet::retrying(const std::function<MaybeError()>& step) {
    const bool wasConnected = !m_connectionLost;
    MaybeError error = step();
    if (error && error->kind == StoreError::Kind::ConnectionLost && wasConnected && !ensureConnected())
        error = step();
    return error;
}

MaybeError RecordSet::moveFirst() {
    return retrying([this] { return moveFirstOnce(); });
}

MaybeError RecordSet::moveLast() {
    return retrying([this] { return moveLastOnce(); });
}

MaybeError RecordSet::moveNext() {
    return retrying([this] { return moveNextOnce(); });
}

MaybeError RecordSet::movePrevious() {
    return retrying([this] { return movePreviousOnce(); });
}

MaybeError RecordSet::requery() {
    return retrying([this] { return requeryOnce(); });
}

void RecordSet::setAnswersForTests(AnswerScript script) {
    m_script = std::move(script);
    if (m_statements && m_statements->writers) {
        m_statements->writers->parts.setScript(m_script);
        m_statements->writers->whole.setScript(m_script);
    }
}

void RecordSet::addNew() {
    if (!m_adding)
        m_idBeforeAdding = m_id;
    m_adding = true;
    m_values = QVariantList(m_table.columns.size());
}

MaybeError RecordSet::requeryOnce() {
    if (m_adding) {
        m_adding = false;
        m_id = m_idBeforeAdding;
    }
    if (!m_id)
        return moveFirst();
    if (auto error = ensureConnected())
        return error;
    if (auto error = fetch(m_statements->atOrAfter, m_id, true))
        return error;
    return m_id ? std::nullopt : moveLast();
}

std::variant<QVariantList, StoreError> RecordSet::convert(const QList<FieldEdit>& edits) const {
    QVariantList values;
    QStringList problems;
    int firstBad = -1;
    for (const FieldEdit& edit : edits) {
        auto stored = FieldFormat::toStored(m_table.columns.at(edit.column), edit.column, edit.text);
        if (const auto* error = std::get_if<StoreError>(&stored)) {
            problems << error->message;
            if (firstBad < 0)
                firstBad = edit.column;
            continue;
        }
        values << std::get<QVariant>(stored);
    }
    if (!problems.isEmpty())
        return StoreError{StoreError::Kind::Field, problems.join(QStringLiteral("\n\n")), firstBad};
    return values;
}

// The stored value as the engine compares it with the column.
QVariant RecordSet::comparable(int column) const {
    const QVariant& value = m_values.at(column);
    if (value.typeId() == QMetaType::QDateTime)
        return FieldFormat::storedDateTime(value.toDateTime());
    return value;
}

RecordSet::Writers::Writers(Database& db, const TableSpec& table)
    : statements(db, table)
    , parts(db, statements, table)
    , whole(db, statements, table, parts)
    , chosen(db.dialect().sendsChangeAsOne() ? static_cast<ChangeWriter*>(&whole) : &parts) {}

// Prepared at the first change, not at opening: a window that only browses never needs them.
RecordSet::Writers& RecordSet::writers() {
    if (!m_statements->writers) {
        m_statements->writers = std::make_unique<Writers>(*m_db, m_table);
        m_statements->writers->parts.setScript(m_script);
        m_statements->writers->whole.setScript(m_script);
    }
    return *m_statements->writers;
}

// What every change needs first: an open database, fields that convert, a connection.
std::variant<Change, StoreError> RecordSet::prepareChange(History::Change kind, const QList<FieldEdit>& edits,
                                                          const QString& action) {
    if (!m_db)
        return noDatabaseError(action);
    auto converted = convert(edits);
    if (auto* error = std::get_if<StoreError>(&converted))
        return *error;
    if (auto error = ensureConnected())
        return *error;
    Change change;
    change.kind = kind;
    if (kind != History::Change::Neu)
        change.id = m_id;
    change.values = std::get<QVariantList>(converted);
    for (const FieldEdit& edit : edits) {
        change.columns << edit.column;
        change.read << comparable(edit.column);
    }
    return change;
}

MaybeError RecordSet::write(const QList<FieldEdit>& edits) {
    if (edits.isEmpty())
        return std::nullopt;
    if (m_db && !m_id)
        return ChangeWriter::gone(saving);
    auto change = prepareChange(History::Change::Geaendert, edits, saving);
    if (auto* error = std::get_if<StoreError>(&change))
        return *error;
    return store(std::get<Change>(std::move(change)), saving);
}

MaybeError RecordSet::update(const QList<FieldEdit>& edits) {
    if (!m_adding)
        return write(edits);
    auto change = prepareChange(History::Change::Neu, edits, adding);
    if (auto* error = std::get_if<StoreError>(&change))
        return *error;
    return store(std::get<Change>(std::move(change)), adding);
}

MaybeError RecordSet::deleteCurrent() {
    if (!m_db)
        return noDatabaseError(deleting);
    if (!m_id)
        return ChangeWriter::gone(deleting);
    auto change = prepareChange(History::Change::Geloescht, {}, deleting);
    if (auto* error = std::get_if<StoreError>(&change))
        return *error;
    return store(std::get<Change>(std::move(change)), deleting);
}

// Sends a change. Refused with a lost connection, it is known to have kept nothing: it is sent once more
// after a reconnect; refused by a deadlock, twice more after a pause (Transaction::retryingConflicts). Its answer lost,
// the record is read to settle it, never sent again blindly.
MaybeError RecordSet::store(Change change, const QString& action) {
    for (int attempt = 0, conflicts = 0;; ++attempt) {
        const bool wasConnected = !m_connectionLost;
        if (auto error = ensureConnected())
            return error;
        Written written = StoreError{};
        const QDateTime since = History::now();
        if (auto key = newKey(change, action); key)
            written = *key;
        else
            written = writers().chosen->send(change, action);
        if (auto* error = std::get_if<StoreError>(&written)) {
            *error = noted(*error);
            if (error->kind == StoreError::Kind::ConnectionLost && wasConnected && attempt == 0)
                continue;
            // Rolled back by the engine: sent again, as long as the conflict passes.
            if (error->passing && conflicts++ < Transaction::conflictRetries) {
                Transaction::pauseAfterConflict();
                attempt = -1;
                continue;
            }
            return *error;
        }
        if (const auto* lost = std::get_if<MaybeStored>(&written)) {
            m_connectionLost = true;
            return settle(change, *lost, since, action);
        }
        return stored(change, std::get<Stored>(written));
    }
}

// A new record takes its key first where the engine hands keys out ahead; nothing is stored yet.
MaybeError RecordSet::newKey(Change& change, const QString& action) {
    if (change.kind != History::Change::Neu)
        return std::nullopt;
    auto key = writers().statements.takeKey();
    if (const auto* error = std::get_if<QSqlError>(&key))
        return failed(*error, action);
    change.id = std::get<std::optional<qint64>>(key);
    return std::nullopt;
}

// The answer was lost: the record tells. It holds what was sent (and the history its entry): the change
// is kept. It holds what was read: the change is sent once more. Anything else, or no answer to the
// look either: the user is told that it may be stored, and how to look.
MaybeError RecordSet::settle(const Change& change, const MaybeStored& lost, const QDateTime& since,
                             const QString& action) {
    if (!lost.id || ensureConnected())
        return maybeStored(action);
    std::optional<QVariantList> row;
    const auto verdict = judge(change, *lost.id, since, &row);
    if (std::holds_alternative<StoreError>(verdict))
        return maybeStored(action);
    switch (std::get<Verdict>(verdict)) {
    case Verdict::Kept:
        return stored(change, Stored{*lost.id, row});
    case Verdict::Unknown:
        return maybeStored(action);
    case Verdict::Untouched:
        break;
    }
    Written again = writers().chosen->send(change, action);
    if (auto* error = std::get_if<StoreError>(&again))
        return noted(*error);
    if (std::holds_alternative<MaybeStored>(again)) {
        m_connectionLost = true;
        return maybeStored(action);
    }
    return stored(change, std::get<Stored>(again));
}

std::variant<RecordSet::Verdict, StoreError> RecordSet::judge(const Change& change, qint64 id, const QDateTime& since,
                                                              std::optional<QVariantList>* row) {
    QSqlQuery& query = writers().statements.row();
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec())
        return failed(query.lastError(), reading);
    if (query.next()) {
        QVariantList values;
        for (int i = 0; i < m_table.columns.size(); ++i)
            values << query.value(i + 1);
        *row = values;
    }
    query.finish();
    auto entry = logged(change.kind, id, since);
    if (const auto* error = std::get_if<StoreError>(&entry))
        return *error;
    const bool entered = std::get<bool>(entry);
    QList<int> all;
    for (int i = 0; i < m_table.columns.size(); ++i)
        all << i;
    switch (change.kind) {
    case History::Change::Neu:
        if (*row)
            return holds(**row, change.columns, change.values) && entered ? Verdict::Kept : Verdict::Unknown;
        return entered ? Verdict::Unknown : Verdict::Untouched;
    case History::Change::Geloescht:
        if (!*row)
            return entered ? Verdict::Kept : Verdict::Unknown;
        return holds(**row, all, m_values) ? Verdict::Untouched : Verdict::Unknown;
    default:
        if (!*row)
            return Verdict::Unknown;
        if (holds(**row, change.columns, change.values) && entered)
            return Verdict::Kept;
        return holds(**row, change.columns, change.read) ? Verdict::Untouched : Verdict::Unknown;
    }
}

// Whether the history holds an entry of this change, made since it was sent; true where there is none
// to hold it.
std::variant<bool, StoreError> RecordSet::logged(History::Change kind, qint64 id, const QDateTime& since) {
    if (&m_table != &usageTable())
        return true;
    QSqlQuery& query = writers().statements.entries();
    query.bindValue(QStringLiteral(":id"), id);
    query.bindValue(QStringLiteral(":change"), History::changeName(kind));
    query.bindValue(QStringLiteral(":since"), FieldFormat::storedDateTime(since.addSecs(-1).toUTC()));
    if (!query.exec() || !query.next())
        return failed(query.lastError(), reading);
    const bool found = query.value(0).toLongLong() > 0;
    query.finish();
    return found;
}

// Compared as the window shows them: a driver may hand back a number or a date in a type of its own.
bool RecordSet::holds(const QVariantList& row, const QList<int>& columns, const QVariantList& values) const {
    for (int i = 0; i < columns.size(); ++i) {
        const ColumnType type = m_table.columns.at(columns[i]).type;
        if (FieldFormat::display(type, row.at(columns[i])) != FieldFormat::display(type, values.at(i)))
            return false;
    }
    return true;
}

// The record set follows a stored change: a new record becomes current, an edit shows what is stored.
MaybeError RecordSet::stored(const Change& change, const Stored& result) {
    const MaybeError shown = follow(change, result);
    return result.notice ? result.notice : shown;
}

MaybeError RecordSet::follow(const Change& change, const Stored& result) {
    if (change.kind == History::Change::Geloescht)
        return std::nullopt;
    const bool added = change.kind == History::Change::Neu;
    if (added) {
        m_adding = false;
        m_id = result.id;
    }
    if (result.row) { // the engine answered with the record as stored
        m_values = *result.row;
        return std::nullopt;
    }
    // What is stored now, also when the record cannot be read again: shown, and compared at the next write.
    if (added)
        m_values = QVariantList(m_table.columns.size());
    for (int i = 0; i < change.columns.size(); ++i)
        m_values[change.columns[i]] = change.values[i];
    if (added) {
        if (auto readError = fetch(m_statements->atOrAfter, m_id, true))
            return storedNotShownError(*readError);
        return std::nullopt;
    }
    if (auto readError = requery())
        return storedNotShownError(*readError);
    return std::nullopt;
}

StoreError RecordSet::maybeStored(const QString& action) const {
    return {StoreError::Kind::MaybeStored,
            QStringLiteral("%1 ist vielleicht gelungen, vielleicht nicht: Die Verbindung zur Datenbank %2 ist "
                           "unterbrochen, bevor ihre Antwort kam. Die Änderung kann gespeichert sein.\n"
                           "Bitte sehen Sie nach, sobald die Verbindung wieder steht (den Datensatz im Fenster neu "
                           "lesen, oder „kfz-nutzung history“), bevor Sie die Änderung noch einmal eingeben.")
                .arg(action, m_db ? m_db->displayName() : QString())};
}

} // namespace records

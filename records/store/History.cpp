/*
 * Copies usage records into the history table as they change, and links the entries into a chain
 * of seals. For an edit or deletion the caller runs Logger::log(), makes the change and then runs
 * Logger::seal(), all in one transaction, because the copy must show the record before the change
 * and the seal needs its state after it. Depending on the chain link, log() either writes a plain
 * entry that is sealed later, or has the engine compute the seal in the same INSERT. The flag
 * m_unsealed carries from log() to seal() whether an entry is waiting.
 */
#include "records/store/History.h"

#include "records/base/Schema.h"
#include "records/store/FieldFormat.h"

#include <QSqlError>
#include <QSqlQuery>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace records::History {

// Filled during the initialisation of globals, so initialisers in other source files cannot count
// on it being set.
const QString tableName = historyTable().name;

namespace {

// Holds the replacement shared by setClock() and now(). Being local to the function, it exists
// from the first call on, even during the initialisation of globals; while it is empty, the system
// clock applies.
std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> instance;
    return instance;
}

// The operating system's user of the process: an environment variable anyone can set, and some
// service managers leave unset.
QString loginName() {
    // Looked up once and kept for the life of the process, so a later change of the effective user
    // has no effect on the entries.
    static const QString name = [] {
        const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf() gives -1 when the system states no limit; the fixed size stands in then.
        std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // A user without an entry is no error for getpwuid_r(): it returns 0 and leaves `found`
        // null, hence both checks. The name lies in `buffer` and is copied before that goes away.
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
            return QString::fromLocal8Bit(found->pw_name);
        return QStringLiteral("uid %1").arg(geteuid());
    }();
    return name;
}

} // namespace

QString changeName(Change change) {
    // These words are written into the history as data, so changing one would make new entries
    // differ from those already stored.
    switch (change) {
    case Change::Neu:
        return QStringLiteral("neu");
    case Change::Geaendert:
        return QStringLiteral("geaendert");
    case Change::Geloescht:
        return QStringLiteral("geloescht");
    case Change::Wiederhergestellt:
        return QStringLiteral("wiederhergestellt");
    }
    return {};
}

QString insertStatement(const Dialect& dialect, const QString& source, const QString& number) {
    const TableSpec& usage = usageTable();
    const TableSpec& history = historyTable();
    // The history's own columns after the record's: the change, its time and the user.
    const Column& time = history.columns.at(usage.columns.size() + 1);
    const QString user = dialect.currentUser();
    // The key column and its value are added together or left out together, which keeps the column
    // list and the SELECT list in step.
    const QString numbered = number.isEmpty() ? QString() : history.key + QStringLiteral(", ");
    // Where the engine names the user, its expression stands here and there is no :user
    // placeholder; bindEntry() applies the same test before it binds one.
    QString columns = history.columnList(), values = user.isEmpty() ? QStringLiteral(":user") : user;
    return QStringLiteral("INSERT INTO %1 (%2%3, %4) SELECT %5%6, %7, :change, %8, %9 FROM %10")
        .arg(history.name, numbered, history.owner, columns,
             number.isEmpty() ? QString() : number + QStringLiteral(", "), usage.key, usage.columnList(),
             dialect.value(time.type, QStringLiteral(":time")), values, source);
}

void bindEntry(QSqlQuery& query, const Dialect& dialect, Change change) {
    query.bindValue(QStringLiteral(":change"), changeName(change));
    // storedDateTime() writes clock digits without their zone, so the conversion to UTC has to
    // happen first: a clock giving 10:15 at UTC+2 is stored as 08:15.
    query.bindValue(QStringLiteral(":time"), FieldFormat::storedDateTime(now().toUTC()));
    if (dialect.currentUser().isEmpty())
        query.bindValue(QStringLiteral(":user"), loginName());
}

Logger::Logger(Database& db)
    : m_db(db)
    , m_lock(db.connection())
    , m_insert(db.connection()) {
    const Dialect& dialect = db.dialect();
    const TableSpec& usage = usageTable();
    m_locksRows = !dialect.lockRow().isEmpty();
    if (m_locksRows)
        m_lock.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %1 = :id").arg(usage.key, usage.name) +
                       dialect.lockRow());
    if (Chain::sealing())
        m_link.emplace(db);
    // The :number placeholder is there only with a chain link, and log() binds it under the same
    // condition. Without one, the engine assigns the key.
    m_insert.prepare(insertStatement(dialect, usage.name, m_link ? QStringLiteral(":number") : QString()) +
                     QStringLiteral(" WHERE %1 = :id").arg(usage.key));
}

namespace {

// An edit's key has bit i set for column i. Bit 31 stays free for deletions as long as the usage
// table has no more than 31 columns.
constexpr unsigned deletionKey = 1u << 31;

// The INSERT … SELECT of an entry that the engine seals as it writes it: the number after the chain's head,
// the record as it stands, Danach of the record with the edited columns' new values (:nN), and the seal
// chained to the head's.
QString sealingStatement(const Dialect& dialect, unsigned edited, bool deletion) {
    // The statement is nested because the entry's seal covers Danach, which is itself computed:
    // the inner query names the values, Danach among them as "d", and the outer one seals them by
    // those names.
    const TableSpec& usage = usageTable();
    // The number and the previous seal come from the same head row: with the head at 41, the entry
    // becomes 42 and is chained to the seal of 41.
    QStringList inner{QStringLiteral("s.Letzte_Historie_id + 1 AS n"), QStringLiteral("s.Letztes_Siegel AS p"),
                      QStringLiteral("u.id AS id")};
    QStringList after{dialect.sealText(QStringLiteral("u.id"), SealValue::Key)};
    QStringList entry{dialect.sealText(QStringLiteral("e.n"), SealValue::Key),
                      dialect.sealText(QStringLiteral("e.id"), SealValue::Key)};
    QStringList outer{QStringLiteral("e.n"), QStringLiteral("e.id")};
    for (int i = 0; i < usage.columns.size(); ++i) {
        const Column& column = usage.columns[i];
        const SealValue value = column.type == ColumnType::Number ? SealValue::Number : SealValue::DateAsText;
        inner << QStringLiteral("u.%1 AS %1").arg(column.name);
        // For an edit of columns 1 and 3 (bits 2 + 8 = 10), Danach takes :n1 and :n3 and reads the
        // rest from the record, giving the state after an UPDATE that has not run yet.
        after << dialect.sealText(
            (edited & (1u << i)) ? QStringLiteral(":n%1").arg(i) : QStringLiteral("u.") + column.name, value);
        entry << dialect.sealText(QStringLiteral("e.") + column.name, value);
        outer << QStringLiteral("e.") + column.name;
    }
    const Column& time = historyTable().columns.at(usage.columns.size() + 1);
    // After a deletion there is no record to seal, so Danach is NULL.
    inner << QStringLiteral(":change AS a")
          << dialect.value(time.type, QStringLiteral(":time")) + QStringLiteral(" AS t") << QStringLiteral(":user AS b")
          << (deletion ? QStringLiteral("NULL") : dialect.sealOf(after, {})) + QStringLiteral(" AS d");
    entry << QStringLiteral("e.a") << QStringLiteral("e.t") << QStringLiteral("e.b") << QStringLiteral("e.d");
    // The order of `outer` must follow the INSERT's column list: key, owner, record columns,
    // change, time, user, Danach, Siegel.
    outer << QStringLiteral("e.a") << QStringLiteral("e.t") << QStringLiteral("e.b") << QStringLiteral("e.d")
          << dialect.sealOf(entry, QStringLiteral("e.p"));
    // The join gives one row when both the record and head row 1 exist, and none otherwise; the
    // caller tells the two cases apart by the number of rows affected.
    return QStringLiteral("INSERT INTO %1 (%2, %3, %4, Danach, Siegel) SELECT %5 FROM (SELECT %6 FROM %7 u, %8 s "
                          "WHERE u.%9 = :id AND s.id = 1) e")
        .arg(historyTable().name, historyTable().key, historyTable().owner, historyTable().columnList(),
             outer.join(QStringLiteral(", ")), inner.join(QStringLiteral(", ")), usage.name, sealTable().name,
             usage.key);
}

} // namespace

// Keeps one prepared statement for each set of edited columns, since the set decides which
// placeholders the SQL contains. A new or restored record names no columns and gets key 0.
QSqlQuery& Logger::sealingInsert(Change change, const QList<int>& columns) {
    unsigned edited = 0;
    for (const int column : columns)
        edited |= 1u << column;
    // For a deletion Danach is NULL whatever columns are named, so a single statement serves them
    // all.
    const unsigned key = change == Change::Geloescht ? deletionKey : edited;
    auto found = m_sealingInserts.find(key);
    if (found == m_sealingInserts.end()) {
        QSqlQuery query(m_db.connection());
        query.prepare(sealingStatement(m_db.dialect(), edited, key == deletionKey));
        found = m_sealingInserts.insert(key, query);
    }
    // The reference points into the hash and may dangle once another statement is added, so use it
    // before the next call.
    return *found;
}

// One statement: the engine reads the head and the record, seals the entry and writes it; the head is
// advanced from the entry written (Chain::Link::advanceToWritten()).
MaybeError Logger::logSealedByEngine(Change change, qint64 id, const QList<int>& columns, const QVariantList& values) {
    QSqlQuery& insert = sealingInsert(change, columns);
    // The statement for a deletion has no :nN placeholders. Otherwise values[i] belongs to
    // columns[i], so both lists must have the same length and order: columns 2 and 5 bind :n2 and
    // :n5.
    if (change != Change::Geloescht) {
        for (qsizetype i = 0; i < columns.size(); ++i)
            insert.bindValue(QStringLiteral(":n%1").arg(columns[i]), values[i]);
    }
    bindEntry(insert, m_db.dialect(), change);
    insert.bindValue(QStringLiteral(":id"), id);
    if (!insert.exec())
        return m_db.engineError(insert.lastError(), writingAction);
    // No entry where the record is gone: the change then finds nothing either and is refused.
    m_unsealed = insert.numRowsAffected() == 1;
    return std::nullopt;
}

MaybeError Logger::log(Change change, qint64 id, const QList<int>& columns, const QVariantList& values) {
    const QString& action = writingAction;
    // Cleared first, so that after a failure seal() does not act on an entry from an earlier call.
    m_unsealed = false;
    if (m_link && m_link->sealsInEngine())
        return logSealedByEngine(change, id, columns, values);
    // take() must come before number(), which follows the chain's head. The chain is also taken
    // before the row lock below, so all writers coming this way lock in the same order.
    if (m_link) {
        if (auto error = m_link->take())
            return error;
        m_insert.bindValue(QStringLiteral(":number"), m_link->number());
    }
    // A new or restored record is logged after its own insert in the same transaction, so it needs
    // no lock here.
    if (m_locksRows && (change == Change::Geaendert || change == Change::Geloescht)) {
        // Lock the row first, so the version logged is the one the change replaces even when another
        // desk commits a change of its other columns in between. (Where a writer holds the whole
        // database, no one can.)
        m_lock.bindValue(QStringLiteral(":id"), id);
        if (!m_lock.exec())
            return m_db.engineError(m_lock.lastError(), action);
        // Gives up the result set so the prepared statement can run again for the next record.
        m_lock.finish();
    }
    bindEntry(m_insert, m_db.dialect(), change);
    m_insert.bindValue(QStringLiteral(":id"), id);
    if (!m_insert.exec())
        return m_db.engineError(m_insert.lastError(), action);
    // No entry where the record is gone: the change then finds nothing either and is refused.
    m_unsealed = m_link && m_insert.numRowsAffected() == 1;
    return std::nullopt;
}

MaybeError Logger::seal() {
    // Nothing waits when sealing is off, when the record was gone or when seal() has already run;
    // calling it then does no harm.
    if (!m_unsealed)
        return std::nullopt;
    m_unsealed = false;
    // m_unsealed is set only where a link exists, so m_link can be used without a check.
    return m_link->sealsInEngine() ? m_link->advanceToWritten() : m_link->seal();
}

// Seals right after logging, so the record must already be in its final state. It prepares its
// statements anew on each call; for many records, keep one Logger.
MaybeError log(Database& db, Change change, qint64 id) {
    Logger logger(db);
    if (auto error = logger.log(change, id))
        return error;
    return logger.seal();
}

void setClock(std::function<QDateTime()> replacement) {
    clock() = std::move(replacement);
}

MaybeError logRecordsWithoutEntry(Database& db) {
    QSqlQuery last(db.connection());
    // COALESCE turns the NULL of an empty history into 0, so numbering then starts at 1.
    if (!last.exec(
            QStringLiteral("SELECT COALESCE(MAX(%1), 0) FROM %2").arg(historyTable().key, historyTable().name)) ||
        !last.next())
        return db.engineError(last.lastError(), writingAction);
    QSqlQuery entries(db.connection());
    // insertStatement() ends with "FROM source", so the source can bring its own WHERE clause.
    // With 40 as the last number, records 7, 9 and 12 get entries 41, 42 and 43; no other entry
    // may be written between the two statements. Danach and Siegel are not filled here.
    if (!entries.prepare(insertStatement(db.dialect(),
                                         QStringLiteral("%1 WHERE NOT EXISTS (SELECT 1 FROM %2 WHERE %2.%3 = %1.id)")
                                             .arg(usageTable().name, historyTable().name, historyTable().owner),
                                         QStringLiteral("ROW_NUMBER() OVER (ORDER BY id) + :last"))))
        return db.engineError(entries.lastError(), writingAction);
    entries.bindValue(QStringLiteral(":last"), last.value(0).toLongLong());
    bindEntry(entries, db.dialect(), Change::Neu);
    if (!entries.exec())
        return db.engineError(entries.lastError(), writingAction);
    return std::nullopt;
}

QDateTime now() {
    // The first call fetches the stored function, the second runs it. Passing an empty function to
    // setClock() brings the system clock back.
    return clock() ? clock()() : QDateTime::currentDateTimeUtc();
}

} // namespace records::History

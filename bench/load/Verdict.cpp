/*
 * Compares the journals of the desks with the log they wrote to and turns the differences into
 * counts and a short list of problems. The log is read whole into memory, and the journals are
 * sorted by record. For each column of a logged record the stored edits are then walked backwards,
 * from the text in the log to the text the record began with. Edits left over are lost, and texts
 * that no walk explains are counted apart. The history entries are matched against the same edits,
 * and the check of the seals comes last.
 */
#include "Verdict.h"

#include "records/base/Schema.h"
#include "records/history/ChainCheck.h"
#include "records/store/FieldFormat.h"
#include "records/store/History.h"

#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace load {

namespace {

// A failed query leaves its error here together with whatever was read before it, so the maps may
// be empty or incomplete.
struct Log {
    QMap<qint64, QStringList> records; // texts as the window shows them
    // Counts rather than a set of ids, so that a second entry for one record shows up as a wrong
    // number.
    QHash<qint64, int> newEntries;
    QHash<qint64, QStringList> editEntries; // the versions the edit entries keep, each as one text
    QString error;
};

// The index in the result is the column number that the journals use as key. The parameter first
// skips what the query selects before the columns: 1 for the id, 2 for the id and the change.
QStringList textsAt(const QSqlQuery& query, int first) {
    const auto& columns = records::usageTable().columns;
    QStringList texts;
    for (int i = 0; i < columns.size(); ++i)
        texts << records::FieldFormat::display(columns[i].type, query.value(first + i));
    return texts;
}

Log readLog(records::Database& db) {
    Log log;
    const records::TableSpec& table = records::usageTable();
    QSqlQuery query(db.connection());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, %1 FROM %2").arg(table.columnList(), table.name))) {
        log.error = query.lastError().text();
        return log;
    }
    while (query.next())
        log.records.insert(query.value(0).toLongLong(), textsAt(query, 1));
    if (!query.exec(
            QStringLiteral("SELECT id, Aenderung, %1 FROM %2").arg(table.columnList(), records::History::tableName))) {
        log.error = query.lastError().text();
        return log;
    }
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        const QString change = query.value(1).toString();
        // Entries of another kind of change are counted nowhere.
        if (change == records::History::changeName(records::History::Change::Neu))
            ++log.newEntries[id];
        else if (change == records::History::changeName(records::History::Change::Geaendert))
            log.editEntries[id] << textsAt(query, 2).join(QLatin1Char('|'));
    }
    return log;
}

// The constructor sorts the writes and judge() compares them, both counting into m_verdict, so a
// second call of judge() would count twice. No edit may be added once judging has begun, because
// m_lostEdits holds pointers into m_edits.
class Judge {
public:
    explicit Judge(const QList<Journal>& journals) {
        for (const Journal& journal : journals) {
            m_verdict.refusedReads += journal.refusedReads;
            for (const Write& write : journal.writes)
                sort(write);
        }
    }

    Verdict judge(const Log& log) {
        // Counted as unexplained, so that clean() is false even when no desk stored a record.
        if (!log.error.isEmpty())
            unexplained(QStringLiteral("the log cannot be read: ") + log.error);
        for (auto it = m_added.cbegin(); it != m_added.cend(); ++it) {
            if (!log.records.contains(it.key())) {
                // The record's edits went with it: a missing record with three stored edits adds
                // 4.
                m_verdict.lost += 1 + int(editsOf(it.key()).size());
                describe(QStringLiteral("new record %1 is missing").arg(it.key()));
            }
        }
        for (auto it = log.records.cbegin(); it != log.records.cend(); ++it) {
            if (!m_added.contains(it.key())) {
                // Without the write that made the record there is no first text to walk back to,
                // so its columns and history are not checked.
                unexplained(QStringLiteral("record %1 was reported stored by no desk").arg(it.key()));
                continue;
            }
            for (int column = 0; column < it.value().size(); ++column)
                followChain(it.key(), column, it.value().at(column));
            checkHistory(log, it.key());
        }
        // Added at the end from the set, so that an edit lost in several columns counts as one
        // write.
        m_verdict.lost += int(m_lostEdits.size());
        return m_verdict;
    }

private:
    void sort(const Write& write) {
        if (!write.refusal.isEmpty()) {
            ++m_verdict.refused[write.refusal];
            // Kept only so that followChain() can tell when a text in the log came from a refused
            // write.
            for (auto it = write.written.cbegin(); it != write.written.cend(); ++it)
                m_refusedTexts.insert(it.value());
            return;
        }
        if (!write.isNew) {
            ++m_verdict.storedEdits;
            m_edits[write.id].append(write);
            return;
        }
        ++m_verdict.storedNew;
        if (m_added.contains(write.id))
            unexplained(QStringLiteral("two new records were both given id %1").arg(write.id));
        m_added.insert(write.id, write);
    }

    // From the text in the log back through the writes that put it there, to the new record's text.
    void followChain(qint64 id, int column, const QString& inLog) {
        // Finds an edit by the text it wrote in this column. This relies on texts being unique: of
        // two equal ones only the last would be kept.
        QHash<QString, const Write*> byText;
        for (const Write& edit : editsOf(id)) {
            if (edit.written.contains(column))
                byText.insert(edit.written.value(column), &edit);
        }
        QString text = inLog;
        // Taking an edit out marks it as used and also ends the loop, as none can be met twice.
        // Say the record began as a, one edit read a and wrote b, another read b and wrote c, and
        // the log holds c: the walk takes c, then b, and stops at a. A third edit that read b and
        // wrote d stays in byText and is lost.
        while (const Write* edit = byText.take(text))
            text = edit->read.value(column);
        if (text != m_added.value(id).written.value(column)) {
            const bool refused = m_refusedTexts.contains(inLog);
            unexplained(QStringLiteral("record %1, column %2 holds \"%3\"%4, which no chain of stored "
                                       "writes explains")
                            .arg(id)
                            .arg(column)
                            .arg(inLog, refused ? QStringLiteral(" (a refused write)") : QString()));
        }
        for (const Write* edit : std::as_const(byText)) {
            if (!m_lostEdits.contains(edit))
                describe(QStringLiteral("stored edit of record %1, column %2 to \"%3\" is lost")
                             .arg(id)
                             .arg(column)
                             .arg(edit->written.value(column)));
            m_lostEdits.insert(edit);
        }
    }

    // One entry for the new record and one for each stored edit, each keeping the version before it. Every
    // edit makes a version of its own, so two entries keeping the same one mean a version went unlogged.
    void checkHistory(const Log& log, qint64 id) {
        const int edits = int(editsOf(id).size());
        const QStringList kept = log.editEntries.value(id);
        // A record without history entries reads as 0 and an empty list here, so it is reported
        // too.
        if (log.newEntries.value(id) != 1 || kept.size() != edits) {
            ++m_verdict.history;
            describe(QStringLiteral("record %1 has %2 new and %3 edit entries for 1 and %4 writes")
                         .arg(id)
                         .arg(log.newEntries.value(id))
                         .arg(kept.size())
                         .arg(edits));
        } else if (QSet<QString>(kept.cbegin(), kept.cend()).size() != kept.size()) {
            ++m_verdict.history;
            describe(QStringLiteral("record %1: two edit entries keep the same version, so one version between "
                                    "is missing from the history")
                         .arg(id));
        }
    }

    // The edits stored for a record; they stay in place, so pointers to them hold.
    const QList<Write>& editsOf(qint64 id) const {
        static const QList<Write> none;
        const auto found = m_edits.constFind(id);
        return found == m_edits.cend() ? none : *found;
    }

    void unexplained(const QString& text) {
        ++m_verdict.unexplained;
        describe(text);
    }

    void describe(const QString& text) {
        // The counters run on past this cap; only the descriptions stop.
        if (m_verdict.problems.size() < 20)
            m_verdict.problems << text;
    }

    Verdict m_verdict;
    QHash<qint64, Write> m_added;
    QHash<qint64, QList<Write>> m_edits;
    QSet<QString> m_refusedTexts;
    QSet<const Write*> m_lostEdits;
};

} // namespace

int Verdict::refusedWrites() const {
    int sum = 0;
    for (int count : refused)
        sum += count;
    return sum;
}

namespace {

// Runs after the judge, so findings get only the room its problems left in the list. The count
// comes from the outcome and does not depend on that room.
void checkChain(records::Database& db, Verdict& verdict) {
    const auto checked =
        records::ChainCheck::check(db, std::nullopt, [&verdict](const records::ChainCheck::Finding& finding) {
            if (verdict.problems.size() < 20)
                verdict.problems << QStringLiteral("chain: finding of kind %1 at entry %2, record %3")
                                        .arg(int(finding.kind))
                                        .arg(finding.historyId)
                                        .arg(finding.recordId);
        });
    if (const auto* error = std::get_if<records::StoreError>(&checked)) {
        verdict.chain = 1;
        // Appended without regard to the cap, so that the reason shows even when the list is full.
        verdict.problems << QStringLiteral("chain: ") + error->message;
        return;
    }
    verdict.chain = int(std::get<records::ChainCheck::Outcome>(checked).findings);
}

} // namespace

Verdict judge(records::Database& db, const QList<Journal>& journals) {
    Verdict verdict = Judge(journals).judge(readLog(db));
    checkChain(db, verdict);
    return verdict;
}

} // namespace load

/*
 * Recomputes the history's chain of seals and compares it with the stored head and the current
 * records. The head supplies the start value and the limit for entries sealed afterwards; the walk
 * then carries the previous seal and number from entry to entry and notes the last after-seal of
 * each record. Head and records are compared only after the walk, because they need its end state.
 * Faults are collected, so one call can report several; only an unreadable head or history ends it
 * early.
 */
#include "support/ChainWalk.h"

#include "records/base/Schema.h"
#include "records/base/Seal.h"
#include "records/store/History.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace {

using records::Seal::Field;

// `last` and `seal` must match the final entry. Entries numbered up to `sealedAfterwards` are
// exempt from the checks on numbering and on own values, but not from the seal check.
struct HeadRow {
    QString start, seal;
    qint64 last = 0, sealedAfterwards = 0;
};

bool readHead(records::Database& db, HeadRow* head, QStringList* faults) {
    QSqlQuery query(db.connection());
    // The seal is the third column but the struct's second member, so the initialiser below takes
    // the values in the order 0, 2, 1, 3. A missing row counts as a failure too.
    if (!query.exec(QStringLiteral("SELECT Anfang, Letzte_Historie_id, Letztes_Siegel, Nachtraeglich_bis FROM "
                                   "kfz_Nutzung_Siegel WHERE id = 1")) ||
        !query.next()) {
        *faults << QStringLiteral("no head: %1").arg(query.lastError().text());
        return false;
    }
    *head = {query.value(0).toString(), query.value(2).toString(), query.value(1).toLongLong(),
             query.value(3).toLongLong()};
    return true;
}

QVariantList rowOf(const QSqlQuery& query, int count) {
    QVariantList row;
    for (int i = 0; i < count; ++i)
        row << query.value(i);
    return row;
}

} // namespace

QStringList chainFaults(records::Database& db, Unlogged unlogged) {
    QStringList faults;
    HeadRow head;
    if (!readHead(db, &head, &faults))
        return faults;
    const records::TableSpec& usage = records::usageTable();
    QSqlQuery entries(db.connection());
    // The walk reads by position: 0 is the entry, 1 the record, 2 to 6 its values, 7 the change, 8
    // the time, 9 the user, 10 the after-seal and 11 the entry's seal. Another column shifts these
    // indices and the counts 11 and 12.
    if (!entries.exec(QStringLiteral("SELECT Historie_id, id, %1, Aenderung, %2, Benutzer, Danach, Siegel FROM "
                                     "kfz_Nutzung_Historie ORDER BY Historie_id")
                          .arg(db.selectList(usage), db.dateAsText(QStringLiteral("Zeitpunkt"))))) {
        faults << entries.lastError().text();
        return faults;
    }
    const QStringList ownAfter{records::History::changeName(records::History::Change::Neu),
                               records::History::changeName(records::History::Change::Wiederhergestellt)};
    QString previous = head.start;
    qint64 number = 0;
    QHash<qint64, Field> lastAfter;
    while (entries.next()) {
        const QVariantList row = rowOf(entries, 12);
        const qint64 entry = row[0].toLongLong();
        // With sealedAfterwards = 3, gaps among entries 1 to 3 pass, while 5 directly after 3 is a
        // fault. With 0, the first entry must be number 1.
        if (entry > head.sealedAfterwards && number >= head.sealedAfterwards && entry != number + 1)
            faults << QStringLiteral("entry %1 follows %2").arg(entry).arg(number);
        const QList<Field> fields = records::Seal::entryFields(row.mid(0, 11));
        const QString seal = row[11].toString();
        if (records::Seal::entrySeal(fields, previous) != seal)
            faults << QStringLiteral("entry %1: seal %2 does not match").arg(entry).arg(seal);
        if (entry > head.sealedAfterwards && ownAfter.contains(row[7].toString()) &&
            fields.last() != records::Seal::afterSeal(fields.mid(1, records::usage::ColumnCount + 1)))
            faults << QStringLiteral("entry %1: its values after are not its own").arg(entry);
        // Later entries overwrite earlier ones, so the record's newest entry remains.
        lastAfter[row[1].toLongLong()] = fields.last();
        // The stored seal goes on, not the recomputed one, so an entry with a changed value is
        // reported once and does not make all its successors fail.
        previous = seal;
        number = entry;
    }
    // With no entries, the head must hold number 0 and its own start value as the seal.
    if (head.last != number || head.seal != previous)
        faults << QStringLiteral("head at %1, last entry %2").arg(head.last).arg(number);
    // The variable hides the namespace for plain uses only; before `::` the name still means the
    // namespace.
    QSqlQuery records(db.connection());
    if (!records.exec(QStringLiteral("SELECT id, %1 FROM kfz_Nutzung").arg(db.selectList(usage))))
        faults << records.lastError().text();
    while (records.next()) {
        const qint64 id = records.value(0).toLongLong();
        const QString after =
            records::Seal::afterSeal(records::Seal::recordFields(rowOf(records, records::usage::ColumnCount + 1)));
        if (!lastAfter.contains(id)) {
            if (unlogged == Unlogged::Fault)
                faults << QStringLiteral("record %1 has no history").arg(id);
        } else if (lastAfter.value(id) != after)
            faults << QStringLiteral("record %1 differs from its last entry").arg(id);
    }
    return faults;
}

/*
 * Plays one user of the log. `work` builds a `Desk`, which opens its own record set on the given
 * database and, until its time or its number of writes is used up, adds a record or edits one of
 * the last few. The plan's seed drives the choices, `uniqueTexts` supplies the texts, and `note`
 * puts each write with its refusal, if it had one, into the journal that is returned. Refused
 * reads are only counted.
 */
#include "Desk.h"

#include "records/store/FieldFormat.h"
#include "records/store/RecordSet.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace load {

namespace {

using records::MaybeError;
using records::StoreError;

// Without a default case a compiler can warn when a new kind is missing here.
QString kindName(StoreError::Kind kind) {
    switch (kind) {
    case StoreError::Kind::Open:
        return QStringLiteral("open");
    case StoreError::Kind::Field:
        return QStringLiteral("field");
    case StoreError::Kind::Conflict:
        return QStringLiteral("conflict");
    case StoreError::Kind::Gone:
        return QStringLiteral("gone");
    case StoreError::Kind::Locked:
        return QStringLiteral("locked");
    case StoreError::Kind::ConnectionLost:
        return QStringLiteral("connection lost");
    case StoreError::Kind::Engine:
        return QStringLiteral("engine");
    case StoreError::Kind::StoredNotShown:
        return QStringLiteral("stored, not shown");
    case StoreError::Kind::MaybeStored:
        return QStringLiteral("maybe stored");
    case StoreError::Kind::File:
        return QStringLiteral("file");
    case StoreError::Kind::NotEmpty:
        return QStringLiteral("not empty");
    case StoreError::Kind::Usage:
        return QStringLiteral("usage");
    }
    return {};
}

// A change that was committed but could not be read back is stored all the same.
bool stored(const MaybeError& error) {
    // `MaybeStored` is not among them: such a write is noted with the refusal "maybe stored", so
    // its open outcome stays visible in the journal.
    return !error || error->kind == StoreError::Kind::StoredNotShown;
}

QList<records::FieldEdit> editsOf(const QMap<int, QString>& texts) {
    QList<records::FieldEdit> edits;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        edits.append({it.key(), it.value()});
    return edits;
}

const QList<int> allColumns{records::usage::Mitarbeiter, records::usage::Nutzung_Beginn, records::usage::Nutzung_Ende,
                            records::usage::km, records::usage::kfz};

class Desk {
public:
    Desk(records::Database& db, const DeskPlan& plan)
        : m_plan(plan)
        , m_random(plan.seed) {
        // A failed open is counted like any refused read and does not stop the desk.
        if (auto error = m_set.open(db))
            ++m_journal.refusedReads;
    }

    Journal work() {
        QElapsedTimer clock;
        clock.start();
        // Both limits are checked between steps, so the last step may overrun the time. An edit
        // given up for want of a record adds no write, and then only the clock ends the loop.
        while (m_journal.writes.size() < m_plan.maxWrites && clock.elapsed() < m_plan.milliseconds) {
            // Without a current record there is nothing to edit; otherwise three steps in ten add.
            if (m_set.BOF() || m_random.bounded(10) < 3)
                add();
            else
                edit();
        }
        return m_journal;
    }

private:
    // A new record with all five fields, as one typed into the window.
    void add() {
        Write write{true, 0, {}, uniqueTexts(m_plan.number, ++m_serial, allColumns), {}};
        m_set.addNew();
        const MaybeError error = m_set.update(editsOf(write.written));
        if (stored(error))
            write.id = m_set.currentId().value_or(0);
        note(write, error);
        // After an error, even one where the record was stored, the set is read again so that the
        // next step starts from what the log holds.
        if (error && m_set.requery())
            ++m_journal.refusedReads;
    }

    // Some fields of one of the last records, where the desks meet most.
    void edit() {
        if (!moved(m_set.moveLast()))
            return;
        // Zero to five steps back from the end, so one of the last six records. Running past the
        // first gives the edit up.
        for (int steps = m_random.bounded(6); steps > 0; --steps) {
            if (!moved(m_set.movePrevious()))
                return;
        }
        QList<int> columns;
        // One bit for each of the five columns, which relies on their numbers being 0 to 4.
        // Starting at 1 leaves no empty choice; 5 (binary 00101) picks columns 0 and 2.
        const int chosen = 1 + m_random.bounded(31);
        for (int column : allColumns) {
            if (chosen & (1 << column))
                columns << column;
        }
        // The shown texts are taken before the write, so the journal has what this desk saw when
        // it decided to change the record.
        Write write{false, *m_set.currentId(), shown(columns), uniqueTexts(m_plan.number, ++m_serial, columns), {}};
        note(write, m_set.write(editsOf(write.written)));
        if (m_set.requery())
            ++m_journal.refusedReads;
    }

    // False also without an error, when the set has no record there; that is not counted as a
    // refused read.
    bool moved(const MaybeError& error) {
        if (error)
            ++m_journal.refusedReads;
        return !error && !m_set.BOF();
    }

    QMap<int, QString> shown(const QList<int>& columns) const {
        QMap<int, QString> texts;
        for (int column : columns)
            texts.insert(column, records::FieldFormat::display(m_set.table().columns.at(column).type,
                                                               m_set.values().at(column)));
        return texts;
    }

    void note(Write write, const MaybeError& error) {
        // Not stored implies that there is an error, so it can be dereferenced.
        if (!stored(error))
            write.refusal = kindName(error->kind);
        m_journal.writes.append(write);
    }

    DeskPlan m_plan;
    QRandomGenerator m_random;
    records::RecordSet m_set{records::usageTable()};
    Journal m_journal;
    int m_serial = 0;
};

} // namespace

QMap<int, QString> uniqueTexts(int desk, int serial, const QList<int>& columns) {
    // Distinct as long as a desk stays below 100000 writes. Desk 1, write 7 gives 100007: day 166
    // after 1 January 2024 and minute 407 after 08:00, so 15 June, 14:47.
    const qint64 unique = qint64(desk) * 100000 + serial;
    // Whole minutes in the working day only, so no text falls into a change of daylight saving time.
    const QDateTime begin(QDate(2024, 1, 1).addDays(unique / 600), QTime(8, 0).addSecs(60 * (unique % 600)));
    QMap<int, QString> texts;
    for (int column : columns) {
        switch (column) {
        case records::usage::Mitarbeiter:
            texts.insert(column, QStringLiteral("Platz %1, Nr. %2").arg(desk).arg(serial));
            break;
        case records::usage::Nutzung_Beginn:
            texts.insert(column, records::FieldFormat::displayDateTime(begin));
            break;
        case records::usage::Nutzung_Ende:
            // Fifty years on, so the end stays after the begin even when different desks wrote the
            // two, for desk numbers up to 100.
            texts.insert(column, records::FieldFormat::displayDateTime(begin.addYears(50)));
            break;
        case records::usage::km:
            texts.insert(column, QString::number(unique));
            break;
        case records::usage::kfz:
            texts.insert(column, QStringLiteral("P%1-%2").arg(desk).arg(serial));
            break;
        }
    }
    return texts;
}

Journal work(records::Database& db, const DeskPlan& plan) {
    return Desk(db, plan).work();
}

} // namespace load

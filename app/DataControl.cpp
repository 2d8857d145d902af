#include "app/DataControl.h"

#include "records/store/FieldFormat.h"
#include "records/store/RowCount.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/WaitCursor.h"

#include <QLocale>

#include <utility>

using records::MaybeError;
using records::RecordSet;

DataControl::DataControl(ui::NavigationBar* bar, const records::TableSpec& table)
    : m_bar(bar)
    , m_recordSet(table) {
    QObject::connect(bar, &ui::NavigationBar::moveFirst, bar, [this] { move(Step::First); });
    QObject::connect(bar, &ui::NavigationBar::movePrevious, bar, [this] { move(Step::Previous); });
    QObject::connect(bar, &ui::NavigationBar::moveNext, bar, [this] { move(Step::Next); });
    QObject::connect(bar, &ui::NavigationBar::moveLast, bar, [this] { move(Step::Last); });
    bar->setDescriber([this] { return placeText(); });
}

void DataControl::bind(ui::TextField* field, int column) {
    m_bindings.append({field, column});
}

void DataControl::setErrorHandler(std::function<void(const records::StoreError&)> handler) {
    m_onError = std::move(handler);
}

// A data source whose bar the window has hidden shows no record, so it reads none before it is moved: the
// vehicles' source is there for the picker, which reads the list itself.
MaybeError DataControl::open(records::Database& db) {
    m_db = &db;
    m_place = {};
    m_counted = false;
    const bool hidden = m_bar->isHidden() && m_bar->testAttribute(Qt::WA_WState_ExplicitShowHide);
    if (hidden)
        return shown(m_recordSet.openUnread(db));
    auto error = shown(m_recordSet.open(db));
    follow(Step::First, std::nullopt);
    return error;
}

void DataControl::move(Step step) {
    m_shownAsStored = false;
    const auto before = m_recordSet.currentId();
    if (auto error = shown(moveBy(step))) {
        showPlace();
        if (m_onError)
            m_onError(*error);
        return;
    }
    follow(step, before);
}

MaybeError DataControl::moveBy(Step step) {
    switch (step) {
    case Step::First:
        return m_recordSet.moveFirst();
    case Step::Previous:
        return m_recordSet.movePrevious();
    case Step::Next:
        return m_recordSet.moveNext();
    case Step::Last:
        return m_recordSet.moveLast();
    case Step::Again:
        break;
    }
    return m_recordSet.requery();
}

// The records are counted once, when the count is first needed: by a screen reader or a step to the last
// record, not at the start, which a count of a long log would slow down. Counting stops at the bound,
// which SQLite counts in a few milliseconds; a longer log is "at least" that. A count the engine refuses
// only leaves the number out: moving does not depend on it.
void DataControl::ensureCounted() {
    if (m_counted || !m_db)
        return;
    m_counted = true;
    auto counted = records::countRows(*m_db, m_recordSet.table(), s_countBound);
    if (const auto* rows = std::get_if<records::RowCount>(&counted)) {
        m_place.count = rows->rows;
        m_place.countIsBound = rows->atLeast;
    }
}

// Follows the position through a step that went through, and signals a step past either end.
void DataControl::follow(Step step, std::optional<qint64> idBefore) {
    const bool moved = m_recordSet.currentId() != idBefore;
    if (moved)
        m_place.last = step == Step::Last;
    followPosition(step, moved, !idBefore);
    if (m_place.position && m_place.count && *m_place.position > *m_place.count)
        m_place.count = m_place.position;
    // One change of the description each: a step past an end says so before the position.
    if (!moved && step == Step::Next)
        m_bar->signalEnd(QStringLiteral("Kein weiterer Datensatz"));
    else if (!moved && step == Step::Previous)
        m_bar->signalEnd(QStringLiteral("Kein vorheriger Datensatz"));
    else
        showPlace();
}

void DataControl::followPosition(Step step, bool moved, bool fromNone) {
    auto& position = m_place.position;
    if (m_recordSet.BOF()) {
        position.reset();
    } else if (step == Step::Last) {
        ensureCounted();
        position = m_place.countIsBound ? std::nullopt : m_place.count;
    } else if (fromNone || step == Step::First) {
        position = 1; // from no record every other step reads the first
    } else if (step == Step::Next && moved && position) {
        ++*position;
    } else if (step == Step::Next && !moved && position) {
        m_place.count = position; // the last record: the log is as long as that
        m_place.countIsBound = false;
    } else if (step == Step::Previous && !moved) {
        position = 1;
    } else if (step == Step::Previous && position) {
        position = qMax<qint64>(1, *position - 1);
    }
}

void DataControl::changeCount(qint64 by) {
    if (m_place.count)
        m_place.count = qMax<qint64>(0, *m_place.count + by);
}

void DataControl::showPlace() {
    m_bar->positionChanged();
}

QString DataControl::placeText() {
    if (m_recordSet.BOF())
        return QStringLiteral("Kein Datensatz");
    ensureCounted();
    const QLocale locale;
    QString of;
    if (m_place.count)
        of = (m_place.countIsBound ? QStringLiteral(" von mindestens %1") : QStringLiteral(" von %1"))
                 .arg(locale.toString(*m_place.count));
    if (m_place.position)
        return QStringLiteral("Datensatz %1%2").arg(locale.toString(*m_place.position), of);
    if (!m_place.count)
        return m_place.last ? QStringLiteral("Letzter Datensatz") : QStringLiteral("Datensatz");
    return (m_place.last ? QStringLiteral("Der letzte%1 Datensätzen") : QStringLiteral("Einer%1 Datensätzen")).arg(of);
}

MaybeError DataControl::Refresh() {
    const ui::WaitCursor waiting;
    // Update() left the record as stored current and shown: reading it again would only repeat that.
    if (std::exchange(m_shownAsStored, false) && changedFields().isEmpty()) {
        fillFields();
        return std::nullopt;
    }
    if (!m_recordSet.isAdding()) {
        if (const auto edits = changedFields(); !edits.isEmpty()) {
            auto error = m_recordSet.write(edits);
            if (!error || error->kind == records::StoreError::Kind::StoredNotShown)
                fillFields();
            // Stored but not read again: only reported, like a failure while moving, so that it cannot
            // hold the window in its mode.
            if (error && error->kind == records::StoreError::Kind::StoredNotShown) {
                if (m_onError)
                    m_onError(*error);
                return std::nullopt;
            }
            return error;
        }
    }
    move(Step::Again);
    return std::nullopt;
}

void DataControl::AddNew() {
    m_shownAsStored = false;
    m_recordSet.addNew();
    fillFields();
}

// A new record gets a key above every other: it is the last.
MaybeError DataControl::Update() {
    const ui::WaitCursor waiting;
    const bool adding = m_recordSet.isAdding();
    auto error = m_recordSet.update(changedFields());
    // Stored but not read back: the fields show what was stored.
    m_shownAsStored = !error || error->kind == records::StoreError::Kind::StoredNotShown;
    if (m_shownAsStored) {
        fillFields();
        if (adding)
            followNewRecord();
    }
    return error;
}

void DataControl::followNewRecord() {
    if (m_counted)
        changeCount(+1);
    else
        ensureCounted(); // counts the new record with the others
    m_place.position = m_place.countIsBound ? std::nullopt : m_place.count;
    showPlace();
}

MaybeError DataControl::Delete() {
    const ui::WaitCursor waiting;
    m_shownAsStored = false;
    auto error = m_recordSet.deleteCurrent();
    // Deleted, with a word for the user: no refusal.
    if (error && error->kind == records::StoreError::Kind::StoredNotShown) {
        if (m_onError)
            m_onError(*error);
        error.reset();
    }
    // A record someone else deleted was counted all the same.
    if (!error || error->kind == records::StoreError::Kind::Gone) {
        changeCount(-1);
        m_place.position.reset();
    }
    return error;
}

MaybeError DataControl::MoveLast() {
    const auto before = m_recordSet.currentId();
    auto error = shown(m_recordSet.moveLast());
    if (error)
        showPlace();
    else
        follow(Step::Last, before);
    return error;
}

QList<records::FieldEdit> DataControl::changedFields() const {
    QList<records::FieldEdit> edits;
    for (const Binding& binding : m_bindings) {
        if (binding.field->isChanged())
            edits.append({binding.column, binding.field->text()});
    }
    return edits;
}

// The fields show the record set's current record after every step that may have moved it.
MaybeError DataControl::shown(MaybeError result) {
    fillFields();
    return result;
}

void DataControl::fillFields() {
    const auto& columns = m_recordSet.table().columns;
    for (const Binding& binding : m_bindings)
        binding.field->fill(
            records::FieldFormat::display(columns.at(binding.column).type, m_recordSet.values().at(binding.column)));
}

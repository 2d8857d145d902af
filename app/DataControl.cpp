#include "app/DataControl.h"

#include "records/FieldFormat.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/WaitCursor.h"

#include <utility>

using records::MaybeError;
using records::RecordSet;

DataControl::DataControl(ui::NavigationBar* bar, const records::TableSpec& table)
    : m_bar(bar)
    , m_recordSet(table) {
    QObject::connect(bar, &ui::NavigationBar::moveFirst, bar, [this] { move(&RecordSet::moveFirst); });
    QObject::connect(bar, &ui::NavigationBar::movePrevious, bar, [this] { move(&RecordSet::movePrevious); });
    QObject::connect(bar, &ui::NavigationBar::moveNext, bar, [this] { move(&RecordSet::moveNext); });
    QObject::connect(bar, &ui::NavigationBar::moveLast, bar, [this] { move(&RecordSet::moveLast); });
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
    const bool hidden = m_bar->isHidden() && m_bar->testAttribute(Qt::WA_WState_ExplicitShowHide);
    return shown(hidden ? m_recordSet.openUnread(db) : m_recordSet.open(db));
}

void DataControl::move(MaybeError (RecordSet::*step)()) {
    m_shownAsStored = false;
    if (auto error = shown((m_recordSet.*step)()); error && m_onError)
        m_onError(*error);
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
    move(&RecordSet::requery);
    return std::nullopt;
}

MaybeError DataControl::AddNew() {
    m_shownAsStored = false;
    m_recordSet.addNew();
    fillFields();
    return std::nullopt;
}

MaybeError DataControl::Update() {
    const ui::WaitCursor waiting;
    auto error = m_recordSet.update(changedFields());
    // Stored but not read back: the fields show what was stored.
    m_shownAsStored = !error || error->kind == records::StoreError::Kind::StoredNotShown;
    if (m_shownAsStored)
        fillFields();
    return error;
}

MaybeError DataControl::Delete() {
    const ui::WaitCursor waiting;
    m_shownAsStored = false;
    return m_recordSet.deleteCurrent();
}

MaybeError DataControl::MoveLast() {
    return shown(m_recordSet.moveLast());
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

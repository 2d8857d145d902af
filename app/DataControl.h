#pragma once

#include "records/store/RecordSet.h"

#include <QList>

#include <functional>
#include <optional>

namespace ui {
class NavigationBar;
class TextField;
} // namespace ui

// A data source of the window: a record set over one table, the navigation bar that moves it, and the
// text fields bound to its columns. The bar tells screen readers where it stands ("Datensatz 3 von
// 120"): the records are counted once, and the count follows the window's own changes from then on.
class DataControl {
public:
    DataControl(ui::NavigationBar* bar, const records::TableSpec& table);

    ui::NavigationBar* bar() const { return m_bar; }
    void bind(ui::TextField* field, int column);
    // Called with what the store refused while the user moved through the records.
    void setErrorHandler(std::function<void(const records::StoreError&)> handler);

    // Opens the record set on its first record; one whose bar is hidden stays before it until moved.
    [[nodiscard]] records::MaybeError open(records::Database& db);
    records::RecordSet& Recordset() { return m_recordSet; }
    const QString& RecordSource() const { return m_recordSet.recordSource(); }

    // Writes every bound field whose changed flag is set into the current record, then reads the record
    // set again. Returns a refused write, after which the fields keep their texts and flags; a failure to
    // read again goes to the error handler.
    [[nodiscard]] records::MaybeError Refresh();
    void AddNew(); // empties the fields for a new record, which is stored by Update()
    // Stores the new record with the fields whose changed flag is set. A record stored but not read back
    // (StoredNotShown) is no refusal: the record set has left new-record mode and the fields show it.
    [[nodiscard]] records::MaybeError Update();
    [[nodiscard]] records::MaybeError Delete();
    [[nodiscard]] records::MaybeError MoveLast();

    // For tests only: where counting stops (100,000 records), so that a short log can be "mindestens".
    static void setCountBoundForTests(qint64 bound) { s_countBound = bound; }

private:
    struct Binding {
        ui::TextField* field;
        int column;
    };
    enum class Step { First, Previous, Next, Last, Again };
    // Where the current record stands; nothing where that is not known.
    struct Place {
        std::optional<qint64> position; // from 1
        std::optional<qint64> count;
        bool countIsBound = false; // the log holds at least `count` records, perhaps more
        bool last = false;         // the last record, where the position is not known
    };

    QList<records::FieldEdit> changedFields() const;
    [[nodiscard]] records::MaybeError shown(records::MaybeError result);
    void move(Step step);
    [[nodiscard]] records::MaybeError moveBy(Step step);
    void ensureCounted();
    void follow(Step step, std::optional<qint64> idBefore);
    void followPosition(Step step, bool moved, bool fromNone);
    void changeCount(qint64 by);
    void followNewRecord();
    void showPlace();
    QString placeText();
    void fillFields();

    ui::NavigationBar* m_bar;
    records::RecordSet m_recordSet;
    records::Database* m_db = nullptr;
    QList<Binding> m_bindings;
    std::function<void(const records::StoreError&)> m_onError;
    bool m_shownAsStored = false; // the last step was Update(), which left the record as stored current
    Place m_place;
    bool m_counted = false;

    static inline qint64 s_countBound = 100'000;
};

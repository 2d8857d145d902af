/*
 * Turns test steps into mouse and key events, so that the window's own handlers run as they do for
 * a user. The constructor opens the database and shows the window over it; click(), type() and
 * chooseVehicle() then act on its controls, while fieldTexts() and usable() read back what the
 * window shows.
 */
#include "WindowDriver.h"

#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

WindowDriver::WindowDriver(const QString& location)
    : db(records::Database::open(location))
    , window(std::make_unique<frm_Kfz_Nutzung>(db)) {
    window->show();
    // A window that is not exposed in time gives only a warning; the test goes on and its own
    // checks decide.
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not shown");
}

WindowDriver::~WindowDriver() {
    // The window works on db by reference to the same log, so it goes first, while db is still
    // there.
    window.reset();
}

QStringList WindowDriver::fieldTexts() const {
    const frm_Kfz_Nutzung& w = *window;
    return {w.txt_Mitarbeiter->text(), w.txt_Nutzung_Datum_Beginn->text(), w.txt_Nutzung_Datum_Ende->text(),
            w.txt_Kilometer->text(), w.txt_Kfz->text()};
}

void WindowDriver::click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowDriver::type(ui::TextField* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    // Deleting the selection first means that an empty text leaves the field cleared.
    QTest::keyClick(field, Qt::Key_Delete);
    // Key events carry any character as text, also umlauts and emoji that have no key code of their own.
    for (const uint codePoint : text.toUcs4()) {
        // One event per code point: an emoji that takes two UTF-16 units arrives whole, not as two
        // halves.
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
    }
}

void WindowDriver::chooseVehicle(int row) {
    ui::DataCombo* combo = window->DBC_kfz;
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }))
        qWarning("the picker's list did not open");
    // This only moves the highlight in the list; the Return key makes the pick.
    list->setCurrentIndex(combo->model()->index(row, 0));
    QTest::keyClick(list, Qt::Key_Return);
}

QStringList WindowDriver::usable() const {
    const frm_Kfz_Nutzung& w = *window;
    QStringList names;
    // The result follows this order and tests compare whole lists, so moving a row here breaks
    // their expected lists.
    const QList<std::pair<const char*, QWidget*>> controls{
        {"txt_Mitarbeiter", w.txt_Mitarbeiter},
        {"txt_Nutzung_Datum_Beginn", w.txt_Nutzung_Datum_Beginn},
        {"txt_Nutzung_Datum_Ende", w.txt_Nutzung_Datum_Ende},
        {"txt_Kilometer", w.txt_Kilometer},
        {"txt_Kfz", w.txt_Kfz},
        {"cmd_Edit", w.cmd_Edit},
        {"cmd_neu", w.cmd_neu},
        {"cmd_loeschen", w.cmd_loeschen},
        {"cmd_ende", w.cmd_ende},
        {"DBC_kfz", w.DBC_kfz},
        {"data_Kfz_Nutzung", w.data_Kfz_Nutzung.bar()},
        {"Data_kfz", w.Data_kfz.bar()},
    };
    for (const auto& [name, control] : controls) {
        const auto* field = qobject_cast<const ui::TextField*>(control);
        if (control->isVisible() && control->isEnabled() && !(field && field->isReadOnly()))
            names << QString::fromLatin1(name);
    }
    return names;
}

#pragma once

#include "app/frm_Kfz_Nutzung.h"
#include "records/store/Database.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"

#include <QStringList>

#include <memory>

class QAbstractButton;

// Opens the window over a log and works it as a user would: by clicks and typing.
struct WindowDriver {
    explicit WindowDriver(const QString& location);
    ~WindowDriver();

    records::Database db;
    std::unique_ptr<frm_Kfz_Nutzung> window;

    QStringList fieldTexts() const;
    void click(QAbstractButton* button);
    void type(ui::TextField* field, const QString& text); // replaces the field's text by typing
    // Opens the picker's list and chooses a row with the keyboard, as a user would.
    void chooseVehicle(int row);
    // The controls a user can reach now: shown, and for fields, editable.
    QStringList usable() const;
};

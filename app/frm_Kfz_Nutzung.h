#pragma once

#include "app/DataControl.h"

#include <QWidget>

class QLabel;

namespace records {
class Database;
struct StoreError;
} // namespace records

namespace ui {
class CommandButton;
class DataCombo;
class NavigationBar;
class TextField;
} // namespace ui

// The program's one window over the log of vehicle uses.
class frm_Kfz_Nutzung : public QWidget {
    Q_OBJECT
public:
    // Builds the controls, runs Form_Load, then lets the two data sources open the database.
    explicit frm_Kfz_Nutzung(records::Database& db, QWidget* parent = nullptr);

    // The window's controls, by the names the handlers use.
    QLabel* lbl_Mitarbeiter;
    QLabel* lbl_Nutzung_Datum_Beginn;
    QLabel* lbl_Nutzung_Datum_Ende;
    QLabel* lbl_Kilometer;
    QLabel* lbl_Kfz;
    ui::TextField* txt_Mitarbeiter;
    ui::TextField* txt_Nutzung_Datum_Beginn;
    ui::TextField* txt_Nutzung_Datum_Ende;
    ui::TextField* txt_Kilometer;
    ui::TextField* txt_Kfz;
    ui::CommandButton* cmd_Edit;
    ui::CommandButton* cmd_neu;
    ui::CommandButton* cmd_loeschen;
    ui::CommandButton* cmd_ende;
    ui::DataCombo* DBC_kfz;
    DataControl data_Kfz_Nutzung;
    DataControl Data_kfz;

    // Window-level state.
    QString Titel;
    bool Edit_Modus = false;
    bool Neu_Modus = false;

    void Form_Load();
    void Felder_leeren();
    void Felder_sperren();
    void Felder_freigeben();

    void cmd_Edit_Click();
    void cmd_neu_Click();
    void cmd_loeschen_Click();
    void cmd_ende_Click();
    void DBC_kfz_Click(short Area);

signals:
    void firstRecordPainted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void openDataSources(records::Database& db);
    void closeRecordSets(); // and mark the window as being unloaded
    QList<ui::TextField*> fields() const;
    void nameFields();
    void showRefused(const records::StoreError& error, const QString& title);

    bool m_unloading = false;
    bool m_painted = false;
};

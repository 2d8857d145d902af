// The window's record modes: editing, adding, deleting, and the vehicle picker.
#include "app/frm_Kfz_Nutzung.h"

#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/MessageBox.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/Twips.h"

namespace {

// Shared by editing and deleting, which both need an existing record; the title below is shared by
// editing and adding.
const QString noRecordMessage = QStringLiteral("Aktion nicht möglich, da kein Datensatz vorhanden");
const QString notSavedTitle = QStringLiteral("Datensatz nicht gespeichert");

} // namespace

// One button both enters and leaves the mode, and Edit_Modus tells which click this is. Without a
// record it returns before any state changes.
void frm_Kfz_Nutzung::cmd_Edit_Click() {
    if (data_Kfz_Nutzung.Recordset().BOF()) {
        ui::MsgBox(noRecordMessage, ui::vbOKOnly);
        return;
    }

    if (!Edit_Modus) {
        Edit_Modus = true;
        setWindowTitle(Titel + QStringLiteral(" Edit - Modus"));
        cmd_Edit->setText(QStringLiteral("Editieren beenden"));
        // Unlocked before the focus moves there, so the user can type at once.
        Felder_freigeben();
        txt_Mitarbeiter->setFocus();
        cmd_Edit->setBackColor(ui::vbRed);
        DBC_kfz->show();
        data_Kfz_Nutzung.bar()->hide();
        cmd_loeschen->hide();
        cmd_neu->hide();
        // Hiding cmd_ende does more than tidy the window: closeEvent reads it as a sign of unsaved
        // input and ignores requests to close.
        cmd_ende->hide();
        return;
    }

    Edit_Modus = false;
    const int answer = ui::MsgBox(QStringLiteral("Wollen Sie die Änderungen übernehmen?"),
                                  ui::vbOKCancel + ui::vbCritical, QStringLiteral("Beendung des Edit-Modus"));
    // Both answers go on to Refresh, and the changed marks decide what it writes. Cancelling
    // clears them first, so the typed texts are dropped.
    if (answer != ui::vbOK) {
        for (ui::TextField* field : fields())
            field->clearChanged();
    }
    if (const auto error = data_Kfz_Nutzung.Refresh()) {
        // Refused: back into edit mode with everything the user typed, to correct it or cancel.
        Edit_Modus = true;
        // Nothing has been switched back yet, so the red button, the open fields and the picker
        // still fit the restored mode, and the next click asks again.
        showRefused(*error, notSavedTitle);
        return;
    }
    setWindowTitle(Titel);
    Felder_sperren();
    cmd_Edit->setText(QStringLiteral("Datensatz Editieren"));
    cmd_Edit->setBackColor(ui::vbLightGrey);
    DBC_kfz->hide();
    data_Kfz_Nutzung.bar()->show();
    cmd_loeschen->show();
    cmd_neu->show();
    cmd_ende->show();
}

// Works as a toggle like cmd_Edit_Click, but needs no existing record, so it has no BOF check and
// also works on an empty log.
void frm_Kfz_Nutzung::cmd_neu_Click() {
    if (!Neu_Modus) {
        Neu_Modus = true;
        setWindowTitle(Titel + QStringLiteral(" Neu - Modus"));
        cmd_neu->setText(QStringLiteral("Neuanlage beenden"));
        data_Kfz_Nutzung.bar()->hide();
        Felder_freigeben();
        data_Kfz_Nutzung.AddNew();
        cmd_neu->setBackColor(ui::vbRed);
        DBC_kfz->show();
        txt_Mitarbeiter->setFocus();
        cmd_Edit->hide();
        cmd_loeschen->hide();
        cmd_ende->hide();
        return;
    }

    Neu_Modus = false;
    const int answer = ui::MsgBox(QStringLiteral("Wollen Sie den neuen Datensatz übernehmen?"),
                                  ui::vbOKCancel + ui::vbCritical, QStringLiteral("Beendung des Neu-Modus"));
    if (answer == ui::vbOK) {
        const auto error = data_Kfz_Nutzung.Update();
        // The record is already in the log although it could not be shown. Staying in the mode
        // would invite the user to store it twice, so this case reports and then leaves the mode
        // like a success.
        if (error && error->kind == records::StoreError::Kind::StoredNotShown) {
            ui::MsgBox(error->message, ui::vbOKOnly, QStringLiteral("Datensatz gespeichert"));
        } else if (error) {
            // Sets the flag again and returns before the controls are switched back, so the typed
            // record stays open for correction or cancelling.
            Neu_Modus = true;
            showRefused(*error, notSavedTitle);
            return;
        } else {
            (void)data_Kfz_Nutzung.Refresh(); // nothing changed is left to write, so nothing to refuse
        }
    } else {
        // Has to come before Refresh, which would otherwise still find typed texts to write.
        for (ui::TextField* field : fields())
            field->clearChanged();
        (void)data_Kfz_Nutzung.Refresh(); // drops the new record only: nothing left to refuse
    }
    setWindowTitle(Titel);
    cmd_neu->setText(QStringLiteral("Datensatz anlegen"));
    Felder_sperren();
    cmd_neu->setBackColor(ui::vbLightGrey);
    DBC_kfz->hide();
    data_Kfz_Nutzung.bar()->show();
    cmd_Edit->show();
    cmd_loeschen->show();
    cmd_ende->show();
}

// Only a click on a list entry counts; other parts of the picker are ignored.
void frm_Kfz_Nutzung::DBC_kfz_Click(short Area) {
    if (Area != ui::DataCombo::ListArea)
        return;
    // A registration already in the field is never overwritten. To pick another, the user empties
    // the field first.
    if (!txt_Kfz->text().isEmpty())
        return;
    txt_Kfz->setText(DBC_kfz->currentText());
    DBC_kfz->setEditText(QString());
}

void frm_Kfz_Nutzung::cmd_loeschen_Click() {
    if (data_Kfz_Nutzung.Recordset().BOF()) {
        ui::MsgBox(noRecordMessage, ui::vbOKOnly);
        return;
    }
    // The button stays visible and red while the question is open. With cmd_ende hidden,
    // closeEvent refuses to close the window meanwhile.
    cmd_loeschen->setBackColor(ui::vbRed);
    data_Kfz_Nutzung.bar()->hide();
    setWindowTitle(Titel + QStringLiteral("Datensatz loeschen"));
    cmd_Edit->hide();
    cmd_neu->hide();
    cmd_ende->hide();

    const int answer = ui::MsgBox(QStringLiteral("Wollen Sie den Datensatz wirklich loschen?"),
                                  ui::vbOKCancel + ui::vbCritical, QStringLiteral("Löschen des aktuellen Datensatzes"));
    if (answer == ui::vbOK) {
        const auto error = data_Kfz_Nutzung.Delete();
        if (error)
            showRefused(*error, QStringLiteral("Datensatz nicht gelöscht"));
        // A record someone else deleted is gone all the same: show the log as it now is.
        if (!error || error->kind == records::StoreError::Kind::Gone) {
            // The deleted record can no longer be the current one, so the window moves to the
            // last. After any other refusal the position is left as it was.
            if (const auto moveError = data_Kfz_Nutzung.MoveLast())
                showRefused(*moveError, QStringLiteral("Datenbankfehler"));
        }
    }
    // Reached after every answer and every error, so the window always returns to browsing.
    cmd_loeschen->setBackColor(ui::vbLightGrey);
    setWindowTitle(Titel);
    data_Kfz_Nutzung.bar()->show();
    cmd_Edit->show();
    cmd_neu->show();
    cmd_ende->show();
}

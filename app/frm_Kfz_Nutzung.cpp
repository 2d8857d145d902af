/*
 * Builds the window over the log of vehicle uses, loads its texts and opens its data, and settles
 * how it may be closed. The constructor places the controls, binds the fields to the usage table,
 * wires the buttons, then runs Form_Load and openDataSources in that order. The order given by
 * fields() is shared state: binding, labelling and error focus use a position in it as the column
 * number. Closing depends on m_unloading and on whether cmd_ende is hidden, which the record modes
 * use to mark input in progress.
 */
#include "app/frm_Kfz_Nutzung.h"

#include "records/store/Database.h"
#include "records/store/Vehicles.h"
#include "ui/Accessibility.h"
#include "ui/Application.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/MessageBox.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/Twips.h"

#include <QCloseEvent>
#include <QLabel>

using ui::twipsRect;

namespace {

// The window becomes the Qt parent and deletes the control, so the plain pointers kept as members
// need no cleanup.
template <typename Control> Control* place(QWidget* window, const QRect& geometry, const QFont& font) {
    auto* control = new Control(window);
    control->setGeometry(geometry);
    control->setFont(font);
    return control;
}

// Label and field of one row get the same top, which lines them up; the rows are 600 twips apart,
// from 240 to 2640.
QLabel* label(QWidget* window, int top) {
    return place<QLabel>(window, twipsRect(360, top, 2055, 375), ui::windowFont(12));
}

ui::TextField* field(QWidget* window, int top) {
    return place<ui::TextField>(window, twipsRect(3000, top, 3015, 375), ui::windowFont(12));
}

ui::CommandButton* button(QWidget* window, int top) {
    return place<ui::CommandButton>(window, twipsRect(6360, top, 1815, 735), ui::windowFont(12, true));
}

// Not made through place, because the bar gets a geometry but no font.
ui::NavigationBar* bar(QWidget* window, int top) {
    auto* control = new ui::NavigationBar(window);
    control->setGeometry(twipsRect(3000, top, 3015, 375));
    return control;
}

} // namespace

// CustomizeWindowHint drops the default frame buttons and leaves a bare title, so the usual way
// out is cmd_ende. The members are set up in declaration order, with the QWidget base first, so
// the helpers can already use this as the parent.
frm_Kfz_Nutzung::frm_Kfz_Nutzung(records::Database& db, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , lbl_Mitarbeiter(label(this, 240))
    , lbl_Nutzung_Datum_Beginn(label(this, 840))
    , lbl_Nutzung_Datum_Ende(label(this, 1440))
    , lbl_Kilometer(label(this, 2040))
    , lbl_Kfz(label(this, 2640))
    , txt_Mitarbeiter(field(this, 240))
    , txt_Nutzung_Datum_Beginn(field(this, 840))
    , txt_Nutzung_Datum_Ende(field(this, 1440))
    , txt_Kilometer(field(this, 2040))
    , txt_Kfz(field(this, 2640))
    , cmd_Edit(button(this, 360))
    , cmd_neu(button(this, 1320))
    , cmd_loeschen(button(this, 2280))
    , cmd_ende(button(this, 3960))
    , DBC_kfz(new ui::DataCombo(this))
    , data_Kfz_Nutzung(bar(this, 3360), records::usageTable())
    , Data_kfz(bar(this, 4560), records::vehicleTable()) {
    setWindowIcon(ui::programIcon());
    resize(ui::fromTwips(8385), ui::fromTwips(4965));
    // The controls keep their places at any size, so a smaller window would cut them off.
    setMinimumSize(size());
    DBC_kfz->setGeometry(twipsRect(3000, 4080, 3015, 315));
    DBC_kfz->setListFont(ui::windowFont(12));
    data_Kfz_Nutzung.bar()->enableKeys();
    ui::leaveOutOfAccessibility(Data_kfz.bar()); // never shown: nothing a screen reader could offer

    // The position in fields() is the column bound, so txt_Mitarbeiter is column 0 and txt_Kfz
    // column 4.
    const QList<ui::TextField*> bound = fields();
    for (int column = 0; column < bound.size(); ++column)
        data_Kfz_Nutzung.bind(bound[column], column);
    data_Kfz_Nutzung.setErrorHandler(
        [this](const records::StoreError& error) { showRefused(error, QStringLiteral("Datenbankfehler")); });

    const QList<QWidget*> tabOrder{txt_Mitarbeiter,
                                   txt_Nutzung_Datum_Beginn,
                                   txt_Nutzung_Datum_Ende,
                                   txt_Kilometer,
                                   txt_Kfz,
                                   cmd_Edit,
                                   cmd_neu,
                                   cmd_loeschen,
                                   cmd_ende,
                                   DBC_kfz};
    // setTabOrder links one pair at a time, so the loop starts at 1 and chains each control to the
    // one before it.
    for (int i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(cmd_Edit, &QPushButton::clicked, this, &frm_Kfz_Nutzung::cmd_Edit_Click);
    connect(cmd_neu, &QPushButton::clicked, this, &frm_Kfz_Nutzung::cmd_neu_Click);
    connect(cmd_loeschen, &QPushButton::clicked, this, &frm_Kfz_Nutzung::cmd_loeschen_Click);
    connect(cmd_ende, &QPushButton::clicked, this, &frm_Kfz_Nutzung::cmd_ende_Click);
    connect(DBC_kfz, &ui::DataCombo::Click, this, &frm_Kfz_Nutzung::DBC_kfz_Click);

    // Form_Load empties the fields, so it has to come before the data sources open; run
    // afterwards, it would wipe any text that opening had put there.
    Form_Load();
    openDataSources(db);
}

// The order here is a contract: it must match the bound columns, the label list in nameFields and
// the column that a StoreError reports. A new field belongs in the matching place in each.
QList<ui::TextField*> frm_Kfz_Nutzung::fields() const {
    return {txt_Mitarbeiter, txt_Nutzung_Datum_Beginn, txt_Nutzung_Datum_Ende, txt_Kilometer, txt_Kfz};
}

void frm_Kfz_Nutzung::Form_Load() {
    Titel = QStringLiteral("Verwaltung der Kfz-Nutzung");
    setWindowTitle(Titel);

    lbl_Mitarbeiter->setText(QStringLiteral("Mitarbeiter"));
    lbl_Nutzung_Datum_Beginn->setText(QStringLiteral("Nutzung vom"));
    lbl_Nutzung_Datum_Ende->setText(QStringLiteral("Nutzung bis"));
    lbl_Kilometer->setText(QStringLiteral("Kilometer"));
    lbl_Kfz->setText(QStringLiteral("Kfz - Kennzeichen"));
    nameFields();

    cmd_Edit->setText(QStringLiteral("Datensatz bearbeiten"));
    cmd_neu->setText(QStringLiteral("Datensatz neu anlegen"));
    cmd_loeschen->setText(QStringLiteral("Datensatz löschen"));
    cmd_ende->setText(QStringLiteral("Ende"));

    Edit_Modus = false;
    Neu_Modus = false;

    // The window starts in browsing state: fields empty and read-only, both mode flags off and the
    // picker hidden until a mode shows it.
    Felder_leeren();
    Felder_sperren();

    data_Kfz_Nutzung.bar()->setCaption(QStringLiteral("Tabelle ") + data_Kfz_Nutzung.RecordSource());
    Data_kfz.bar()->hide();
    DBC_kfz->setEditText(QString());
    DBC_kfz->hide();
}

// Screen readers name each field after its label, and tell how its text is written; the picker has no
// label of its own and fills the registration field, so it is named after that.
void frm_Kfz_Nutzung::nameFields() {
    const QList<QLabel*> labels{lbl_Mitarbeiter, lbl_Nutzung_Datum_Beginn, lbl_Nutzung_Datum_Ende, lbl_Kilometer,
                                lbl_Kfz};
    const QList<ui::TextField*> bound = fields();
    for (int i = 0; i < bound.size(); ++i) {
        labels[i]->setBuddy(bound[i]);
        bound[i]->setAccessibleName(labels[i]->text());
    }
    txt_Nutzung_Datum_Beginn->setAccessibleDescription(QStringLiteral("TT.MM.JJJJ hh:mm"));
    txt_Nutzung_Datum_Ende->setAccessibleDescription(QStringLiteral("TT.MM.JJJJ hh:mm"));
    txt_Kilometer->setAccessibleDescription(QStringLiteral("Kilometer, z. B. 1234,5"));
    DBC_kfz->setAccessibleName(QStringLiteral("Kfz - Kennzeichen aus der Fahrzeugliste"));
}

// Failures are reported but do not stop the window from opening.
void frm_Kfz_Nutzung::openDataSources(records::Database& db) {
    const auto usageError = data_Kfz_Nutzung.open(db);
    if (usageError)
        ui::MsgBox(usageError->message, ui::vbCritical);
    const auto vehicleError = Data_kfz.open(db);
    // When both tables fail to open, only the first message appears, so one broken database does
    // not raise the same kind of box twice here.
    if (vehicleError && !usageError)
        ui::MsgBox(vehicleError->message, ui::vbCritical);

    // The result holds either the list or an error, so std::get is reached only once the error
    // case is ruled out.
    auto list = records::Vehicles::registrations(db);
    if (const auto* error = std::get_if<records::StoreError>(&list))
        ui::MsgBox(error->message, ui::vbCritical);
    else
        DBC_kfz->addItems(std::get<QStringList>(list));
    DBC_kfz->setEditText(QString());
}

void frm_Kfz_Nutzung::Felder_leeren() {
    for (ui::TextField* field : fields())
        field->setText(QString());
}

// Read-only rather than disabled: the texts can still be focused, selected and read out.
void frm_Kfz_Nutzung::Felder_sperren() {
    for (ui::TextField* field : fields())
        field->setReadOnly(true);
}

void frm_Kfz_Nutzung::Felder_freigeben() {
    for (ui::TextField* field : fields())
        field->setReadOnly(false);
}

// The record sets are closed first. close() then calls closeEvent at once, which finds m_unloading
// set and accepts without closing them again.
void frm_Kfz_Nutzung::cmd_ende_Click() {
    closeRecordSets();
    close();
}

void frm_Kfz_Nutzung::closeRecordSets() {
    data_Kfz_Nutzung.Recordset().close();
    Data_kfz.Recordset().close();
    m_unloading = true;
}

// The desktop may ask to close the window (a shortcut, the window manager, the session ending). While
// browsing that does what "Ende" does; while a mode holds unsaved input it is ignored, so nothing typed
// is lost.
void frm_Kfz_Nutzung::closeEvent(QCloseEvent* event) {
    if (!m_unloading) {
        // isHidden is true only after an explicit hide(), as the modes do with cmd_ende. isVisible
        // would also be false while the window itself is not shown, and would then refuse a
        // legitimate close.
        if (cmd_ende->isHidden()) {
            event->ignore();
            return;
        }
        closeRecordSets();
    }
    event->accept();
}

void frm_Kfz_Nutzung::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_painted) {
        // Set before the signal goes out, so a repaint caused by a receiver cannot emit it a
        // second time.
        m_painted = true;
        emit firstRecordPainted();
    }
}

// The two special kinds replace the caller's title; any other error keeps it.
void frm_Kfz_Nutzung::showRefused(const records::StoreError& error, const QString& title) {
    // A change that is stored, or whose answer was lost, is never called "not stored".
    const bool maybe = error.kind == records::StoreError::Kind::MaybeStored;
    const bool stored = error.kind == records::StoreError::Kind::StoredNotShown;
    ui::MsgBox(error.message, ui::vbCritical,
               maybe    ? QStringLiteral("Datensatz vielleicht gespeichert")
               : stored ? QStringLiteral("Datensatz gespeichert")
                        : title);
    const QList<ui::TextField*> bound = fields();
    // A column outside the list, such as -1, leaves the focus alone. Column 3 puts it in
    // txt_Kilometer, after the message has been dismissed.
    if (error.column >= 0 && error.column < bound.size())
        bound[error.column]->setFocus();
}

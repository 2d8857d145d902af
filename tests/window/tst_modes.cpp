/*
 * Drives the real window through its edit, new and delete modes and checks the screen and the
 * stored log after each step. A test starts from a freshly seeded log, opens the window, queues
 * answers for the message boxes and then clicks, because the boxes come up during the click
 * itself. The button that enters the edit or new mode also leaves it, and that second click raises
 * the question whether to keep the changes. Results are read twice, from the window through the
 * driver and from the database through the log fixture, so a display that differs from the stored
 * row shows up.
 */
#include "WindowDriver.h"

#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"
#include "ui/Twips.h"

#include <QSqlQuery>
#include <QToolButton>

namespace {
const QString noRecord = QStringLiteral("Aktion nicht möglich, da kein Datensatz vorhanden");
// What usable() reports while no mode is active. QCOMPARE on string lists is sensitive to order,
// so the names must stay in the order in which usable() returns them.
const QString browsingControls[] = {"cmd_Edit", "cmd_neu", "cmd_loeschen", "cmd_ende", "data_Kfz_Nutzung"};
// The order is also the index used elsewhere: fieldTexts(), shown() and the "field" test column
// count the same way, so 0 is txt_Mitarbeiter, 3 is txt_Kilometer and 4 is txt_Kfz.
const QStringList fieldNames{"txt_Mitarbeiter", "txt_Nutzung_Datum_Beginn", "txt_Nutzung_Datum_Ende", "txt_Kilometer",
                             "txt_Kfz"};
} // namespace

// Editing, adding, picking a vehicle and deleting, clicked through the real window on every engine.
class tst_modes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void editAndDeleteRefuseOnEmptyLog_data();
    void editAndDeleteRefuseOnEmptyLog();
    void editMode();
    void leaveEdit_data();
    void leaveEdit();
    void leavingEditWithNothingChangedWritesNothing_data();
    void leavingEditWithNothingChangedWritesNothing();
    void newRecordMode();
    void leaveNew_data();
    void leaveNew();
    void newRecordOnEmptyLog();
    void pickerFillsEmptyRegistrationOnly();
    void pickerIgnoresButtonAndEditPart();
    void pickedRegistrationCountsAsChange();
    void deleteRecord_data();
    void deleteRecord();
    void deletingLastRemainingRecord();
    void refusedOrStoredExactly_data();
    void refusedOrStoredExactly();
    void refusedNewRecordKeepsTexts();
    void changeBySomeoneElseIsRefused();
    void deletingWhatSomeoneElseDeletedRereadsTheLog();
    void closeRequestInAModeIsIgnored();

private:
    // Kept apart from init() so that a test can empty or extend the log first and have the window
    // start on that content.
    void open();
    // Dereferences m_driver, so it may be used only after open() and before cleanup() resets the
    // driver.
    frm_Kfz_Nutzung& w() { return *m_driver->window; }

    // Members are destroyed in reverse order, so the window goes before the boxes and the log it
    // works with. cleanup() releases them in the same order.
    EngineLog m_log;
    std::unique_ptr<ScriptedBoxes> m_boxes;
    std::unique_ptr<WindowDriver> m_driver;
};

// Rows added in initTestCase_data() are global in Qt Test: every test function runs once per
// engine row, multiplied by the rows of its own _data function.
void tst_modes::initTestCase_data() {
    LogFixture::addEngineRows();
}

// Runs before each data row, so no test sees rows changed by another. The seeded log holds three
// records, which the expected counts and the ids[0] to ids[2] used below rely on.
void tst_modes::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::Seeded);
    m_boxes = std::make_unique<ScriptedBoxes>();
}

void tst_modes::open() {
    m_driver = std::make_unique<WindowDriver>(m_log->location());
    QVERIFY(QTest::qWaitForWindowActive(m_driver->window.get()));
}

// Everything is released before anything is checked: a failed check returns at once, and a window left
// open would hold the rest of the run.
void tst_modes::cleanup() {
    m_driver.reset();
    // The findings are copied out because m_boxes is destroyed before they are checked. Without
    // m_boxes there is nothing to report, which counts as no unexpected box and no answer left
    // over.
    const QList<ui::MessageRequest> unexpected = m_boxes ? m_boxes->unexpected() : QList<ui::MessageRequest>();
    const bool allConsumed = !m_boxes || m_boxes->allConsumed();
    m_boxes.reset();
    m_log.end();
    // QVERIFY would only report that the list is not empty; the prompts tell which box came up.
    for (const ui::MessageRequest& box : unexpected)
        qWarning("unexpected box: %s", qPrintable(box.prompt));
    QVERIFY(unexpected.isEmpty());
    // An answer that was queued but not asked for fails the test too, so a box that no longer
    // appears is noticed even where the test doesn't look at it.
    QVERIFY(allConsumed);
}

void tst_modes::editAndDeleteRefuseOnEmptyLog_data() {
    QTest::addColumn<QString>("button");
    // The button travels as a name because the data rows are built before a window exists; the
    // test turns the name into the control after open().
    QTest::newRow("edit") << "cmd_Edit";
    QTest::newRow("delete") << "cmd_loeschen";
}

void tst_modes::editAndDeleteRefuseOnEmptyLog() {
    QFETCH(QString, button);
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    open();
    ui::CommandButton* clicked = button == QLatin1String("cmd_Edit") ? w().cmd_Edit : w().cmd_loeschen;
    const QString caption = clicked->text();
    // The answer has to be queued before the click, since the box is raised and answered before
    // click() returns.
    m_boxes->expect(ui::vbOK);
    m_driver->click(clicked);
    QCOMPARE(m_boxes->last().prompt, noRecord);
    QCOMPARE(m_boxes->last().buttons, 0);
    QCOMPARE(m_boxes->last().title, QStringLiteral("Kfz-Nutzung"));
    QCOMPARE(clicked->text(), caption);
    // An empty optional means that no colour was ever set. Leaving a mode sets 0xC0C0C0
    // explicitly, so this also proves that the refusal comes before the button is touched, not
    // after a quick switch into the mode and back.
    QVERIFY(!clicked->backColor());
    QCOMPARE(w().windowTitle(), w().Titel);
    QVERIFY(!w().Edit_Modus);
    QCOMPARE(m_driver->usable(), QStringList(std::begin(browsingControls), std::end(browsingControls)));
}

void tst_modes::editMode() {
    open();
    m_driver->click(w().cmd_Edit);
    QVERIFY(w().Edit_Modus);
    QCOMPARE(w().windowTitle(), QStringLiteral("Verwaltung der Kfz-Nutzung Edit - Modus"));
    QCOMPARE(w().cmd_Edit->text(), QStringLiteral("Editieren beenden"));
    QCOMPARE(w().cmd_Edit->backColor(), std::optional<unsigned>(255));
    // The five fields and the vehicle picker open up, while cmd_Edit stays as the only button, so
    // the mode can be left only through it.
    QCOMPARE(m_driver->usable(), fieldNames + QStringList({"cmd_Edit", "DBC_kfz"}));
    // Focus may arrive through the event loop after the click has returned, so the check is
    // retried instead of being made once.
    QTRY_VERIFY(w().txt_Mitarbeiter->hasFocus());
    QVERIFY(m_boxes->shown().isEmpty());
}

void tst_modes::leaveEdit_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("stored");
    QTest::newRow("OK keeps the change") << int(ui::vbOK) << "Meier, Anna";
    QTest::newRow("Cancel keeps the old") << int(ui::vbCancel) << "Schmidt, Eva";
}

void tst_modes::leaveEdit() {
    QFETCH(int, answer);
    QFETCH(QString, stored);
    open();
    // Moves to the second record, Schmidt, Eva. A save or cancel that jumped back to the first
    // record would go unnoticed if the test stayed there.
    m_driver->click(w().data_Kfz_Nutzung.bar()->nextButton());
    const qint64 id = *w().data_Kfz_Nutzung.Recordset().currentId();
    m_driver->click(w().cmd_Edit);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Meier, Anna"));
    m_boxes->expect(answer);
    m_driver->click(w().cmd_Edit);

    QCOMPARE(m_boxes->last().prompt, QStringLiteral("Wollen Sie die Änderungen übernehmen?"));
    QCOMPARE(m_boxes->last().title, QStringLiteral("Beendung des Edit-Modus"));
    QCOMPARE(m_boxes->last().buttons, 17);
    // Database and field are checked separately: after Cancel the row must be untouched and the
    // typed "Meier, Anna" must also be gone from the screen.
    QCOMPARE(m_log->shown(id).at(0), stored);
    QCOMPARE(w().txt_Mitarbeiter->text(), stored);
    QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), id);
    QVERIFY(!w().Edit_Modus);
    QCOMPARE(w().windowTitle(), w().Titel);
    QCOMPARE(w().cmd_Edit->text(), QStringLiteral("Datensatz Editieren"));
    QCOMPARE(w().cmd_Edit->backColor(), std::optional<unsigned>(0xC0C0C0));
    QCOMPARE(m_driver->usable(), QStringList(std::begin(browsingControls), std::end(browsingControls)));
}

void tst_modes::leavingEditWithNothingChangedWritesNothing_data() {
    // Borrows the OK and Cancel rows; the "stored" column is left unread, as nothing is typed
    // here.
    leaveEdit_data();
}

void tst_modes::leavingEditWithNothingChangedWritesNothing() {
    QFETCH(int, answer);
    open();
    m_driver->click(w().cmd_Edit);
    m_boxes->expect(answer);
    m_driver->click(w().cmd_Edit);
    // Looks at the history table rather than the record, since a needless save would leave the
    // record's own values looking the same.
    QCOMPARE(m_log->count(QStringLiteral("kfz_Nutzung_Historie")), 0);
}

void tst_modes::newRecordMode() {
    open();
    m_driver->click(w().cmd_neu);
    QVERIFY(w().Neu_Modus);
    QCOMPARE(w().windowTitle(), QStringLiteral("Verwaltung der Kfz-Nutzung Neu - Modus"));
    QCOMPARE(w().cmd_neu->text(), QStringLiteral("Neuanlage beenden"));
    QCOMPARE(w().cmd_neu->backColor(), std::optional<unsigned>(255));
    // QStringList(5) is a list of five empty strings, one per field, and not an empty list.
    QCOMPARE(m_driver->fieldTexts(), QStringList(5));
    QCOMPARE(m_driver->usable(), fieldNames + QStringList({"cmd_neu", "DBC_kfz"}));
    QTRY_VERIFY(w().txt_Mitarbeiter->hasFocus());
}

void tst_modes::leaveNew_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("fillIn");
    QTest::newRow("OK stores the record") << int(ui::vbOK) << true;
    // OK without input still stores a record: the count goes from 3 to 4 and all five values of
    // the new row are empty.
    QTest::newRow("OK with nothing filled in") << int(ui::vbOK) << false;
    QTest::newRow("Cancel drops the record") << int(ui::vbCancel) << true;
}

void tst_modes::leaveNew() {
    QFETCH(int, answer);
    QFETCH(bool, fillIn);
    open();
    m_driver->click(w().data_Kfz_Nutzung.bar()->nextButton());
    // The second record, remembered because Cancel has to bring the window back to where it was
    // before the new record, not to the start of the log.
    const qint64 before = *w().data_Kfz_Nutzung.Recordset().currentId();
    m_driver->click(w().cmd_neu);
    if (fillIn) {
        m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Neu, Nina"));
        // Typed in a loose form on purpose: "1.4.2024 7:30" must come back as "01.04.2024 07:30",
        // and "1.234,5" as "1234,5", with the point read as grouping and the comma as decimal
        // separator.
        m_driver->type(w().txt_Nutzung_Datum_Beginn, QStringLiteral("1.4.2024 7:30"));
        m_driver->type(w().txt_Kilometer, QStringLiteral("1.234,5"));
    }
    m_boxes->expect(answer);
    m_driver->click(w().cmd_neu);

    QCOMPARE(m_boxes->last().prompt, QStringLiteral("Wollen Sie den neuen Datensatz übernehmen?"));
    QCOMPARE(m_boxes->last().title, QStringLiteral("Beendung des Neu-Modus"));
    QCOMPARE(m_boxes->last().buttons, 17);
    const bool stored = answer == ui::vbOK;
    QCOMPARE(m_log->count(), stored ? 4 : 3);
    if (stored) {
        // Takes the last id as the new one, which holds as long as ids() lists the newest record
        // at the end.
        const qint64 added = m_log->ids().last();
        const QStringList expected =
            fillIn ? QStringList{"Neu, Nina", "01.04.2024 07:30", "", "1234,5", ""} : QStringList(5);
        QCOMPARE(m_log->shown(added), expected);
        QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), added);
        // The window must show the normalised values after saving, not the texts as they were
        // typed.
        QCOMPARE(m_driver->fieldTexts(), expected);
    } else {
        QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), before);
        QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Schmidt, Eva"));
    }
    QVERIFY(!w().Neu_Modus);
    QCOMPARE(w().windowTitle(), w().Titel);
    QCOMPARE(w().cmd_neu->text(), QStringLiteral("Datensatz anlegen"));
    QCOMPARE(w().cmd_neu->backColor(), std::optional<unsigned>(0xC0C0C0));
    QCOMPARE(m_driver->usable(), QStringList(std::begin(browsingControls), std::end(browsingControls)));
}

// Unlike editing and deleting, adding has to work without any record, and the added one becomes
// current.
void tst_modes::newRecordOnEmptyLog() {
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    open();
    m_driver->click(w().cmd_neu);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Erste"));
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_neu);
    QCOMPARE(m_log->count(), 1);
    QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Erste"));
}

void tst_modes::pickerFillsEmptyRegistrationOnly() {
    open();
    // New record: the registration field starts empty, so one pick fills it.
    m_driver->click(w().cmd_neu);
    // Vehicle 1 is "M-AB 9" and vehicle 0 is "B-KF 123". A pick that is taken over also clears the
    // picker's text.
    m_driver->chooseVehicle(1);
    QCOMPARE(w().txt_Kfz->text(), QStringLiteral("M-AB 9"));
    QCOMPARE(w().DBC_kfz->currentText(), QString());
    // A second pick leaves the now filled field alone, and the picker shows what was picked.
    m_driver->chooseVehicle(0);
    QCOMPARE(w().txt_Kfz->text(), QStringLiteral("M-AB 9"));
    QCOMPARE(w().DBC_kfz->currentText(), QStringLiteral("B-KF 123"));
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_neu);
    // The picker keeps showing it in a later mode.
    m_driver->click(w().cmd_Edit);
    // Cancel returned to the first record, whose own registration is "B-KF 123" as well. Picking
    // vehicle 1 next therefore proves that the filled field is left alone.
    QCOMPARE(w().DBC_kfz->currentText(), QStringLiteral("B-KF 123"));
    m_driver->chooseVehicle(1);
    QCOMPARE(w().txt_Kfz->text(), QStringLiteral("B-KF 123"));
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_Edit);
}

void tst_modes::pickerIgnoresButtonAndEditPart() {
    open();
    m_driver->click(w().cmd_neu);
    // Selects "M-AB 9" without a click on the list. The handler is then called directly, so that
    // the area passed in is the only thing that differs between the three calls.
    w().DBC_kfz->setCurrentIndex(1);
    w().DBC_kfz_Click(ui::DataCombo::ButtonArea);
    w().DBC_kfz_Click(ui::DataCombo::EditArea);
    // Still empty: neither the changed selection nor a click on the button or edit part may fill
    // the field.
    QCOMPARE(w().txt_Kfz->text(), QString());
    w().DBC_kfz_Click(ui::DataCombo::ListArea);
    QCOMPARE(w().txt_Kfz->text(), QStringLiteral("M-AB 9"));
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_neu);
}

void tst_modes::pickedRegistrationCountsAsChange() {
    // Added before open() so that the window reads it with the rest. It needs an empty
    // registration, because a pick doesn't overwrite a filled one.
    const qint64 id = m_log->addUse(QStringLiteral("Ohne Kfz"), {}, {}, {}, {});
    open();
    m_driver->click(w().data_Kfz_Nutzung.bar()->lastButton());
    QCOMPARE(w().txt_Kfz->text(), QString());
    m_driver->click(w().cmd_Edit);
    m_driver->chooseVehicle(0);
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_Edit);
    // The picker writes the field from code and not by keystrokes; the save must notice that as a
    // change all the same.
    QCOMPARE(m_log->shown(id).at(4), QStringLiteral("B-KF 123"));
}

void tst_modes::deleteRecord_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("OK deletes") << int(ui::vbOK);
    QTest::newRow("Cancel keeps") << int(ui::vbCancel);
}

void tst_modes::deleteRecord() {
    QFETCH(int, answer);
    const QList<qint64> ids = m_log->ids();
    open();
    QString captionWhileAsked;
    QStringList usableWhileAsked;
    std::optional<unsigned> colourWhileAsked;
    // The delete mode lasts only as long as the box is up, so its look has to be captured from
    // inside the box. The lambda holds references to locals, which must live until the click is
    // done.
    m_boxes->onShow([&](const ui::MessageRequest&) {
        captionWhileAsked = w().windowTitle();
        usableWhileAsked = m_driver->usable();
        colourWhileAsked = w().cmd_loeschen->backColor();
    });
    m_boxes->expect(answer);
    m_driver->click(w().cmd_loeschen);

    QCOMPARE(captionWhileAsked, QStringLiteral("Verwaltung der Kfz-NutzungDatensatz loeschen"));
    // While the question is open, the delete button is the only control left usable.
    QCOMPARE(usableWhileAsked, QStringList{"cmd_loeschen"});
    QCOMPARE(colourWhileAsked, std::optional<unsigned>(255));
    QCOMPARE(m_boxes->last().prompt, QStringLiteral("Wollen Sie den Datensatz wirklich loschen?"));
    QCOMPARE(m_boxes->last().title, QStringLiteral("Löschen des aktuellen Datensatzes"));
    QCOMPARE(m_boxes->last().buttons, 17);
    if (answer == ui::vbOK) {
        QCOMPARE(m_log->ids(), (QList<qint64>{ids[1], ids[2]}));
        // After deleting the first of three records the window stands on the last one, ids[2], and
        // not on the following ids[1].
        QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), ids[2]);
        QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Weiß, Jürgen"));
    } else {
        QCOMPARE(m_log->ids(), ids);
        QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), ids[0]);
    }
    QCOMPARE(w().windowTitle(), w().Titel);
    QCOMPARE(w().cmd_loeschen->text(), QStringLiteral("Datensatz löschen"));
    QCOMPARE(w().cmd_loeschen->backColor(), std::optional<unsigned>(0xC0C0C0));
    QCOMPARE(m_driver->usable(), QStringList(std::begin(browsingControls), std::end(browsingControls)));
}

void tst_modes::deletingLastRemainingRecord() {
    // Leaves just the first seeded record, so that one delete empties the log.
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE Mitarbeiter <> 'Müller, Hans'")));
    open();
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_loeschen);
    QCOMPARE(m_log->count(), 0);
    QCOMPARE(m_driver->fieldTexts(), QStringList(5));
    // With no record left the recordset reports BOF, the fields are blank, and a second delete
    // click gets the same refusal as on a log that was empty from the start.
    QVERIFY(w().data_Kfz_Nutzung.Recordset().BOF());
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_loeschen);
    QCOMPARE(m_boxes->last().prompt, noRecord);
}

void tst_modes::refusedOrStoredExactly_data() {
    // Index into the five fields, in the order of fieldNames.
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::addColumn<QString>("named");  // what the refusal names
    QTest::newRow("km abc") << 3 << "abc"
                            << ""
                            << "„abc“ ist im Feld „Kilometer“ keine gültige Zahl";
    // Two commas can't be one decimal number. Here only the field name is expected in the refusal,
    // as "named" is matched as a part of the prompt.
    QTest::newRow("km 12,3,4") << 3 << "12,3,4"
                               << ""
                               << "Kilometer";
    // Well formed but not in the calendar, so checking the pattern of digits alone would let it
    // through.
    QTest::newRow("31 February") << 1 << "31.02.2024"
                                 << ""
                                 << "„31.02.2024“ ist im Feld „Nutzung vom“";
    QTest::newRow("time 24:61") << 2 << "24:61"
                                << ""
                                << "Nutzung bis";
    QTest::newRow("grouped km") << 3 << "1.234,5"
                                << "1234,5"
                                << "";
    // A year of two digits is completed: 24 becomes 2024.
    QTest::newRow("two-digit year") << 1 << "05.03.24 08:15"
                                    << "05.03.2024 08:15"
                                    << "";
    QTest::newRow("10,000-character name")
        << 0 << QString(10000, QLatin1Char('n')) << QString(10000, QLatin1Char('n')) << "";
    // Would break the statement, or drop the table, if the text were pasted into the SQL; it must
    // be stored character for character.
    QTest::newRow("quotes and SQL") << 0 << "O'Hara \"Jo\" '); DROP TABLE kfz_Nutzung;--"
                                    << "O'Hara \"Jo\" '); DROP TABLE kfz_Nutzung;--"
                                    << "";
    // The emoji lies outside the Basic Multilingual Plane and takes two UTF-16 units in a QString,
    // so it shows whether an engine keeps such characters intact.
    QTest::newRow("umlauts and emoji") << 4 << "Ö-ÄÜ 42 🚐"
                                       << "Ö-ÄÜ 42 🚐"
                                       << "";
}

void tst_modes::refusedOrStoredExactly() {
    QFETCH(int, field);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, named);
    open();
    const qint64 id = *w().data_Kfz_Nutzung.Recordset().currentId();
    const QStringList before = m_log->shown(id);
    ui::TextField* target = QList<ui::TextField*>{w().txt_Mitarbeiter, w().txt_Nutzung_Datum_Beginn,
                                                  w().txt_Nutzung_Datum_Ende, w().txt_Kilometer, w().txt_Kfz}[field];
    m_driver->click(w().cmd_Edit);
    if (text.size() > 100)
        target->setText(text); // typing ten thousand keys adds nothing but time
    else
        m_driver->type(target, text);
    // Changes a second, valid field, choosing one that isn't the target. After a refusal this one
    // must not have been stored either, and its text must still be on screen.
    m_driver->type(w().txt_Mitarbeiter == target ? w().txt_Kfz : w().txt_Mitarbeiter, QStringLiteral("Zweites Feld"));
    const QStringList typed = m_driver->fieldTexts();
    // The first OK answers the question whether to keep the changes. Only if the value is refused
    // does a second box follow, which needs its own answer.
    m_boxes->expect(ui::vbOK);
    if (stored.isEmpty())
        m_boxes->expect(ui::vbOK); // the refusal
    m_driver->click(w().cmd_Edit);
    QCOMPARE(m_log->count(), 3);

    if (stored.isEmpty()) {
        const ui::MessageRequest refusal = m_boxes->last();
        QVERIFY2(refusal.prompt.contains(named), qPrintable(refusal.prompt));
        QCOMPARE(refusal.title, QStringLiteral("Datensatz nicht gespeichert"));
        QCOMPARE(refusal.buttons, 16);
        // All or nothing: the valid "Zweites Feld" must not reach the row when the other value is
        // refused.
        QCOMPARE(m_log->shown(id), before);
        QVERIFY(w().Edit_Modus);
        QCOMPARE(w().windowTitle(), QStringLiteral("Verwaltung der Kfz-Nutzung Edit - Modus"));
        QCOMPARE(m_driver->fieldTexts(), typed);
        QCOMPARE(m_driver->usable(), fieldNames + QStringList({"cmd_Edit", "DBC_kfz"}));
        // Cancel leaves with the record as it was.
        m_boxes->expect(ui::vbCancel);
        m_driver->click(w().cmd_Edit);
        QVERIFY(!w().Edit_Modus);
        QCOMPARE(m_log->shown(id), before);
        // Cancel drops the typed texts and puts the stored values back, in the same format that
        // shown() returns.
        QCOMPARE(m_driver->fieldTexts(), before);
    } else {
        QCOMPARE(m_log->shown(id).at(field), stored);
        QCOMPARE(m_driver->fieldTexts().at(field), stored);
        QVERIFY(!w().Edit_Modus);
    }
}

void tst_modes::refusedNewRecordKeepsTexts() {
    open();
    m_driver->click(w().cmd_neu);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Neu"));
    m_driver->type(w().txt_Kilometer, QStringLiteral("viel"));
    m_boxes->expect(ui::vbOK);
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_neu);
    QVERIFY2(m_boxes->last().prompt.contains(QStringLiteral("„viel“")), qPrintable(m_boxes->last().prompt));
    QVERIFY(w().Neu_Modus);
    QCOMPARE(m_driver->fieldTexts(), (QStringList{"Neu", "", "", "viel", ""}));
    QCOMPARE(m_log->count(), 3);
    // The refusal puts the cursor into the field it complained about, although txt_Mitarbeiter was
    // filled in as well.
    QTRY_VERIFY(w().txt_Kilometer->hasFocus());

    // The mode is still active, so correcting the one field is enough: a single OK now stores the
    // record along with the "Neu" typed earlier.
    m_driver->type(w().txt_Kilometer, QStringLiteral("12"));
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_neu);
    QCOMPARE(m_log->count(), 4);
    QCOMPARE(m_log->shown(m_log->ids().last()), (QStringList{"Neu", "", "", "12", ""}));
}

void tst_modes::changeBySomeoneElseIsRefused() {
    open();
    const qint64 id = *w().data_Kfz_Nutzung.Recordset().currentId();
    m_driver->click(w().cmd_Edit);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Von hier"));
    // Changes the row behind the window's back, after editing began and before the save, so the
    // save meets a value other than the one the window had read.
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET Mitarbeiter = 'Von dort' WHERE id = ?"), {id}));
    m_boxes->expect(ui::vbOK);
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_Edit);
    QVERIFY2(m_boxes->last().prompt.contains(QStringLiteral("anderen Benutzer geändert")),
             qPrintable(m_boxes->last().prompt));
    QVERIFY(w().Edit_Modus);
    // Nobody's work is lost: the typed text stays in the field while the row keeps the other
    // user's value.
    QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Von hier"));
    QCOMPARE(m_log->shown(id).at(0), QStringLiteral("Von dort"));
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_Edit);
    // Cancel shows the row as it is now in the database, not the copy read when editing began.
    QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Von dort"));
}

void tst_modes::deletingWhatSomeoneElseDeletedRereadsTheLog() {
    const QList<qint64> ids = m_log->ids();
    open();
    // The window has already read this record and still shows it, so the delete click goes for a
    // row that no longer exists.
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung WHERE id = ?"), {ids[0]}));
    // One OK confirms the deletion, the other acknowledges the message that the record is already
    // gone.
    m_boxes->expect(ui::vbOK);
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_loeschen);
    QVERIFY2(m_boxes->last().prompt.contains(QStringLiteral("gelöscht")), qPrintable(m_boxes->last().prompt));
    // Lands on the last remaining record, as after a deletion that succeeded, and the count of 2
    // shows that no further row was removed.
    QCOMPARE(*w().data_Kfz_Nutzung.Recordset().currentId(), ids[2]);
    QCOMPARE(m_log->count(), 2);
    QCOMPARE(m_driver->usable(), QStringList(std::begin(browsingControls), std::end(browsingControls)));
}

void tst_modes::closeRequestInAModeIsIgnored() {
    open();
    m_driver->click(w().cmd_Edit);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Ungespeichert"));
    // QWidget::close() returns false when the close event was ignored. The text and the open
    // recordset must survive the attempt, so that work can go on.
    QVERIFY(!w().close());
    QVERIFY(w().isVisible());
    QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Ungespeichert"));
    QVERIFY(w().data_Kfz_Nutzung.Recordset().isOpen());
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_Edit);
    // Once the mode has been left, the same request goes through.
    QVERIFY(w().close());
}

// The test class is declared in a .cpp, so its moc output has to be included here for Q_OBJECT to
// link.
KFZ_GUI_TEST_MAIN(tst_modes)
#include "tst_modes.moc"

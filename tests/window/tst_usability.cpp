/*
 * Drives the program's whole window against a log seeded with three records, mostly by keys and
 * clicks. Before each test init builds the log, the scripted message boxes and the window, and
 * afterwards cleanup takes them down in reverse order and fails the test if a box came
 * unexpectedly or an expected one never came. Moves between records are judged by comparing the
 * texts in the fields with those the log gives for a record.
 */
#include "WindowDriver.h"

#include "support/LogFixture.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"
#include "ui/Twips.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QToolButton>

namespace {

// A key together with its modifiers, since Home and End move between records only with Ctrl.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// The keys that move between records, which must all do nothing while a record is being edited or
// entered.
const QList<Key> navigationKeys{{Qt::Key_PageDown, Qt::NoModifier},
                                {Qt::Key_PageUp, Qt::NoModifier},
                                {Qt::Key_Home, Qt::ControlModifier},
                                {Qt::Key_End, Qt::ControlModifier}};

} // namespace

// Lets Qt::Key be the type of a test data column, which has to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(Qt::Key)

// The window for a keyboard and a screen reader: the navigation keys, the controls' names, the window's
// smallest size, texts too long for their field, and the picker's list.
class tst_usability : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void keysMoveLikeTheBar_data();
    void keysMoveLikeTheBar();
    void keysDoNothingInAMode_data();
    void keysDoNothingInAMode();
    void barButtonsNameTheirKeys();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void controlsHaveNames();
    void windowIsNeverSmallerThanItsLayout();
    void longTextIsShownAsToolTip();
    void pickerListUsesTheFieldsFont();

private:
    // Valid only between init and cleanup, because it dereferences the driver.
    frm_Kfz_Nutzung& w() { return *m_driver->window; }
    QWidget* focusTarget(const QString& name);
    // The texts the fields should show for a record, counted from 0 in the order of the log's ids.
    // The index must exist, so 0 to 2 with the seeded log.
    QStringList shownRecord(int index) { return m_log->shown(m_log->ids().at(index)); }

    // The window works on the log's location, so the log has to outlive the driver.
    std::unique_ptr<LogFixture> m_log;
    std::unique_ptr<ScriptedBoxes> m_boxes;
    std::unique_ptr<WindowDriver> m_driver;
};

// The log is seeded before the window opens, so the window finds the three records at its start.
void tst_usability::init() {
    m_log = std::make_unique<LogFixture>();
    m_log->seed();
    m_boxes = std::make_unique<ScriptedBoxes>();
    m_driver = std::make_unique<WindowDriver>(m_log->location());
    // A widget has keyboard focus only in an active window, so the focus checks in the tests would
    // fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_driver->window.get()));
}

// Everything is released before anything is checked: a failed check returns at once, and a window left
// open would hold the rest of the run.
void tst_usability::cleanup() {
    m_driver.reset();
    // The results are copied out before the boxes are released. If there are no boxes, that counts
    // as nothing unexpected and nothing left over.
    const QList<ui::MessageRequest> unexpected = m_boxes ? m_boxes->unexpected() : QList<ui::MessageRequest>();
    const bool allConsumed = !m_boxes || m_boxes->allConsumed();
    m_boxes.reset();
    m_log.reset();
    // Printed before the check, because the failed check alone would not say which box came.
    for (const ui::MessageRequest& box : unexpected)
        qWarning("unexpected box: %s", qPrintable(box.prompt));
    QVERIFY(unexpected.isEmpty());
    QVERIFY(allConsumed);
}

// Test rows name their control as text, because the data functions run before init, when there is
// no window to take a pointer from. Any name other than the two fields gives cmd_Edit.
QWidget* tst_usability::focusTarget(const QString& name) {
    if (name == QLatin1String("txt_Mitarbeiter"))
        return w().txt_Mitarbeiter;
    if (name == QLatin1String("txt_Kilometer"))
        return w().txt_Kilometer;
    return w().cmd_Edit;
}

// The shown column is the index of the record after the key: Page Down leads from 0 to 1, but from
// 2 it stays at 2, without wrapping round to the first.
void tst_usability::keysMoveLikeTheBar_data() {
    QTest::addColumn<int>("start"); // 0 the first record, 2 the last of three
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<bool>("control");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("shown");
    QTest::newRow("Bild ab from the first") << 0 << Qt::Key_PageDown << false << "txt_Mitarbeiter" << 1;
    QTest::newRow("Bild ab stops at the last") << 2 << Qt::Key_PageDown << false << "cmd_Edit" << 2;
    QTest::newRow("Bild auf from the last") << 2 << Qt::Key_PageUp << false << "txt_Kilometer" << 1;
    QTest::newRow("Bild auf stops at the first") << 0 << Qt::Key_PageUp << false << "txt_Mitarbeiter" << 0;
    // Home and End also have a meaning inside a text field, so these rows put the focus in one and
    // expect the record to move all the same.
    QTest::newRow("Strg+Ende from the first, in a field") << 0 << Qt::Key_End << true << "txt_Mitarbeiter" << 2;
    QTest::newRow("Strg+Ende at the last") << 2 << Qt::Key_End << true << "cmd_Edit" << 2;
    QTest::newRow("Strg+Pos1 from the last, in a field") << 2 << Qt::Key_Home << true << "txt_Kilometer" << 0;
    QTest::newRow("Strg+Pos1 at the first") << 0 << Qt::Key_Home << true << "cmd_Edit" << 0;
}

void tst_usability::keysMoveLikeTheBar() {
    QFETCH(int, start);
    QFETCH(Qt::Key, key);
    QFETCH(bool, control);
    QFETCH(QString, focus);
    QFETCH(int, shown);
    // The window opens on the first record, so only the other start needs a click. The comparison
    // below confirms the start, or a key that does nothing could pass for one that stops at the
    // end.
    if (start == 2)
        m_driver->click(w().data_Kfz_Nutzung.bar()->lastButton());
    QCOMPARE(m_driver->fieldTexts(), shownRecord(start));
    QWidget* target = focusTarget(focus);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    QTest::keyClick(target, key, control ? Qt::ControlModifier : Qt::NoModifier);
    QCOMPARE(m_driver->fieldTexts(), shownRecord(shown));
    // Moving on must leave the focus where it was, so that the next key press goes to the same
    // control.
    QVERIFY(target->hasFocus());
}

void tst_usability::keysDoNothingInAMode_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("edit") << "cmd_Edit";
    QTest::newRow("new record") << "cmd_neu";
}

void tst_usability::keysDoNothingInAMode() {
    QFETCH(QString, mode);
    // Starts from the middle one of the three records, where each of the four keys would have
    // somewhere to go if it were not held back.
    m_driver->click(w().data_Kfz_Nutzung.bar()->nextButton());
    ui::CommandButton* button = mode == QLatin1String("cmd_Edit") ? w().cmd_Edit : w().cmd_neu;
    m_driver->click(button);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Neu, Nina"));
    m_driver->type(w().txt_Kilometer, QStringLiteral("12"));
    // Taken after typing, this is the state that must survive each key; a move to another record
    // would replace the typed texts.
    const QStringList typed = m_driver->fieldTexts();
    for (QWidget* target : QList<QWidget*>{w().txt_Mitarbeiter, w().txt_Kilometer, button}) {
        target->setFocus();
        for (const Key& key : navigationKeys) {
            QTest::keyClick(target, key.key, key.modifiers);
            QCOMPARE(m_driver->fieldTexts(), typed);
        }
    }
    QVERIFY(w().Edit_Modus || w().Neu_Modus);

    // The answer must be queued before the click, because the box comes up while the click is
    // being handled. Cancel then drops the typed name and leaves the log at three records.
    m_boxes->expect(ui::vbCancel);
    m_driver->click(button);
    QVERIFY(!m_driver->fieldTexts().contains(QStringLiteral("Neu, Nina")));
    QCOMPARE(m_log->count(), 3);
}

void tst_usability::barButtonsNameTheirKeys() {
    const ui::NavigationBar* bar = w().data_Kfz_Nutzung.bar();
    QCOMPARE(bar->firstButton()->toolTip(), QStringLiteral("Erster Datensatz (Strg+Pos1)"));
    QCOMPARE(bar->previousButton()->toolTip(), QStringLiteral("Vorheriger Datensatz (Bild auf)"));
    QCOMPARE(bar->nextButton()->toolTip(), QStringLiteral("Nächster Datensatz (Bild ab)"));
    QCOMPARE(bar->lastButton()->toolTip(), QStringLiteral("Letzter Datensatz (Strg+Ende)"));
    QCOMPARE(bar->accessibleName(), QStringLiteral("Datensatznavigation"));
    QCOMPARE(bar->caption(), QStringLiteral("Tabelle kfz_Nutzung"));
}

void tst_usability::enterPressesTheFocusedButton_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The modifiers are wrapped because Qt::NoModifier alone is a plain enum value, while the
    // column holds the flags type, and test data must match its column exactly. The keypad's key
    // has a code of its own and brings its own modifier, so it needs its own row.
    QTest::newRow("Enter") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("the keypad's Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

// The first press enters the new-record mode and moves the focus to the first field, where the
// same key must neither end the mode nor raise a box. Only the press back on the button asks, and
// Cancel ends the mode with nothing stored.
void tst_usability::enterPressesTheFocusedButton() {
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    w().cmd_neu->setFocus();
    QTRY_VERIFY(w().cmd_neu->hasFocus());
    QTest::keyClick(w().cmd_neu, key, modifiers);
    QVERIFY(w().Neu_Modus);
    QTRY_VERIFY(w().txt_Mitarbeiter->hasFocus());
    QTest::keyClick(w().txt_Mitarbeiter, key, modifiers); // a field is no button
    QVERIFY(w().Neu_Modus);
    QVERIFY(m_boxes->shown().isEmpty());

    m_boxes->expect(ui::vbCancel);
    w().cmd_neu->setFocus();
    QTRY_VERIFY(w().cmd_neu->hasFocus());
    QTest::keyClick(w().cmd_neu, key, modifiers);
    QVERIFY(!w().Neu_Modus);
    QCOMPARE(m_boxes->shown().size(), 1);
    QCOMPARE(m_log->count(), 3);
}

void tst_usability::controlsHaveNames() {
    const QList<std::pair<QLabel*, ui::TextField*>> pairs{{w().lbl_Mitarbeiter, w().txt_Mitarbeiter},
                                                          {w().lbl_Nutzung_Datum_Beginn, w().txt_Nutzung_Datum_Beginn},
                                                          {w().lbl_Nutzung_Datum_Ende, w().txt_Nutzung_Datum_Ende},
                                                          {w().lbl_Kilometer, w().txt_Kilometer},
                                                          {w().lbl_Kfz, w().txt_Kfz}};
    // Matched to the pairs above by position, so a new pair needs its name at the same place.
    const QStringList names{"Mitarbeiter", "Nutzung vom", "Nutzung bis", "Kilometer", "Kfz - Kennzeichen"};
    for (int i = 0; i < pairs.size(); ++i) {
        // The buddy ties a label to its field.
        QCOMPARE(pairs[i].first->buddy(), pairs[i].second);
        QCOMPARE(pairs[i].second->accessibleName(), names[i]);
    }
    QCOMPARE(w().DBC_kfz->accessibleName(), QStringLiteral("Kfz - Kennzeichen aus der Fahrzeugliste"));
}

void tst_usability::windowIsNeverSmallerThanItsLayout() {
    const QSize normal(ui::fromTwips(8385), ui::fromTwips(4965));
    QCOMPARE(w().minimumSize(), normal);
    // Qt holds a resize to the minimum size, so asking for less must end at exactly the normal
    // size.
    w().resize(300, 200);
    QCOMPARE(w().size(), normal);
    QVERIFY(w().rect().contains(w().cmd_ende->geometry()));
    QVERIFY(w().rect().contains(w().data_Kfz_Nutzung.bar()->geometry()));
}

void tst_usability::longTextIsShownAsToolTip() {
    const QString longName = QStringLiteral("Müller-Lüdenscheidt, Hans-Friedrich Maximilian");
    // Changes the second record behind the window's back while the first is shown, so the step to
    // it has to read the new name from the log.
    QVERIFY(m_log->exec(QStringLiteral("UPDATE kfz_Nutzung SET Mitarbeiter = ? WHERE id = ?"),
                        {longName, m_log->ids().at(1)}));
    m_driver->click(w().data_Kfz_Nutzung.bar()->nextButton());
    QCOMPARE(w().txt_Mitarbeiter->text(), longName);
    QCOMPARE(w().txt_Mitarbeiter->toolTip(), longName);
    QCOMPARE(w().txt_Kilometer->toolTip(), QString());
    m_driver->click(w().data_Kfz_Nutzung.bar()->previousButton());
    // Stepping back to a short name must also clear the tooltip, or the long name of the other
    // record would linger.
    QCOMPARE(w().txt_Mitarbeiter->toolTip(), QString());
}

void tst_usability::pickerListUsesTheFieldsFont() {
    QAbstractItemView* list = w().DBC_kfz->view();
    QStyleOptionViewItem option;
    option.initFrom(list);
    const QModelIndex row = list->model()->index(0, 0);
    // QFontInfo gives the font really in use and not the one asked for, so a substituted font is
    // compared by its true size.
    QCOMPARE(QFontInfo(list->font()).pointSize(), QFontInfo(w().txt_Kfz->font()).pointSize());
    const QFontMetrics metrics(w().txt_Kfz->font());
    // The height comes from the list's delegate, measured with the metrics that initFrom copied
    // from the list.
    const int rowHeight = list->itemDelegate()->sizeHint(option, row).height();
    // A capital umlaut's dots stand at the top of the line; the row leaves room above them.
    QVERIFY2(rowHeight > metrics.lineSpacing(), qPrintable(QString::number(rowHeight)));
    QVERIFY(rowHeight > metrics.boundingRect(QStringLiteral("ÄÖÜ")).height());
}

// The test class is declared in this source file and not in a header, so the code moc generates
// for it has to be included here, after the class.
KFZ_GUI_TEST_MAIN(tst_usability)
#include "tst_usability.moc"

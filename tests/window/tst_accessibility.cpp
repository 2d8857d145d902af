/*
 * Checks names, roles, descriptions, key bindings and the position text of the navigation bar
 * against a log of three seeded records. Each test gets a fresh log and scripted message boxes
 * from init(), opens the window itself through open(), works it through the WindowDriver and
 * compares the text at the accessible interface. cleanup() tears it all down and then checks that
 * the boxes came as scripted. Opening is left to the tests because some must first empty the log
 * or lower the count bound, both of which have to be in place when the window opens.
 */
#include "WindowDriver.h"

#include "records/base/Schema.h"
#include "records/store/RowCount.h"
#include "support/EngineLog.h"
#include "support/RunServers.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QSignalSpy>

// What a screen reader learns of the window, read through Qt's accessible interfaces as the desktop's
// bridge reads them, on every engine.
class tst_accessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void windowIsAFrameOfItsShownControls();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void barButtonsBindTheirKeys();
    void positionFollowsMoves_data();
    void positionFollowsMoves();
    void positionFollowsNewAndDeletedRecords();
    void emptyLogHasNoPosition();
    void moveOverAnEndIsSignalled_data();
    void moveOverAnEndIsSignalled();
    void longLogIsAtLeastItsBound();
    void countStopsAtItsBound_data();
    void countStopsAtItsBound();
    void windowHasTheProgramsIcon();

private:
    void open();
    // Dereferences the driver, so it and the helpers built on it, bar() and control(), may be used
    // only after open().
    frm_Kfz_Nutzung& w() { return *m_driver->window; }
    ui::NavigationBar* bar() { return w().data_Kfz_Nutzung.bar(); }
    // Asks the interface anew at each call, so a test can compare the text before and after a
    // move.
    QString barDescription() { return QAccessible::queryAccessibleInterface(bar())->text(QAccessible::Description); }
    QWidget* control(const QString& name);

    EngineLog m_log;
    std::unique_ptr<ScriptedBoxes> m_boxes;
    std::unique_ptr<WindowDriver> m_driver;
};

void tst_accessibility::initTestCase_data() {
    // Rows added here are global data: QtTest runs each test function once per engine row, and a
    // data-driven one once per pair of engine row and its own row.
    LogFixture::addEngineRows();
}

// Leaves the window closed. The boxes are scripted before a window can exist, so a message shown
// while opening is caught too.
void tst_accessibility::init() {
    KFZ_FETCH_ENGINE(engine);
    m_log.start(engine, EngineLog::Seeded);
    m_boxes = std::make_unique<ScriptedBoxes>();
}

// Waits for the window to be active because the tests set focus and send keys. Call it once per
// test, after any change to the log or the count bound.
void tst_accessibility::open() {
    m_driver = std::make_unique<WindowDriver>(m_log->location());
    QVERIFY(QTest::qWaitForWindowActive(m_driver->window.get()));
}

// Everything is released before anything is checked, so a failed check leaves no window open.
void tst_accessibility::cleanup() {
    // The window goes first, while the boxes can still answer and the log it is connected to still
    // exists.
    m_driver.reset();
    // The bound is a static setting that outlives the window, so the low value of
    // longLogIsAtLeastItsBound() would reach later tests if that one failed halfway. 100,000 is
    // the value that test puts back as well.
    DataControl::setCountBoundForTests(100'000);
    // Both results are read before the boxes are released. Without boxes, as when init() returned
    // early, both count as fulfilled, so no second failure hides the first.
    const bool noneUnexpected = !m_boxes || m_boxes->unexpected().isEmpty();
    const bool allConsumed = !m_boxes || m_boxes->allConsumed();
    m_boxes.reset();
    m_log.end();
    QVERIFY(noneUnexpected);
    QVERIFY(allConsumed);
}

// Turns the name in a data row into the widget of the window now open. The table is built at each
// call because each test has a window of its own; an unknown name gives nullptr, which the
// caller's check of the interface then reports.
QWidget* tst_accessibility::control(const QString& name) {
    const QList<std::pair<const char*, QWidget*>> controls{
        {"lbl_Mitarbeiter", w().lbl_Mitarbeiter},
        {"lbl_Nutzung_Datum_Beginn", w().lbl_Nutzung_Datum_Beginn},
        {"lbl_Nutzung_Datum_Ende", w().lbl_Nutzung_Datum_Ende},
        {"lbl_Kilometer", w().lbl_Kilometer},
        {"lbl_Kfz", w().lbl_Kfz},
        {"txt_Mitarbeiter", w().txt_Mitarbeiter},
        {"txt_Nutzung_Datum_Beginn", w().txt_Nutzung_Datum_Beginn},
        {"txt_Nutzung_Datum_Ende", w().txt_Nutzung_Datum_Ende},
        {"txt_Kilometer", w().txt_Kilometer},
        {"txt_Kfz", w().txt_Kfz},
        {"cmd_Edit", w().cmd_Edit},
        {"cmd_neu", w().cmd_neu},
        {"cmd_loeschen", w().cmd_loeschen},
        {"cmd_ende", w().cmd_ende},
        {"DBC_kfz", w().DBC_kfz},
        {"data_Kfz_Nutzung", bar()},
    };
    for (const auto& [known, widget] : controls) {
        if (name == QLatin1String(known))
            return widget;
    }
    return nullptr;
}

// The vehicles' bar is never shown: it would be a nameless filler with four more "Erster Datensatz".
void tst_accessibility::windowIsAFrameOfItsShownControls() {
    open();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w());
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Verwaltung der Kfz-Nutzung"));
    QList<QObject*> children;
    // Walks the tree in both directions: child(i) and indexOfChild() must agree, and each child
    // must name the window as its parent, or a reader could enter a control and not find its way
    // back.
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* child = window->child(i);
        QVERIFY(child);
        QCOMPARE(window->indexOfChild(child), i);
        QCOMPARE(child->parent()->object(), &w());
        children << child->object();
    }
    // The two bars are checked by identity, the rest by number: a further child that should not be
    // there shows only in the count below.
    QVERIFY(children.contains(bar()));
    QVERIFY(!children.contains(w().Data_kfz.bar()));
    QCOMPARE(children.size(), 16); // five labels, five fields, four buttons, the picker, the bar
}

void tst_accessibility::everyControlIsNamed_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    const QString none;
    // The input hint that both date fields give as their description.
    const QString date = QStringLiteral("TT.MM.JJJJ hh:mm");
    QTest::newRow("employee's label") << "lbl_Mitarbeiter" << QAccessible::StaticText << "Mitarbeiter" << none;
    QTest::newRow("start's label") << "lbl_Nutzung_Datum_Beginn" << QAccessible::StaticText << "Nutzung vom" << none;
    QTest::newRow("end's label") << "lbl_Nutzung_Datum_Ende" << QAccessible::StaticText << "Nutzung bis" << none;
    QTest::newRow("kilometres' label") << "lbl_Kilometer" << QAccessible::StaticText << "Kilometer" << none;
    QTest::newRow("registration's label") << "lbl_Kfz" << QAccessible::StaticText << "Kfz - Kennzeichen" << none;
    QTest::newRow("employee") << "txt_Mitarbeiter" << QAccessible::EditableText << "Mitarbeiter" << none;
    QTest::newRow("start") << "txt_Nutzung_Datum_Beginn" << QAccessible::EditableText << "Nutzung vom" << date;
    QTest::newRow("end") << "txt_Nutzung_Datum_Ende" << QAccessible::EditableText << "Nutzung bis" << date;
    QTest::newRow("kilometres") << "txt_Kilometer" << QAccessible::EditableText << "Kilometer"
                                << "Kilometer, z. B. 1234,5";
    QTest::newRow("registration") << "txt_Kfz" << QAccessible::EditableText << "Kfz - Kennzeichen" << none;
    QTest::newRow("edit") << "cmd_Edit" << QAccessible::Button << "Datensatz bearbeiten" << none;
    QTest::newRow("new") << "cmd_neu" << QAccessible::Button << "Datensatz neu anlegen" << none;
    QTest::newRow("delete") << "cmd_loeschen" << QAccessible::Button << "Datensatz löschen" << none;
    QTest::newRow("end button") << "cmd_ende" << QAccessible::Button << "Ende" << none;
    QTest::newRow("picker") << "DBC_kfz" << QAccessible::ComboBox << "Kfz - Kennzeichen aus der Fahrzeugliste" << none;
    // The one description here that depends on data: the window opens on the first of the three
    // seeded records.
    QTest::newRow("bar") << "data_Kfz_Nutzung" << QAccessible::ToolBar << "Datensatznavigation"
                         << "Datensatz 1 von 3";
}

void tst_accessibility::everyControlIsNamed() {
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, description);
    open();
    // The this-> is needed, since the fetched QString control hides the method of the same name.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(this->control(control));
    QVERIFY(shown);
    QCOMPARE(shown->role(), role);
    QCOMPARE(shown->text(QAccessible::Name), name);
    QCOMPARE(shown->text(QAccessible::Description), description);
}

// Checks each button from both sides, as a child of the bar and by its own press action, then
// presses one through the interface alone.
void tst_accessibility::barButtonsBindTheirKeys() {
    open();
    const QList<std::tuple<ui::NavigationButton*, QString, QString>> buttons{
        {bar()->firstButton(), QStringLiteral("Erster Datensatz"), QStringLiteral("Strg+Pos1")},
        {bar()->previousButton(), QStringLiteral("Vorheriger Datensatz"), QStringLiteral("Bild auf")},
        {bar()->nextButton(), QStringLiteral("Nächster Datensatz"), QStringLiteral("Bild ab")},
        {bar()->lastButton(), QStringLiteral("Letzter Datensatz"), QStringLiteral("Strg+Ende")},
    };
    QAccessibleInterface* barInterface = QAccessible::queryAccessibleInterface(bar());
    for (const auto& [button, name, key] : buttons) {
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(shown->role(), QAccessible::Button);
        QCOMPARE(shown->text(QAccessible::Name), name);
        QCOMPARE(shown->parent()->object(), bar());
        // indexOfChild() gives -1 for an interface that is not a child.
        QVERIFY(barInterface->indexOfChild(shown) >= 0);
        QAccessibleActionInterface* actions = shown->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Compares the whole list, so a second binding or a missing one fails as well. The key
        // names are the German ones: Strg+Pos1 is Ctrl+Home, Bild ab is Page Down.
        QCOMPARE(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()), QStringList{key});
    }
    // Pressed through the interface, a button moves as a click does.
    QAccessible::queryAccessibleInterface(bar()->lastButton())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    // The fields are compared with the last record as the log holds it, so the move is proven
    // apart from the bar's own text.
    QCOMPARE(m_driver->fieldTexts(), m_log->shown(m_log->ids().last()));
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 3 von 3"));
}

void tst_accessibility::positionFollowsMoves_data() {
    QTest::addColumn<QString>("moves"); // f first, p previous, n next, l last; N Bild ab, P Bild auf
    QTest::addColumn<QString>("position");
    // With no moves the loop does not run, and the text is the one given on opening.
    QTest::newRow("opened") << ""
                            << "Datensatz 1 von 3";
    QTest::newRow("next") << "n"
                          << "Datensatz 2 von 3";
    QTest::newRow("last") << "l"
                          << "Datensatz 3 von 3";
    QTest::newRow("last, previous") << "lp"
                                    << "Datensatz 2 von 3";
    QTest::newRow("next twice, first") << "nnf"
                                       << "Datensatz 1 von 3";
    // From 1 the steps lead to 2 and 3, the next two stay at 3, and one back gives 2. Steps over
    // the end must not be counted, or this would end at 4. The exact comparison also shows that
    // the notice about the end is gone after a real move.
    QTest::newRow("past the last and back") << "nnnnp"
                                            << "Datensatz 2 von 3";
    QTest::newRow("keys") << "NNP"
                          << "Datensatz 2 von 3";
}

void tst_accessibility::positionFollowsMoves() {
    QFETCH(QString, moves);
    QFETCH(QString, position);
    open();
    for (const QChar move : moves) {
        switch (move.unicode()) {
        case 'f':
            m_driver->click(bar()->firstButton());
            break;
        case 'p':
            m_driver->click(bar()->previousButton());
            break;
        case 'n':
            m_driver->click(bar()->nextButton());
            break;
        case 'l':
            m_driver->click(bar()->lastButton());
            break;
        default:
            // Sent to the edit button and not to the bar: the page keys must move through the
            // records from there too. A capital other than N counts as P.
            QTest::keyClick(w().cmd_Edit, move == QLatin1Char('N') ? Qt::Key_PageDown : Qt::Key_PageUp);
        }
    }
    QCOMPARE(barDescription(), position);
    QCOMPARE(bar()->caption(), QStringLiteral("Tabelle kfz_Nutzung")); // the screen is unchanged
}

void tst_accessibility::positionFollowsNewAndDeletedRecords() {
    open();
    // The first click starts a new record, the second one on the same button asks and saves. The
    // answer has to be scripted before that second click, because the box opens within it.
    m_driver->click(w().cmd_neu);
    m_driver->type(w().txt_Mitarbeiter, QStringLiteral("Neu, Nina"));
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_neu);
    QCOMPARE(w().txt_Mitarbeiter->text(), QStringLiteral("Neu, Nina"));
    // Three seeded records and the new one, which the window stays on.
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 4 von 4"));

    m_driver->click(bar()->firstButton());
    m_boxes->expect(ui::vbOK);
    m_driver->click(w().cmd_loeschen);
    // Counted in the log itself, so the bar's text below is not the only witness of the deletion.
    QCOMPARE(m_log->count(), 3);
    // Deleting the first of four leaves three, and the window then stands on the last of them, not
    // on the neighbour of the deleted one.
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 3 von 3"));

    m_driver->click(w().cmd_neu); // a new record left with Cancel leaves the place as it was
    m_boxes->expect(ui::vbCancel);
    m_driver->click(w().cmd_neu);
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 3 von 3"));
}

void tst_accessibility::emptyLogHasNoPosition() {
    // Emptied before the window opens, so it never has a current record.
    QVERIFY(m_log->exec(QStringLiteral("DELETE FROM kfz_Nutzung")));
    open();
    QCOMPARE(barDescription(), QStringLiteral("Kein Datensatz"));
    const QSignalSpy signalled(bar(), &ui::NavigationBar::endSignalled);
    m_driver->click(bar()->nextButton());
    QCOMPARE(signalled.count(), 1);
    // The notice about the end is put before the position text, even where that says there is no
    // record.
    QCOMPARE(barDescription(), QStringLiteral("Kein weiterer Datensatz. Kein Datensatz"));
}

void tst_accessibility::moveOverAnEndIsSignalled_data() {
    QTest::addColumn<bool>("atLast");
    QTest::addColumn<QString>("description");
    QTest::newRow("Bild ab at the last") << true << "Kein weiterer Datensatz. Datensatz 3 von 3";
    QTest::newRow("Bild auf at the first") << false << "Kein vorheriger Datensatz. Datensatz 1 von 3";
}

void tst_accessibility::moveOverAnEndIsSignalled() {
    QFETCH(bool, atLast);
    QFETCH(QString, description);
    open();
    if (atLast)
        m_driver->click(bar()->lastButton());
    // Taken after the move to the last record, as the state that the key press must leave alone.
    const QStringList shown = m_driver->fieldTexts();
    const QSignalSpy signalled(bar(), &ui::NavigationBar::endSignalled);
    w().cmd_Edit->setFocus();
    const Qt::Key key = atLast ? Qt::Key_PageDown : Qt::Key_PageUp;
    QTest::keyClick(w().cmd_Edit, key);
    QCOMPARE(m_driver->fieldTexts(), shown);
    QCOMPARE(barDescription(), description);
    QCOMPARE(signalled.count(), 1);
    // Once more: the description stays, the signal comes again.
    QTest::keyClick(w().cmd_Edit, key);
    QCOMPARE(barDescription(), description);
    QCOMPARE(signalled.count(), 2);
    // A move that goes somewhere gives the position alone.
    QTest::keyClick(w().cmd_Edit, atLast ? Qt::Key_PageUp : Qt::Key_PageDown);
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 2 von 3"));
    QCOMPARE(signalled.count(), 2);
}

// Follows the text through its forms when the count stopped early: three records, but counting
// ends at 2.
void tst_accessibility::longLogIsAtLeastItsBound() {
    // Set before open(), which does the counting.
    DataControl::setCountBoundForTests(2);
    open();
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 1 von mindestens 2"));
    DataControl::setCountBoundForTests(100'000); // counted once: the bound is not looked at again
    m_driver->click(bar()->lastButton());
    QCOMPARE(barDescription(), QStringLiteral("Der letzte von mindestens 2 Datensätzen")); // not counted there
    // One step back from an end whose number is unknown gives a place that is unknown too, so the
    // text names no position.
    m_driver->click(bar()->previousButton());
    QCOMPARE(barDescription(), QStringLiteral("Einer von mindestens 2 Datensätzen"));
    // The first record has a known number again, and the steps from it are counted: 1, 2, 3.
    // Reaching 3 proves more than the 2 counted, so the lower bound rises to 3, yet nothing shows
    // that the log ends there.
    m_driver->click(bar()->firstButton());
    m_driver->click(bar()->nextButton());
    m_driver->click(bar()->nextButton());
    QCOMPARE(barDescription(), QStringLiteral("Datensatz 3 von mindestens 3"));
    m_driver->click(bar()->nextButton()); // stepped to the end: now it is known
    QCOMPARE(barDescription(), QStringLiteral("Kein weiterer Datensatz. Datensatz 3 von 3"));
}

void tst_accessibility::countStopsAtItsBound_data() {
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<qint64>("counted");
    QTest::addColumn<bool>("atLeast");
    QTest::newRow("below the log's length") << qint64(2) << qint64(2) << true;
    // The edge case: three records with a bound of 3 are an exact count. The result must tell a
    // log that ends at the bound from one that goes on beyond it.
    QTest::newRow("at it") << qint64(3) << qint64(3) << false;
    QTest::newRow("above it") << qint64(10) << qint64(3) << false;
}

// Tests the counting itself on a connection of its own, without a window; cleanup() then finds no
// driver to release.
void tst_accessibility::countStopsAtItsBound() {
    QFETCH(qint64, bound);
    QFETCH(qint64, counted);
    QFETCH(bool, atLeast);
    records::Database db = records::Database::open(m_log->location());
    QVERIFY(db.isOpen());
    const auto result = records::countRows(db, records::usageTable(), bound);
    // The result holds either an error or a count. QFAIL leaves the function, so the pointer to
    // the count below is not null.
    if (const auto* error = std::get_if<records::StoreError>(&result))
        QFAIL(qPrintable(error->message));
    const auto* count = std::get_if<records::RowCount>(&result);
    QCOMPARE(count->rows, counted);
    QCOMPARE(count->atLeast, atLeast);
}

void tst_accessibility::windowHasTheProgramsIcon() {
    open();
    const QIcon icon = w().windowIcon();
    QVERIFY(!icon.isNull());
    // Checked apart from the drawing, because pixmap() would also scale a larger picture down to
    // 48 pixels.
    QVERIFY(icon.availableSizes().contains(QSize(48, 48)));
    const QImage drawn = icon.pixmap(48, 48).toImage();
    QVERIFY(drawn.pixelColor(24, 24).alpha() > 0); // drawn, not an empty square
}

// The names and key texts compared above are German, so they count on the set-up this main does
// before the tests run.
KFZ_GUI_TEST_MAIN(tst_accessibility)
#include "tst_accessibility.moc"

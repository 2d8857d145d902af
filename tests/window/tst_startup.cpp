/*
 * Opens the Kfz-Nutzung window over a prepared log, drives it with clicks and keys, and checks
 * what its fields, buttons, record sets and message boxes show. The engine name travels from Qt
 * Test's global data through init() into m_engine, and from there into the LogFixture, whose
 * location the WindowDriver opens. Construction order matters: the log is prepared first, then
 * ScriptedBoxes stands ready, and then the driver is built, because the window opens, and may
 * already show a box, during the driver's construction. Each test ends by closing its window,
 * through cmd_ende or through close().
 */
#include "WindowDriver.h"

#include "support/LogFixture.h"
#include "support/RunServers.h"
#include "support/ScriptedBoxes.h"
#include "support/TestMain.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/NavigationBar.h"
#include "ui/TextField.h"

#include <QFile>
#include <QLabel>
#include <QSqlQuery>
#include <QToolButton>

// The window as it opens, moves through the log and ends.
class tst_startup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void startUpState();
    void showsFirstRecordInGermanForms();
    void emptyLogOpensWithEmptyFields();
    void navigationBarMovesAndStaysAtTheEnds();
    void resizingMovesNoControl();
    void endeClosesBothRecordSetsAndTheWindow();
    void closeRequestWhileBrowsingEnds();
    void changedFlagLifeCycle();
    void unusableDatabaseGivesMessageAndEmptyWindow_data();
    void unusableDatabaseGivesMessageAndEmptyWindow();
    void windowHasNoSystemButtons();
    void tabOrderSkipsLabels();

private:
    // Copied from the global data row before each test run, so the test bodies can pass it on
    // without fetching it themselves.
    QString m_engine;
};

// Rows added in this slot go into Qt Test's global table, so the test functions run once per
// engine row. A test with its own rows runs for each combination: four local rows and two engines
// would give eight runs.
void tst_startup::initTestCase_data() {
    LogFixture::addEngineRows();
}

// Qt Test calls this before each data row of each test function, not just once per function, so
// m_engine follows the current global row.
void tst_startup::init() {
    KFZ_FETCH_ENGINE(engine);
    m_engine = engine;
}

void tst_startup::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                         [](QWidget* w) { return w->isVisible(); }));
}

void tst_startup::startUpState() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    const frm_Kfz_Nutzung& w = *driver.window;

    QCOMPARE(w.Titel, QStringLiteral("Verwaltung der Kfz-Nutzung"));
    QCOMPARE(w.windowTitle(), w.Titel);
    QVERIFY(!w.Edit_Modus);
    QVERIFY(!w.Neu_Modus);
    QCOMPARE(w.lbl_Mitarbeiter->text(), QStringLiteral("Mitarbeiter"));
    QCOMPARE(w.lbl_Nutzung_Datum_Beginn->text(), QStringLiteral("Nutzung vom"));
    QCOMPARE(w.lbl_Nutzung_Datum_Ende->text(), QStringLiteral("Nutzung bis"));
    QCOMPARE(w.lbl_Kilometer->text(), QStringLiteral("Kilometer"));
    QCOMPARE(w.lbl_Kfz->text(), QStringLiteral("Kfz - Kennzeichen"));
    QCOMPARE(w.cmd_Edit->text(), QStringLiteral("Datensatz bearbeiten"));
    QCOMPARE(w.cmd_neu->text(), QStringLiteral("Datensatz neu anlegen"));
    QCOMPARE(w.cmd_loeschen->text(), QStringLiteral("Datensatz löschen"));
    QCOMPARE(w.cmd_ende->text(), QStringLiteral("Ende"));
    QCOMPARE(w.data_Kfz_Nutzung.bar()->caption(), QStringLiteral("Tabelle kfz_Nutzung"));
    for (const ui::CommandButton* button : {w.cmd_Edit, w.cmd_neu, w.cmd_loeschen, w.cmd_ende})
        QVERIFY(!button->backColor());
    // While browsing, the text fields and the combo box are missing from this list: only the four
    // commands and the navigation bar can be used. The order of the names is compared too.
    QCOMPARE(driver.usable(), (QStringList{"cmd_Edit", "cmd_neu", "cmd_loeschen", "cmd_ende", "data_Kfz_Nutzung"}));
    // The combo box already holds its two entries but shows no text, so opening the window
    // preselects nothing.
    QCOMPARE(w.DBC_kfz->currentText(), QString());
    QCOMPARE(w.DBC_kfz->count(), 2);
    QVERIFY(boxes.shown().isEmpty());

    // Read-only fields take no typing.
    QTest::keyClicks(w.txt_Mitarbeiter, "xyz");
    // This text also shows that the window opens on the first record. The flag is checked
    // separately, since a rejected key could leave the text alone and still mark the field.
    QCOMPARE(w.txt_Mitarbeiter->text(), QStringLiteral("Müller, Hans"));
    QVERIFY(!w.txt_Mitarbeiter->isChanged());
    driver.click(w.cmd_ende);
}

void tst_startup::showsFirstRecordInGermanForms() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    // The texts come in the order employee, start, end, kilometres, number plate. Dates put the
    // day first and the number uses a decimal comma. The start has no seconds and the end has
    // them, so both time forms are covered.
    QCOMPARE(driver.fieldTexts(),
             (QStringList{"Müller, Hans", "05.03.2024 08:15", "05.03.2024 17:40:30", "123,5", "B-KF 123"}));
    driver.click(driver.window->cmd_ende);
}

void tst_startup::emptyLogOpensWithEmptyFields() {
    LogFixture log(m_engine);
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    // QStringList(5) holds five null strings, and Qt compares a null string as equal to an empty
    // one, so this asks for five blank fields.
    QCOMPARE(driver.fieldTexts(), QStringList(5));
    QVERIFY(driver.window->data_Kfz_Nutzung.Recordset().BOF());
    QVERIFY(boxes.shown().isEmpty());
    driver.click(driver.window->cmd_ende);
}

void tst_startup::navigationBarMovesAndStaysAtTheEnds() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    const ui::NavigationBar* bar = driver.window->data_Kfz_Nutzung.bar();
    // Reads the field anew on each call, so it gives the name shown after the latest click.
    const auto name = [&] { return driver.window->txt_Mitarbeiter->text(); };

    // The window opens on the first record, so this step back has nowhere to go and must leave the
    // same name showing.
    driver.click(bar->previousButton());
    QCOMPARE(name(), QStringLiteral("Müller, Hans"));
    driver.click(bar->nextButton());
    QCOMPARE(name(), QStringLiteral("Schmidt, Eva"));
    // Two clicks from the second record: the first reaches Weiß, the last record, and the second
    // must stay there rather than run past the end and blank the fields.
    driver.click(bar->nextButton());
    driver.click(bar->nextButton());
    QCOMPARE(name(), QStringLiteral("Weiß, Jürgen"));
    // mid(1) drops the name already checked. This record has no end and no kilometres, and both
    // must show as empty text, not as a zero or a default date.
    QCOMPARE(driver.fieldTexts().mid(1), (QStringList{"07.03.2024 10:00", "", "", "B-KF 123"}));
    driver.click(bar->firstButton());
    QCOMPARE(name(), QStringLiteral("Müller, Hans"));
    driver.click(bar->lastButton());
    QCOMPARE(name(), QStringLiteral("Weiß, Jürgen"));
    // Moving refills the fields by program, which must not count as a change by the user.
    QVERIFY(!driver.window->txt_Mitarbeiter->isChanged());
    driver.click(driver.window->cmd_ende);
}

void tst_startup::resizingMovesNoControl() {
    LogFixture log(m_engine);
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    frm_Kfz_Nutzung& w = *driver.window;
    // Takes direct children only: their geometry is relative to the window, while the inner parts
    // of a compound control may be laid out by that control itself.
    const auto geometries = [&w] {
        QList<QRect> list;
        for (const QWidget* child : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            list << child->geometry();
        return list;
    };
    // Two fixed positions anchor the layout. The later comparisons only show that nothing moved,
    // not that it started in the right place.
    QCOMPARE(w.txt_Mitarbeiter->geometry(), QRect(200, 16, 201, 25));
    QCOMPARE(w.cmd_ende->geometry(), QRect(424, 264, 121, 49));
    const QList<QRect> before = geometries();
    w.resize(1200, 900);
    // The window system may apply a new size later than resize() returns, so the size is polled
    // before the controls are compared.
    QTRY_COMPARE(w.size(), QSize(1200, 900));
    QCOMPARE(geometries(), before);
    w.resize(300, 200); // no smaller than the normal client area, which holds every control
    // The request for 300 by 200 ends at 559 by 331. cmd_ende, for one, reaches to x = 424 + 121 =
    // 545 and y = 264 + 49 = 313, so it still fits.
    QTRY_COMPARE(w.size(), QSize(559, 331));
    QCOMPARE(geometries(), before);
    driver.click(w.cmd_ende);
}

void tst_startup::endeClosesBothRecordSetsAndTheWindow() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    frm_Kfz_Nutzung& w = *driver.window;
    // Both sets are checked as open first, otherwise the checks after the click would also pass
    // for sets that had never been opened.
    QVERIFY(w.data_Kfz_Nutzung.Recordset().isOpen());
    QVERIFY(w.Data_kfz.Recordset().isOpen());
    driver.click(w.cmd_ende);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.data_Kfz_Nutzung.Recordset().isOpen());
    QVERIFY(!w.Data_kfz.Recordset().isOpen());
    QVERIFY(boxes.shown().isEmpty());
}

void tst_startup::closeRequestWhileBrowsingEnds() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    // close() returns true only if the window accepts the close event, so this fails if browsing
    // ever refuses a close request. The record sets must end up closed just as after cmd_ende.
    QVERIFY(driver.window->close());
    QVERIFY(!driver.window->data_Kfz_Nutzung.Recordset().isOpen());
    QVERIFY(!driver.window->Data_kfz.Recordset().isOpen());
}

void tst_startup::changedFlagLifeCycle() {
    LogFixture log(m_engine);
    log.seed();
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    frm_Kfz_Nutzung& w = *driver.window;
    // Looks at the five text fields; the combo box DBC_kfz is not part of the check.
    const auto anyChanged = [&w] {
        for (const ui::TextField* f :
             {w.txt_Mitarbeiter, w.txt_Nutzung_Datum_Beginn, w.txt_Nutzung_Datum_Ende, w.txt_Kilometer, w.txt_Kfz})
            if (f->isChanged())
                return true;
        return false;
    };
    QVERIFY(!anyChanged()); // filled on opening
    driver.click(w.data_Kfz_Nutzung.bar()->nextButton());
    QVERIFY(!anyChanged()); // filled on moving

    // The first click on cmd_Edit starts editing, and the second one further down writes the
    // record after a confirmation.
    driver.click(w.cmd_Edit);
    // Puts the cursor behind the existing text, so the typed 0 is appended: 42 becomes 420, the
    // value checked after writing.
    QTest::keyClick(w.txt_Kilometer, Qt::Key_End);
    QTest::keyClicks(w.txt_Kilometer, "0");
    QVERIFY(w.txt_Kilometer->isChanged()); // typed
    QVERIFY(!w.txt_Kfz->isChanged());
    w.txt_Kfz->setText(QStringLiteral("M-AB 9"));
    QVERIFY(!w.txt_Kfz->isChanged()); // the same text is no change
    w.txt_Kfz->setText(QStringLiteral("HH-X 1"));
    QVERIFY(w.txt_Kfz->isChanged()); // set by the program
    // The answer has to be queued before the click, because the box is shown and answered while
    // the click is still being handled.
    boxes.expect(ui::vbOK);
    driver.click(w.cmd_Edit);
    QVERIFY(!anyChanged()); // written and filled again
    QCOMPARE(w.txt_Kilometer->text(), QStringLiteral("420"));

    driver.click(w.cmd_neu);
    QVERIFY(!anyChanged()); // filled with the empty new record
    boxes.expect(ui::vbCancel);
    driver.click(w.cmd_neu);
    // Both queued answers, OK for writing and Cancel for the new record, must have been used,
    // which proves that both second clicks really asked.
    QVERIFY(boxes.allConsumed());
    driver.click(w.cmd_ende);
}

// "kind" picks the branch that prepares the path, and "reason" is a fragment the message must
// contain. The kind "missing" has no branch of its own and falls into the final else.
void tst_startup::unusableDatabaseGivesMessageAndEmptyWindow_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << "text"
                                    << "keine SQLite-Datenbank";
    QTest::newRow("a folder") << "folder"
                              << "Ordner";
    QTest::newRow("foreign tables") << "foreign"
                                    << "enthält nicht die Tabellen";
    QTest::newRow("missing folder") << "missing"
                                    << "existiert nicht";
}

void tst_startup::unusableDatabaseGivesMessageAndEmptyWindow() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The engine rows multiply with the rows of this test, so runs for other engines are skipped
    // here.
    if (m_engine != QLatin1String("sqlite"))
        QSKIP("cases of a SQLite file");
    // Declared before the driver and therefore destroyed after it, so the folder outlives the
    // window that was pointed at it.
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("fahrten.db"));
    if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Kein SQLite.");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("fahrten.db")));
    } else if (kind == QLatin1String("foreign")) {
        // A valid SQLite file that holds just an unrelated table, so opening it succeeds and the
        // message must come from the check of its tables.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE rechnungen (nr INTEGER)")));
        db.close();
    } else {
        // The parent folder is never created, so no file can exist at this path.
        path = folder.filePath(QStringLiteral("gibt-es-nicht/fahrten.db"));
    }
    // Stands outside the branches because the QSqlDatabase object must be gone before its
    // connection is removed. For the other kinds no such connection exists and the call does
    // nothing.
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));

    ScriptedBoxes boxes;
    // Queued before the driver is built, since the message appears while the window opens.
    boxes.expect(ui::vbOK);
    WindowDriver driver(path);
    QCOMPARE(boxes.shown().size(), 1);
    const ui::MessageRequest box = boxes.last();
    QVERIFY2(box.prompt.contains(path), qPrintable(box.prompt));
    QVERIFY2(box.prompt.contains(reason), qPrintable(box.prompt));
    // An exact comparison: vbCritical with any further button flag added would fail.
    QCOMPARE(box.buttons, int(ui::vbCritical));
    QCOMPARE(box.title, QStringLiteral("Kfz-Nutzung"));
    QCOMPARE(driver.fieldTexts(), QStringList(5));

    // The window works as over an empty log.
    boxes.expect(ui::vbOK);
    driver.click(driver.window->cmd_Edit);
    QCOMPARE(boxes.last().prompt, QStringLiteral("Aktion nicht möglich, da kein Datensatz vorhanden"));
    // No box may have appeared without a queued answer, neither on opening nor on the click.
    QVERIFY(boxes.unexpected().isEmpty());
    driver.click(driver.window->cmd_ende);
}

void tst_startup::windowHasNoSystemButtons() {
    LogFixture log(m_engine);
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    const Qt::WindowFlags flags = driver.window->windowFlags();
    // CustomizeWindowHint switches off the default title bar hints, so the title has to be asked
    // for explicitly and the buttons stay away unless their flags are set.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // The mask joins four flags, so a single one of them being set is enough to fail.
    QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowCloseButtonHint)));
    driver.click(driver.window->cmd_ende);
}

void tst_startup::tabOrderSkipsLabels() {
    LogFixture log(m_engine);
    ScriptedBoxes boxes;
    WindowDriver driver(log.location());
    frm_Kfz_Nutzung& w = *driver.window;
    const QList<QWidget*> expected{w.txt_Mitarbeiter,
                                   w.txt_Nutzung_Datum_Beginn,
                                   w.txt_Nutzung_Datum_Ende,
                                   w.txt_Kilometer,
                                   w.txt_Kfz,
                                   w.cmd_Edit,
                                   w.cmd_neu,
                                   w.cmd_loeschen,
                                   w.cmd_ende,
                                   w.DBC_kfz};
    QList<QWidget*> chain;
    QWidget* widget = w.txt_Mitarbeiter;
    // The focus chain is a ring that also holds labels and inner parts of controls, so widgets
    // outside the expected list are passed over. The test comes after the step because the walk
    // starts on the very widget that ends it; the size limit stops it once ten are found.
    do {
        if (expected.contains(widget))
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != w.txt_Mitarbeiter && chain.size() < expected.size());
    QCOMPARE(chain, expected);
    // Being in the chain says nothing about taking focus, so the labels' focus policy is checked
    // on its own.
    for (const QLabel* label : w.findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    driver.click(w.cmd_ende);
}

// The moc output is included at the end because the Q_OBJECT class is declared in this source file
// and not in a header.
KFZ_GUI_TEST_MAIN(tst_startup)
#include "tst_startup.moc"

/*
 * Tries the toolkit's controls one by one, each made on the stack inside its test, so no test
 * depends on what another left behind. Input goes in as simulated clicks and keys or by direct
 * calls, and the results are read back from signals, grabbed pixels, the accessibility tree or the
 * control's own getters. Tests with many cases take their rows from a table, whose column names
 * and types must match what the test fetches.
 */
#include "support/TestMain.h"
#include "ui/Application.h"
#include "ui/CommandButton.h"
#include "ui/DataCombo.h"
#include "ui/MessageBox.h"
#include "ui/TextField.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTimer>

// The toolkit layer's own promises: drop-down areas, flat button colours, real message boxes, changed flags.
class tst_toolkit : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the private slots in this order. A slot ending in _data is no test of its own:
    // it runs first and fills the table for the test of the same name, which is then called once
    // per row.
    void dropDownReportsWhereItWasClicked();
    void closedListStepsAreNoListClicks();
    void buttonColourIsAFlatFill_data();
    void buttonColourIsAFlatFill();
    void realMessageBox_data();
    void realMessageBox();
    void textFieldFlag();
    void textFieldToolTip_data();
    void textFieldToolTip();
};

// The argument of Click tells the places apart: 1 for the text part, 0 for the arrow, 2 for a
// choice from the open list. Each check takes its entry out of the spy, so the next one reads only
// what its own step emitted.
void tst_toolkit::dropDownReportsWhereItWasClicked() {
    ui::DataCombo combo;
    combo.addItems({QStringLiteral("B-KF 123"), QStringLiteral("M-AB 9")});
    combo.setGeometry(0, 0, 201, 21);
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    QSignalSpy clicks(&combo, &ui::DataCombo::Click);

    QTest::mouseClick(combo.lineEdit(), Qt::LeftButton);
    QCOMPARE(clicks.takeFirst().at(0).value<short>(), short(1));

    // The style is asked where the arrow lies, so the test holds for whatever width the style
    // gives it. initFrom copies only what all widgets share, so the editable flag has to be set by
    // hand.
    QStyleOptionComboBox option;
    option.initFrom(&combo);
    option.editable = true;
    const QRect arrow = combo.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &combo);
    QTest::mouseClick(&combo, Qt::LeftButton, {}, arrow.center());
    QCOMPARE(clicks.takeFirst().at(0).value<short>(), short(0));
    QTRY_VERIFY(combo.view()->isVisible());

    // Setting the current index only highlights row 1 in the view; Return is what chooses it.
    combo.view()->setCurrentIndex(combo.model()->index(1, 0));
    QTest::keyClick(combo.view(), Qt::Key_Return);
    // Exactly one signal must come from the choice. The entry of the arrow click was taken out
    // above, so a second one here would mean that one choice was reported twice.
    QCOMPARE(clicks.size(), 1);
    QCOMPARE(clicks.takeFirst().at(0).value<short>(), short(2));
    QCOMPARE(combo.currentText(), QStringLiteral("M-AB 9"));
}

void tst_toolkit::closedListStepsAreNoListClicks() {
    ui::DataCombo combo;
    combo.addItems({QStringLiteral("A"), QStringLiteral("B")});
    combo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&combo));
    // A list opened and closed without a choice does not make a later step count as one.
    combo.showPopup();
    QTRY_VERIFY(combo.view()->isVisible());
    QTest::keyClick(combo.view(), Qt::Key_Escape);
    QTRY_VERIFY(!combo.view()->isVisible());
    // The spy starts only after the list has closed, so signals from opening it are not counted.
    QSignalSpy clicks(&combo, &ui::DataCombo::Click);
    QTest::keyClick(&combo, Qt::Key_Down);
    // Proves that the key did step from the first entry to the second; without this an empty spy
    // would say nothing.
    QCOMPARE(combo.currentText(), QStringLiteral("B"));
    QVERIFY(clicks.isEmpty());
}

// The low byte of the word is red and the high byte is blue: 255 gives (255, 0, 0) and 0xFF0000
// gives (0, 0, 255). Grey reads the same in either order, so only the other two rows would notice
// swapped bytes.
void tst_toolkit::buttonColourIsAFlatFill_data() {
    QTest::addColumn<unsigned>("word");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("red") << 255u << QColor(255, 0, 0);
    QTest::newRow("light grey") << 0xC0C0C0u << QColor(192, 192, 192);
    QTest::newRow("blue in the high byte") << 0xFF0000u << QColor(0, 0, 255);
}

void tst_toolkit::buttonColourIsAFlatFill() {
    QFETCH(unsigned, word);
    QFETCH(QColor, colour);
    ui::CommandButton button;
    button.setFont(ui::windowFont(12, true));
    button.setText(QStringLiteral("Datensatz neu anlegen"));
    button.setGeometry(0, 0, 121, 49);
    button.setBackColor(word);
    // grab paints the button into a pixmap without the button ever being shown.
    const QImage image = button.grab().toImage();
    // The points keep to the rim, away from the middle of the caption. On 121 by 49 pixels the
    // last one is (120, 48), so (117, 45) lies three in from the corner. A gradient or a wide
    // bevel would give at least one of them another colour.
    for (const QPoint& point : {QPoint(3, 3), QPoint(117, 45), QPoint(3, 24), QPoint(117, 3), QPoint(60, 2)})
        QCOMPARE(image.pixelColor(point), colour);
}

void tst_toolkit::realMessageBox_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<bool>("pressCancel");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("iconName"); // as screen readers read the box's picture
    // An empty title expects the program's own name in the title bar, and an empty icon name means
    // that the box has no picture.
    QTest::newRow("OK only, no title") << 0 << "" << QStringList{"OK"} << false << false << 1 << "";
    QTest::newRow("17, Cancel") << 17 << "Beendung des Edit-Modus" << QStringList{"OK", "Abbrechen"} << true << true
                                << 2 << "Achtung";
    QTest::newRow("17, Return takes the default")
        << 17 << "Löschen" << QStringList{"OK", "Abbrechen"} << true << false << 1 << "Achtung";
}

// MsgBox does not return until the box is answered, so everything about the box is read from
// inside, by a callback that also answers it. The callback writes to the locals above by
// reference; they are compared once MsgBox has returned.
void tst_toolkit::realMessageBox() {
    QFETCH(int, buttons);
    QFETCH(QString, title);
    QFETCH(QStringList, captions);
    QFETCH(bool, critical);
    QFETCH(bool, pressCancel);
    QFETCH(int, answer);
    QFETCH(QString, iconName);

    QStringList seenCaptions;
    QString seenIconName;
    QString seenTitle;
    bool seenCritical = false;
    bool okIsDefault = false;
    bool selectable = false;
    // Queued before the call, the callback runs as soon as the box's own event loop turns, when
    // the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        // Button texts may carry an ampersand that marks the shortcut letter; it is removed so
        // that the plain captions can be compared.
        for (QAbstractButton* b : box->findChild<QDialogButtonBox*>()->buttons())
            seenCaptions << b->text().remove(QLatin1Char('&'));
        seenTitle = box->windowTitle();
        seenCritical = box->icon() == QMessageBox::Critical;
        okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
        selectable = box->textInteractionFlags() & Qt::TextSelectableByMouse;
        // The picture is looked up by its role among the box's accessible children. Without such a
        // child the name stays empty, as the first row expects.
        const QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(box);
        for (int i = 0; i < shown->childCount(); ++i) {
            if (shown->child(i)->role() == QAccessible::Graphic)
                seenIconName = shown->child(i)->text(QAccessible::Name);
        }
        // Answering comes last, because it closes the box that the lines above read from. Return
        // is sent to the box and not to a button, so the answer 1 shows that the default button
        // took it.
        if (pressCancel)
            box->button(QMessageBox::Cancel)->click();
        else
            QTest::keyClick(box, Qt::Key_Return);
    });
    QCOMPARE(ui::MsgBox(QStringLiteral("Frage?"), buttons, title), answer);
    // The order of the buttons depends on the platform's layout, so the captions are sorted into
    // the expected order first. An unexpected caption gets index -1, sorts to the front and still
    // fails the comparison.
    std::sort(seenCaptions.begin(), seenCaptions.end(),
              [&](const QString& a, const QString& b) { return captions.indexOf(a) < captions.indexOf(b); });
    QCOMPARE(seenCaptions, captions);
    QCOMPARE(seenTitle, title.isEmpty() ? QStringLiteral("Kfz-Nutzung") : title);
    QCOMPARE(seenCritical, critical);
    QVERIFY(okIsDefault);
    QVERIFY(selectable);
    QCOMPARE(seenIconName, iconName);
}

// fill shows a record and leaves the flag down; setText raises it only if the text differs; typing
// raises it too. After typing, fill must also drop the undo history, so that undo cannot bring
// back text from an earlier record.
void tst_toolkit::textFieldFlag() {
    ui::TextField field;
    field.fill(QStringLiteral("alt"));
    QVERIFY(!field.isChanged());
    field.setText(QStringLiteral("alt"));
    QVERIFY(!field.isChanged());
    field.setText(QStringLiteral("neu"));
    QVERIFY(field.isChanged());
    field.clearChanged();
    QVERIFY(!field.isChanged());
    QTest::keyClicks(&field, "x");
    QVERIFY(field.isChanged());
    // Filled with the text typed: shown afresh, as any other record would be.
    field.fill(field.text());
    QVERIFY(!field.isChanged());
    QVERIFY(!field.isUndoAvailable());
    QVERIFY(!field.isModified());
    QCOMPARE(field.cursorPosition(), 0);
    field.fill(QStringLiteral("wieder"));
    QVERIFY(!field.isChanged());
}

// The whole text as tooltip exactly when it is wider than the field shows, whatever the field showed
// before (scrolled or not) and whichever way the text is measured.
void tst_toolkit::textFieldToolTip_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    const QString longName = QStringLiteral("Müller-Lüdenscheidt, Hans-Friedrich Maximilian");
    const QStringList texts{QStringLiteral("Anna Müller"),
                            longName,
                            QStringLiteral("24.12.2026 08:15"),
                            QStringLiteral("1234567890123456789012345678,5"),
                            QStringLiteral("B-KF 1000   "),
                            QStringLiteral("Tab\there and a line\nbreak in a long name of someone"),
                            QStringLiteral("שלום"),
                            QStringLiteral("מרים כהן-לוי ויהושע בן נון ושות׳ בע״מ"),
                            QStringLiteral("Fahrt nach عمان und zurück über Land"),
                            QStringLiteral("Fahrer 😀 中文 e\u0301 ﬁ mit Ersatzschriften, lang genug"),
                            QString()};
    // Each text is tried twice, after an empty field and after one scrolled to the end of a long
    // name, since a leftover scroll offset could distort the measuring.
    for (const QString& text : texts) {
        QTest::addRow("%s", qPrintable(text.left(20))) << QString() << text;
        QTest::addRow("%s, after a scrolled text", qPrintable(text.left(20))) << longName << text;
    }
    // Both sides of the edge: the longest run of one letter that fits, and one letter more.
    QFont font = ui::windowFont(12);
    // The probe has the same font and size as the field in the test itself; otherwise the edge
    // found here would not be the edge tested there.
    ui::TextField probe;
    probe.setFont(font);
    probe.resize(201, 25);
    QString fits;
    // The comma runs fill first and then tests the tooltip. If 20 letters fit and 21 do not, the
    // loop ends with 20 in fits, and the rows below try 20, 21 and 19.
    while (probe.fill(fits + QLatin1Char('x')), probe.toolTip().isEmpty())
        fits += QLatin1Char('x');
    QTest::addRow("just fits") << longName << fits;
    QTest::addRow("one letter more") << QString() << fits + QLatin1Char('x');
    QTest::addRow("one letter less") << QString() << fits.chopped(1);
}

void tst_toolkit::textFieldToolTip() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    ui::TextField field;
    field.setFont(ui::windowFont(12));
    field.resize(201, 25);
    field.fill(before);
    field.end(false);
    field.grab(); // painted, so the field scrolls to its cursor
    field.fill(text);
    // The expected room is worked out from the style, independently of the field's own measuring.
    // initFrom knows nothing of frames, so the line width is filled in separately.
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    const int room = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field).width() - 4;
    // Strictly wider: a text that fills the room exactly gets no tooltip, and neither does an
    // empty one.
    const bool tooWide = field.fontMetrics().horizontalAdvance(text) > room;
    QCOMPARE(field.toolTip(), tooWide ? text : QString());
    QCOMPARE(field.cursorPosition(), 0);
    // A larger font makes a long text too wide even though the same record is filled again.
    field.setFont(ui::windowFont(48));
    field.fill(text);
    // The room is reused because the field keeps its size, while the metrics are asked for again
    // because the font has changed.
    QCOMPARE(field.toolTip(), field.fontMetrics().horizontalAdvance(text) > room ? text : QString());
}

KFZ_GUI_TEST_MAIN(tst_toolkit)
#include "tst_toolkit.moc"

#include "support/TestMain.h"
#include "ui/UpgradeNote.h"

#include <QProgressDialog>

// The note shown while a first opening adds what an older log lacks: on screen at once, before any event
// loop runs, with the step it is at, and gone at the end.
class tst_upgradenote : public QObject {
    Q_OBJECT
private slots:
    void showsEachStepAndCloses();
};

void tst_upgradenote::showsEachStepAndCloses() {
    ui::UpgradeNote note;
    note.show(0, 7, QStringLiteral("die Tabelle kfz_Nutzung_Historie"));
    QVERIFY(note.isShown());
    note.show(3, 7, QStringLiteral("der Index kfz_Nutzung_Beginn"));
    const auto dialogs = QApplication::topLevelWidgets();
    const auto found = std::find_if(dialogs.begin(), dialogs.end(), [](QWidget* widget) {
        return qobject_cast<QProgressDialog*>(widget) && widget->isVisible();
    });
    QVERIFY(found != dialogs.end());
    const auto* dialog = qobject_cast<QProgressDialog*>(*found);
    QVERIFY2(dialog->labelText().contains(QStringLiteral("Schritt 4 von 7: der Index kfz_Nutzung_Beginn")),
             qPrintable(dialog->labelText()));
    QCOMPARE(dialog->value(), 3);
    note.show(7, 7, {});
    QVERIFY(!note.isShown());
    const auto left = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(left.begin(), left.end(), [](QWidget* widget) { return widget->isVisible(); }));
}

KFZ_GUI_TEST_MAIN(tst_upgradenote)
#include "tst_upgradenote.moc"

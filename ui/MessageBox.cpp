/*
 * Shows message boxes through one replaceable function. MsgBox settles the title and builds the
 * request, then passes it to the answerer if one is set and otherwise to a modal QMessageBox. The
 * answerer is shared by the whole program.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ui {

namespace {

MessageAnswerer& answerer() {
    static MessageAnswerer instance;
    return instance;
}

int showRealBox(const MessageRequest& request) {
    // The low four bits choose the buttons, so vbCritical with vbOKCancel, 17, gives 17 & 0xF = 1:
    // OK and Cancel.
    const bool withCancel = (request.buttons & 0xF) == vbOKCancel;
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(request.title);
    box.setText(request.prompt);
    box.setIcon((request.buttons & vbCritical) ? QMessageBox::Critical : QMessageBox::NoIcon);
    // The icon is a picture of its own for screen readers, which name it after this.
    if (request.buttons & vbCritical) {
        if (auto* icon = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            icon->setAccessibleName(QStringLiteral("Achtung"));
    }
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    // Escape or closing the window counts as the escape button: Cancel where there is one,
    // otherwise OK.
    if (withCancel)
        box.setEscapeButton(box.addButton(QMessageBox::Cancel));
    else
        box.setEscapeButton(ok);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? vbOK : (withCancel ? vbCancel : vbOK);
}

} // namespace

QString applicationTitle() {
    return QStringLiteral("Kfz-Nutzung");
}

int MsgBox(const QString& prompt, int buttons, const QString& title) {
    const MessageRequest request{prompt, buttons, title.isEmpty() ? applicationTitle() : title};
    if (answerer())
        return answerer()(request);
    return showRealBox(request);
}

void setMessageAnswerer(MessageAnswerer replacement) {
    answerer() = std::move(replacement);
}

} // namespace ui

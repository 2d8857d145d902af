#include "ui/DataCombo.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionComboBox>

namespace ui {

DataCombo::DataCombo(QWidget* parent)
    : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this] {
        if (!m_listWasOpen)
            return;
        m_listWasOpen = false;
        emit Click(ListArea);
    });
}

void DataCombo::showPopup() {
    m_listWasOpen = true;
    QComboBox::showPopup();
}

void DataCombo::mousePressEvent(QMouseEvent* event) {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const auto control =
        style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, event->position().toPoint(), this);
    QComboBox::mousePressEvent(event);
    emit Click(control == QStyle::SC_ComboBoxArrow ? ButtonArea : EditArea);
}

void DataCombo::keyPressEvent(QKeyEvent* event) {
    m_listWasOpen = false;
    QComboBox::keyPressEvent(event);
}

void DataCombo::wheelEvent(QWheelEvent* event) {
    m_listWasOpen = false;
    QComboBox::wheelEvent(event);
}

bool DataCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::KeyPress)
            m_listWasOpen = false;
        else if (event->type() == QEvent::MouseButtonPress)
            emit Click(EditArea);
    }
    return QComboBox::eventFilter(watched, event);
}

} // namespace ui

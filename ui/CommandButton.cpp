/*
 * Paints a push button in one of two ways and handles Enter itself. With a stored colour,
 * paintEvent draws the fill, border and focus frame; without one, the style draws the bevel. The
 * caption goes on top in both cases.
 */
#include "ui/CommandButton.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace ui {

namespace {

// Red is the low byte: 0x0000FF becomes QColor(255, 0, 0).
QColor fromColorWord(unsigned word) {
    return QColor(word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
}

} // namespace

CommandButton::CommandButton(QWidget* parent)
    : QPushButton(parent) {}

void CommandButton::setBackColor(unsigned colorWord) {
    m_backColor = colorWord;
    update();
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, which must not count as a held modifier.
    const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && others == Qt::NoModifier) {
        // A held key clicks once; its repeats are still accepted, so they do not reach the base
        // class.
        if (!event->isAutoRepeat())
            click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void CommandButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();

    if (m_backColor) {
        painter.fillRect(rect(), fromColorWord(*m_backColor));
        painter.setPen(palette().color(QPalette::Shadow));
        // Without the -1 the outline would fall one pixel outside at right and bottom.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        if (isDown())
            painter.drawRect(rect().adjusted(1, 1, -2, -2));
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(3, 3, -3, -3);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    } else {
        painter.drawControl(QStyle::CE_PushButtonBevel, option);
    }

    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap, caption);
}

} // namespace ui

#include "ui/TextField.h"

#include <QStyle>
#include <QStyleOptionFrame>

namespace ui {

TextField::TextField(QWidget* parent)
    : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_filling)
            m_changed = true;
        updateToolTip();
    });
}

void TextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    updateToolTip();
}

void TextField::updateToolTip() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    const int room = contents.width() - margins.left() - margins.right() - 4; // QLineEdit's own side margins
    setToolTip(fontMetrics().horizontalAdvance(text()) > room ? text() : QString());
}

void TextField::fill(const QString& text) {
    m_filling = true;
    setText(text);
    setCursorPosition(0);
    m_filling = false;
    m_changed = false;
}

} // namespace ui

#include "ui/TextField.h"

#include <QEvent>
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

void TextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_widths.clear();
    QLineEdit::changeEvent(event);
}

int TextField::textWidth(const QString& text) {
    if (const auto known = m_widths.constFind(text); known != m_widths.cend())
        return *known;
    constexpr qsizetype keptWidths = 1024;
    if (m_widths.size() >= keptWidths)
        m_widths.clear();
    const int width = fontMetrics().horizontalAdvance(text);
    m_widths.insert(text, width);
    return width;
}

void TextField::updateToolTip() {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    const int room = contents.width() - margins.left() - margins.right() - 4; // QLineEdit's own side margins
    setToolTip(textWidth(text()) > room ? text() : QString());
}

void TextField::fill(const QString& text) {
    m_filling = true;
    setText(text);
    setCursorPosition(0);
    m_filling = false;
    m_changed = false;
}

} // namespace ui

#include "ui/TextField.h"

#include <QEvent>
#include <QStyle>
#include <QStyleOptionFrame>

#include <optional>

namespace ui {

namespace {

// Whether the field shows `text` in its own order from left to right, as it is: then the text's width
// is the distance between the cursor at its end and at its start. Text with a right-to-left character
// (or a bidi control) is reordered, and control characters are shown as spaces.
bool laidOutAsItIs(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x20)
            return false;
        if (unit < 0x80)
            continue;
        char32_t point = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            point = QChar::surrogateToUcs4(unit, text[++i].unicode());
        if (point == QChar::LineSeparator || point == QChar::ParagraphSeparator ||
            point == QChar::ObjectReplacementCharacter)
            return false;
        switch (QChar::direction(point)) {
        case QChar::DirL:
        case QChar::DirEN:
        case QChar::DirES:
        case QChar::DirET:
        case QChar::DirCS:
        case QChar::DirNSM:
        case QChar::DirBN:
        case QChar::DirWS:
        case QChar::DirON:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

TextField::TextField(QWidget* parent)
    : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (m_filling)
            return; // fill() measures the text from the field's own layout
        m_changed = true;
        updateToolTip();
    });
}

void TextField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    updateToolTip();
}

void TextField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_widths.clear();
        updateToolTip(); // fill() leaves a text it already shows alone
    }
}

void TextField::keepWidth(const QString& text, int width) {
    constexpr qsizetype keptWidths = 1024;
    if (m_widths.size() >= keptWidths)
        m_widths.clear();
    m_widths.insert(text, width);
}

void TextField::updateToolTip() {
    updateToolTip(fontMetrics().horizontalAdvance(text()));
}

void TextField::updateToolTip(int textWidth) {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    const int room = contents.width() - margins.left() - margins.right() - 4; // QLineEdit's own side margins
    const QString wanted = textWidth > room ? text() : QString();
    if (wanted != toolTip())
        setToolTip(wanted);
}

// The field already shows `text` as fill() leaves it: nothing typed, undone or selected since.
bool TextField::showsFilledText(const QString& text) const {
    return text == this->text() && !isModified() && !isUndoAvailable() && !isRedoAvailable() && !hasSelectedText() &&
           cursorPosition() == 0;
}

void TextField::fill(const QString& text) {
    m_changed = false;
    if (showsFilledText(text))
        return;
    m_filling = true;
    setText(text); // the cursor stands at the end
    // The field has just laid the text out; laying it out once more only to measure it would cost as
    // much as setText itself, so the width is read from the cursor's places where that is exact.
    std::optional<int> width;
    if (const auto known = m_widths.constFind(text); known != m_widths.cend())
        width = *known;
    const bool fromCursor = !width && !isRightToLeft() && laidOutAsItIs(text);
    const int end = fromCursor ? cursorRect().x() : 0;
    setCursorPosition(0);
    m_filling = false;
    if (!width) {
        width = fromCursor ? end - cursorRect().x() : fontMetrics().horizontalAdvance(text);
        keepWidth(text, *width);
    }
    updateToolTip(*width);
}

} // namespace ui

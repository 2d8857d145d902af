#include "ui/TextField.h"

namespace ui {

TextField::TextField(QWidget* parent)
    : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_filling)
            m_changed = true;
    });
}

void TextField::fill(const QString& text) {
    m_filling = true;
    setText(text);
    setCursorPosition(0);
    m_filling = false;
    m_changed = false;
}

} // namespace ui

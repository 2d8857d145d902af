/*
 * Builds a tool button that shows a symbol and puts its name and key in the tooltip.
 */
#include "ui/NavigationButton.h"

namespace ui {

NavigationButton::NavigationButton(QWidget* parent, const QString& symbol, const QString& name, const QKeySequence& key,
                                   const QString& keyName)
    : QToolButton(parent)
    , m_key(key)
    , m_keyName(keyName) {
    setText(symbol);
    setToolTip(QStringLiteral("%1 (%2)").arg(name, keyName));
    setAccessibleName(name);
    setAutoRepeat(true);
    // A click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

} // namespace ui

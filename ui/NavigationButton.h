#pragma once

#include <QKeySequence>
#include <QToolButton>

namespace ui {

// A button of the navigation bar, with the key that does what it does from anywhere in the window.
// Screen readers learn that key as the button's key binding.
class NavigationButton : public QToolButton {
    Q_OBJECT
public:
    NavigationButton(QWidget* parent, const QString& symbol, const QString& name, const QKeySequence& key,
                     const QString& keyName);

    const QKeySequence& key() const { return m_key; }
    // The key as the tooltip and the manual page name it: "Bild ab", "Strg+Pos1".
    const QString& keyName() const { return m_keyName; }

private:
    QKeySequence m_key;
    QString m_keyName;
};

} // namespace ui

#include "ui/NavigationBar.h"

#include "ui/NavigationButton.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>

namespace ui {

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent)
    , m_first(new NavigationButton(this, QStringLiteral("|◀"), QStringLiteral("Erster Datensatz"),
                                   QKeySequence(Qt::CTRL | Qt::Key_Home), QStringLiteral("Strg+Pos1")))
    , m_previous(new NavigationButton(this, QStringLiteral("◀"), QStringLiteral("Vorheriger Datensatz"),
                                      QKeySequence(Qt::Key_PageUp), QStringLiteral("Bild auf")))
    , m_next(new NavigationButton(this, QStringLiteral("▶"), QStringLiteral("Nächster Datensatz"),
                                  QKeySequence(Qt::Key_PageDown), QStringLiteral("Bild ab")))
    , m_last(new NavigationButton(this, QStringLiteral("▶|"), QStringLiteral("Letzter Datensatz"),
                                  QKeySequence(Qt::CTRL | Qt::Key_End), QStringLiteral("Strg+Ende")))
    , m_caption(new QLabel(this)) {
    setAccessibleName(QStringLiteral("Datensatznavigation"));
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFrameShape(QFrame::StyledPanel);
    m_caption->setAutoFillBackground(true);
    m_caption->setBackgroundRole(QPalette::Base);
    connect(m_first, &NavigationButton::clicked, this, &NavigationBar::moveFirst);
    connect(m_previous, &NavigationButton::clicked, this, &NavigationBar::movePrevious);
    connect(m_next, &NavigationButton::clicked, this, &NavigationBar::moveNext);
    connect(m_last, &NavigationButton::clicked, this, &NavigationBar::moveLast);
}

QString NavigationBar::caption() const {
    return m_caption->text();
}

void NavigationBar::setCaption(const QString& caption) {
    m_caption->setText(caption);
    fitCaption();
}

void NavigationBar::positionChanged() {
    m_endNote.clear();
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

QString NavigationBar::description() const {
    const QString position = m_describe ? m_describe() : QString();
    return m_endNote.isEmpty() ? position : QStringLiteral("%1. %2").arg(m_endNote, position);
}

// Screen readers read the changed description; a bridge that knows announcements (Qt 6.8 and later) gets
// one besides, and the alert tells that this was no move.
void NavigationBar::signalEnd(const QString& what) {
    QApplication::beep();
    m_endNote = what;
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(this, what);
    QAccessible::updateAccessibility(&announcement);
#endif
    emit endSignalled();
}

void NavigationBar::enableKeys() {
    addKey(m_next);
    addKey(m_previous);
    addKey(m_first);
    addKey(m_last);
    // A text field claims Strg+Pos1 and Strg+Ende for its cursor before any shortcut sees them.
    for (QWidget* control : window()->findChildren<QWidget*>())
        control->installEventFilter(this);
}

bool NavigationBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isVisible() &&
        m_keys.contains(static_cast<QKeyEvent*>(event)->keyCombination())) {
        event->ignore(); // not the field's: the shortcut takes it
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// A shortcut of the bar itself is inactive while the bar is hidden, so a mode keeps the keys for its
// own fields.
void NavigationBar::addKey(NavigationButton* button) {
    m_keys << button->key()[0];
    auto* shortcut = new QShortcut(button->key(), this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    connect(shortcut, &QShortcut::activated, button, &NavigationButton::click);
}

void NavigationBar::resizeEvent(QResizeEvent*) {
    const int side = height();
    m_first->setGeometry(0, 0, side, side);
    m_previous->setGeometry(side, 0, side, side);
    m_next->setGeometry(width() - 2 * side, 0, side, side);
    m_last->setGeometry(width() - side, 0, side, side);
    m_caption->setGeometry(2 * side, 0, qMax(0, width() - 4 * side), side);
    fitCaption();
}

// The bar is as narrow as the fields above it: a long caption gets a smaller font rather than being cut.
void NavigationBar::fitCaption() {
    QFont font = this->font();
    const int room = m_caption->width() - 6;
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(m_caption->text()) > room)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    m_caption->setFont(font);
}

} // namespace ui

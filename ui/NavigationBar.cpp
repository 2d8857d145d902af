#include "ui/NavigationBar.h"

#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>

namespace ui {

namespace {

QToolButton* makeButton(QWidget* parent, const QString& symbol, const QString& name, const QString& key) {
    auto* button = new QToolButton(parent);
    button->setText(symbol);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(name, key));
    button->setAccessibleName(name);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent)
    , m_first(makeButton(this, QStringLiteral("|◀"), QStringLiteral("Erster Datensatz"), QStringLiteral("Strg+Pos1")))
    , m_previous(
          makeButton(this, QStringLiteral("◀"), QStringLiteral("Vorheriger Datensatz"), QStringLiteral("Bild auf")))
    , m_next(makeButton(this, QStringLiteral("▶"), QStringLiteral("Nächster Datensatz"), QStringLiteral("Bild ab")))
    , m_last(makeButton(this, QStringLiteral("▶|"), QStringLiteral("Letzter Datensatz"), QStringLiteral("Strg+Ende")))
    , m_caption(new QLabel(this)) {
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setFrameShape(QFrame::StyledPanel);
    m_caption->setAutoFillBackground(true);
    m_caption->setBackgroundRole(QPalette::Base);
    connect(m_first, &QToolButton::clicked, this, &NavigationBar::moveFirst);
    connect(m_previous, &QToolButton::clicked, this, &NavigationBar::movePrevious);
    connect(m_next, &QToolButton::clicked, this, &NavigationBar::moveNext);
    connect(m_last, &QToolButton::clicked, this, &NavigationBar::moveLast);
}

QString NavigationBar::caption() const {
    return m_caption->text();
}

void NavigationBar::setCaption(const QString& caption) {
    m_caption->setText(caption);
    setAccessibleName(caption); // "Tabelle kfz_Nutzung": which table the bar moves through
    fitCaption();
}

void NavigationBar::enableKeys() {
    addKey(QKeySequence(Qt::Key_PageDown), m_next);
    addKey(QKeySequence(Qt::Key_PageUp), m_previous);
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Home), m_first);
    addKey(QKeySequence(Qt::CTRL | Qt::Key_End), m_last);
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
void NavigationBar::addKey(const QKeySequence& key, QToolButton* button) {
    m_keys << key[0];
    auto* shortcut = new QShortcut(key, this);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(true);
    connect(shortcut, &QShortcut::activated, button, &QToolButton::click);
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

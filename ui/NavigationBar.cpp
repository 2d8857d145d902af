#include "ui/NavigationBar.h"

#include <QLabel>
#include <QToolButton>

namespace ui {

namespace {

QToolButton* makeButton(QWidget* parent, const QString& symbol, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setText(symbol);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

NavigationBar::NavigationBar(QWidget* parent)
    : QWidget(parent)
    , m_first(makeButton(this, QStringLiteral("|◀"), QStringLiteral("Erster Datensatz")))
    , m_previous(makeButton(this, QStringLiteral("◀"), QStringLiteral("Vorheriger Datensatz")))
    , m_next(makeButton(this, QStringLiteral("▶"), QStringLiteral("Nächster Datensatz")))
    , m_last(makeButton(this, QStringLiteral("▶|"), QStringLiteral("Letzter Datensatz")))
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
    fitCaption();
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

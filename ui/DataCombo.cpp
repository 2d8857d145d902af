/*
 * Turns the combo box's mouse and list events into one Click signal that carries the area.
 * showPopup() sets m_listWasOpen, and the activated handler emits ListArea only while it is set,
 * then clears it. Key presses and wheel turns that reach the closed box or its line edit clear it
 * first, so the choice they make stays silent.
 */
#include "ui/DataCombo.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

namespace ui {

namespace {

// The open list shows its rows in its own font: the combo box hands each row its own (smaller) font
// otherwise. Rows are as high as the font's line spacing and a little more, so the dots of "Ä" never
// touch the row above.
class ListRows : public QStyledItemDelegate {
public:
    ListRows(const QFont& font, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_font(font) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics metrics(m_font);
        // A line spacing of 16 and an ascent of 12 give at least 16 + 4 = 20; a greater height
        // from the base class stays.
        size.setHeight(qMax(size.height(), metrics.lineSpacing() + metrics.ascent() / 3));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font = m_font;
        option->fontMetrics = QFontMetrics(m_font);
    }

private:
    QFont m_font;
};

} // namespace

DataCombo::DataCombo(QWidget* parent)
    : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // The line edit is a child that receives its own presses and keys, so they are watched from
    // here.
    lineEdit()->installEventFilter(this);
    connect(this, &QComboBox::activated, this, [this] {
        if (!m_listWasOpen)
            return;
        m_listWasOpen = false;
        emit Click(ListArea);
    });
}

void DataCombo::setListFont(const QFont& font) {
    // The delegate keeps a copy of the font, so a later change of font needs another call.
    setItemDelegate(new ListRows(font, this));
    view()->setFont(font);
}

void DataCombo::showPopup() {
    m_listWasOpen = true;
    QComboBox::showPopup();
}

void DataCombo::mousePressEvent(QMouseEvent* event) {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const auto control =
        style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, event->position().toPoint(), this);
    // The area is read before the base class handles the press, which may open the list; Click
    // follows once that is done.
    QComboBox::mousePressEvent(event);
    emit Click(control == QStyle::SC_ComboBoxArrow ? ButtonArea : EditArea);
}

void DataCombo::keyPressEvent(QKeyEvent* event) {
    m_listWasOpen = false;
    QComboBox::keyPressEvent(event);
}

void DataCombo::wheelEvent(QWheelEvent* event) {
    m_listWasOpen = false;
    QComboBox::wheelEvent(event);
}

bool DataCombo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::KeyPress)
            m_listWasOpen = false;
        else if (event->type() == QEvent::MouseButtonPress)
            emit Click(EditArea);
    }
    return QComboBox::eventFilter(watched, event);
}

} // namespace ui

#pragma once

#include <QComboBox>

namespace ui {

// An editable drop-down list whose click tells where it was clicked: 0 its drop-down button, 1 its edit
// part, 2 a row chosen in its open list (then its text is that row's value). A row chosen in the open
// list with the keyboard counts as a click in the list; stepping through the closed list with the arrow
// keys or the wheel does not.
class DataCombo : public QComboBox {
    Q_OBJECT
public:
    enum Area : short { ButtonArea = 0, EditArea = 1, ListArea = 2 };

    explicit DataCombo(QWidget* parent = nullptr);

    void showPopup() override;
    // The open list's font; its rows leave room above capital umlauts.
    void setListFont(const QFont& font);

signals:
    void Click(short area);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_listWasOpen = false;
};

} // namespace ui

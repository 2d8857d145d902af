#pragma once

#include "ui/NavigationButton.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace ui {

// The bar by which the user moves through a data source: first and previous at its left end, next and
// last at its right end, each as wide as the bar is high, the caption between them.
class NavigationBar : public QWidget {
    Q_OBJECT
public:
    explicit NavigationBar(QWidget* parent = nullptr);

    QString caption() const;
    void setCaption(const QString& caption);

    // Where the bar stands ("Datensatz 3 von 120"), for screen readers: the caption shows the table. The
    // text is asked for only when a screen reader reads it; positionChanged() tells that it changed.
    void setDescriber(std::function<QString()> describe) { m_describe = std::move(describe); }
    void positionChanged();
    QString description() const;
    // A move past either end: a beep, and for screen readers `what` before the position.
    void signalEnd(const QString& what);

    NavigationButton* firstButton() const { return m_first; }
    NavigationButton* previousButton() const { return m_previous; }
    NavigationButton* nextButton() const { return m_next; }
    NavigationButton* lastButton() const { return m_last; }

    // The keys of database forms move through the records from anywhere in the bar's window: Bild ab /
    // Bild auf the next / previous, Strg+Pos1 / Strg+Ende the first / last. They work only while the
    // bar is shown, just as its buttons do. Call it once the window's controls exist.
    void enableKeys();

signals:
    void moveFirst();
    void movePrevious();
    void moveNext();
    void moveLast();
    // Right after the signal of a move past either end.
    void endSignalled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitCaption();
    void addKey(NavigationButton* button);

    NavigationButton* m_first;
    NavigationButton* m_previous;
    NavigationButton* m_next;
    NavigationButton* m_last;
    QLabel* m_caption;
    std::function<QString()> m_describe;
    QString m_endNote; // what the last step past an end said, until the next step
    QList<QKeyCombination> m_keys;
};

} // namespace ui

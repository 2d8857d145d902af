#pragma once

#include <QDataWidgetMapper>
#include <QList>
#include <QSqlTableModel>
#include <QWidget>

class QLineEdit;

namespace bench {

// The window a Qt developer writes first: a QSqlTableModel over the whole table, five line edits bound
// to it by a QDataWidgetMapper, every save through submitAll(). The yardstick the program is measured
// against, doing each operation the way that design must.
class PeerWindow : public QWidget {
    Q_OBJECT
public:
    explicit PeerWindow(const QString& path);
    ~PeerWindow() override;

    bool isOpen() const { return m_open; }
    QString lastError() const;
    QLineEdit* field(int column) const { return m_fields.at(column); }

    void moveFirst();
    // The mapper reaches only rows the model has fetched: to the end of the table first.
    void moveLast();
    void moveNext();
    // Types into a field and stores it; submitAll() selects the table again.
    bool saveField(int column, const QString& text);
    bool addNew(const QStringList& texts);
    // Deletes the current row, selects the table again and moves to the last row.
    bool deleteCurrent();

signals:
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_connectionName;
    bool m_open = false;
    bool m_painted = false;
    QSqlTableModel* m_model = nullptr;
    QDataWidgetMapper m_mapper;
    QList<QLineEdit*> m_fields;
};

} // namespace bench

/*
 * Shows one table row at a time in line edits, through a QSqlTableModel on a connection of the
 * window's own. The mapper carries values between the model's current row and the fields; changes
 * stay in the model until submitAll() writes them and selects the table again. That select
 * discards the fetched rows and the mapper's position, so callers must move before they edit or
 * delete the current row again.
 */
#include "PeerWindow.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlError>

#include <atomic>

namespace bench {

namespace {

// Qt's connection registry is global, and addDatabase() with a name already in use would replace
// that connection.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("peer-%1").arg(++counter);
}

} // namespace

PeerWindow::PeerWindow(const QString& path)
    : m_connectionName(nextConnectionName()) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(path);
    m_open = db.open();
    m_model = new QSqlTableModel(this, db);
    m_model->setTable(QStringLiteral("kfz_Nutzung"));
    m_model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    m_open = m_open && m_model->select();

    auto* form = new QFormLayout(this);
    m_mapper.setModel(m_model);
    const QStringList labels{QStringLiteral("Mitarbeiter"), QStringLiteral("Nutzung vom"),
                             QStringLiteral("Nutzung bis"), QStringLiteral("Kilometer"),
                             QStringLiteral("Kfz - Kennzeichen")};
    for (int column = 0; column < labels.size(); ++column) {
        auto* edit = new QLineEdit(this);
        form->addRow(labels[column], edit);
        m_mapper.addMapping(edit, column + 1); // column 0 is the id
        m_fields << edit;
    }
    m_mapper.toFirst();
}

PeerWindow::~PeerWindow() {
    // The model holds a handle to the connection, so it has to go before removeDatabase().
    // Deleting it here also takes it off the window's list of children.
    delete m_model;
    m_model = nullptr;
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString PeerWindow::lastError() const {
    return m_model->lastError().text();
}

void PeerWindow::moveFirst() {
    m_mapper.toFirst();
}

void PeerWindow::moveLast() {
    while (m_model->canFetchMore())
        m_model->fetchMore();
    m_mapper.toLast();
}

void PeerWindow::moveNext() {
    // With 500 rows fetched and the mapper at 499, 500 >= 500 fetches the next batch; otherwise
    // toNext() would stay where it is.
    if (m_mapper.currentIndex() + 1 >= m_model->rowCount() && m_model->canFetchMore())
        m_model->fetchMore();
    m_mapper.toNext();
}

bool PeerWindow::saveField(int column, const QString& text) {
    m_fields.at(column)->setText(text);
    return m_mapper.submit() && m_model->submitAll();
}

bool PeerWindow::addNew(const QStringList& texts) {
    const int row = m_model->rowCount();
    if (!m_model->insertRow(row))
        return false;
    // Selecting the new row loads its empty values into the fields, so this must come before the
    // texts are set.
    m_mapper.setCurrentIndex(row);
    for (int column = 0; column < texts.size(); ++column)
        m_fields.at(column)->setText(texts[column]);
    return m_mapper.submit() && m_model->submitAll();
}

bool PeerWindow::deleteCurrent() {
    // Under OnManualSubmit removeRow() only marks the row; submitAll() deletes it from the table.
    if (!m_model->removeRow(m_mapper.currentIndex()) || !m_model->submitAll())
        return false;
    moveLast();
    return true;
}

void PeerWindow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!m_painted) {
        m_painted = true;
        emit firstPainted();
    }
}

} // namespace bench

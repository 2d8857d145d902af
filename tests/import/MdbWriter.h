#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// Writes the small part of a Jet 4 (Access 2000) file that a reader needs: the header page with its
// masked block, the system catalog MSysObjects, and per table a definition page, its data pages and
// the long-value pages of its Memo texts. No indexes, no properties. Rows hold QVariant() for NULL,
// a QString for Text and Memo, a number for the numeric types and the stored day count (days since
// 1899-12-30) for DateTime.
class MdbWriter {
public:
    enum class Type { Integer, Long, Single, Double, DateTime, Text, Memo, Ole };
    struct Column {
        QString name;
        Type type;
    };

    void addTable(const QString& name, const QList<Column>& columns, const QList<QVariantList>& rows = {});
    // The two tables an import reads, kfz_Nutzung with its five columns and Firmenfahrzeuge.
    void addLogTables(const QList<QVariantList>& uses, const QList<QVariantList>& vehicles);
    // Stores row `row` of a table as Access leaves a row it moved when an edit made it too long for its
    // page: the row on a page of its own, marked deleted there, and in its place the row number and page
    // it went to.
    void moveRow(const QString& table, int row);
    // A row Access deleted: still on its page, marked, and not counted in the table's definition.
    void addDeletedRow(const QString& table, const QVariantList& values);
    // The first `rows` rows of a table as Access left them when its columns from `columns` on were added
    // later: written with the columns before only, so that they hold nothing of the newer ones.
    void addColumnsAfterRows(const QString& table, int rows, int columns);
    // A database password, as Access sets it; the pages stay readable.
    void setPassword(const QString& password) { m_password = password; }
    // Encodes every page after the header with the file's database key, as Access's "encode database".
    void setEncoded(bool encoded) { m_encoded = encoded; }

    bool write(const QString& path) const;

private:
    struct Table {
        QString name;
        QList<Column> columns;
        QList<QVariantList> rows;
        bool system = false;
        QList<int> moved;
        QList<QVariantList> deleted;
        int olderRows = 0;
        int olderColumns = 0;
    };

    Table* find(const QString& name);

    QList<Table> m_tables;
    QString m_password;
    bool m_encoded = false;
};

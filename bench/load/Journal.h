#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace load {

// One write of a desk: the texts it wrote by column and, for an edit, the texts it had read there.
struct Write {
    bool isNew = false;
    qint64 id = 0; // the record written; for a refused new record none
    QMap<int, QString> read;
    QMap<int, QString> written;
    QString refusal; // the kind of refusal; empty when the record store reported the write as stored
};

// What one desk did: each write the record store reported as stored or refused, in order.
struct Journal {
    QList<Write> writes;
    int refusedReads = 0; // moves the store refused; no write follows them

    QJsonObject toJson() const;
    static Journal fromJson(const QJsonObject& json);
};

} // namespace load

/*
 * Turns a journal into JSON and back, so that a desk can hand it over as text. Both directions
 * must use the same key names, since a key that is not found reads as a default value instead of
 * failing.
 */
#include "Journal.h"

#include <QJsonArray>

namespace load {

namespace {

// JSON object keys are strings, so column 3 is stored under "3" and textsFromJson() turns it back
// into a number.
QJsonObject textsToJson(const QMap<int, QString>& texts) {
    QJsonObject json;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        json.insert(QString::number(it.key()), it.value());
    return json;
}

QMap<int, QString> textsFromJson(const QJsonObject& json) {
    QMap<int, QString> texts;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it)
        texts.insert(it.key().toInt(), it.value().toString());
    return texts;
}

} // namespace

QJsonObject Journal::toJson() const {
    QJsonArray list;
    for (const Write& write : writes) {
        list.append(QJsonObject{{QStringLiteral("new"), write.isNew},
                                {QStringLiteral("id"), write.id},
                                {QStringLiteral("read"), textsToJson(write.read)},
                                {QStringLiteral("written"), textsToJson(write.written)},
                                {QStringLiteral("refusal"), write.refusal}});
    }
    return {{QStringLiteral("writes"), list}, {QStringLiteral("refusedReads"), refusedReads}};
}

// Input that is no journal, such as an empty object, gives a journal without writes. Ids are read
// with toInteger() because they are 64 bits wide and toInt() would not hold large ones.
Journal Journal::fromJson(const QJsonObject& json) {
    Journal journal;
    for (const QJsonValue& value : json.value(QStringLiteral("writes")).toArray()) {
        const QJsonObject item = value.toObject();
        journal.writes.append({item.value(QStringLiteral("new")).toBool(), item.value(QStringLiteral("id")).toInteger(),
                               textsFromJson(item.value(QStringLiteral("read")).toObject()),
                               textsFromJson(item.value(QStringLiteral("written")).toObject()),
                               item.value(QStringLiteral("refusal")).toString()});
    }
    journal.refusedReads = json.value(QStringLiteral("refusedReads")).toInt();
    return journal;
}

} // namespace load

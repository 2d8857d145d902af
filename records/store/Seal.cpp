/*
 * Turns a table row into a SHA-256 seal written as hex. A row's values become fields, text or
 * nothing, the fields become one unambiguous byte string, and that string is hashed. An entry's
 * seal also takes in the seal passed as the previous one, so entries sealed in sequence form a
 * chain.
 */
#include "records/store/Seal.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <bit>
#include <cstdint>

namespace records::Seal {

namespace {

void appendLength(QByteArray* bytes, quint32 length) {
    char prefix[4];
    qToBigEndian(length, prefix);
    bytes->append(prefix, sizeof prefix);
}

QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The first `leading` values are treated as text, and so is a value beyond the end of `types`.
QList<Field> fieldsOf(const QVariantList& row, qsizetype leading, const QList<ColumnType>& types) {
    QList<Field> fields;
    for (qsizetype i = 0; i < row.size(); ++i)
        fields << field(row[i], i < leading ? ColumnType::Text : types.value(i - leading, ColumnType::Text));
    return fields;
}

QList<ColumnType> typesOf(const TableSpec& table) {
    QList<ColumnType> types;
    for (const Column& column : table.columns)
        types << column.type;
    return types;
}

} // namespace

// Each text is preceded by its UTF-8 length in four big-endian bytes, so "ab", "c" and "a", "bc"
// give different bytes. A null is the length 0xFFFFFFFF with nothing after it, which keeps it
// apart from an empty text, whose length is 0.
QByteArray encode(const QList<Field>& fields) {
    QByteArray bytes;
    for (const Field& value : fields) {
        if (!value) {
            appendLength(&bytes, 0xFFFFFFFFu);
            continue;
        }
        const QByteArray text = value->toUtf8();
        appendLength(&bytes, quint32(text.size()));
        bytes.append(text);
    }
    return bytes;
}

// The bit pattern avoids any rounding or formatting of decimals: 1.0 becomes "3ff0000000000000".
QString numberText(double value) {
    return QStringLiteral("%1").arg(std::bit_cast<std::uint64_t>(value), 16, 16, QLatin1Char('0'));
}

Field field(const QVariant& value, ColumnType type) {
    if (value.isNull())
        return std::nullopt;
    const auto typeId = value.metaType().id();
    const bool number = typeId == QMetaType::Double || typeId == QMetaType::Float || typeId == QMetaType::LongLong ||
                        typeId == QMetaType::Int || typeId == QMetaType::ULongLong || typeId == QMetaType::UInt;
    // Integers pass through double too, so 5 and 5.0 in a number column give the same text. A
    // value of another type in such a column keeps its own text.
    if (type == ColumnType::Number && number)
        return numberText(value.toDouble());
    return value.toString();
}

QList<Field> recordFields(const QVariantList& row) {
    return fieldsOf(row, 1, typesOf(usageTable()));
}

QList<Field> entryFields(const QVariantList& row) {
    // Historie_id and id lead; the history table's columns follow, Danach last.
    QList<ColumnType> types = typesOf(historyTable());
    types << ColumnType::Text;
    return fieldsOf(row, 2, types);
}

QString afterSeal(const QList<Field>& record) {
    return hexDigest(encode(record));
}

QString entrySeal(const QList<Field>& entry, const QString& previous) {
    return hexDigest(encode(entry) + QByteArray::fromHex(previous.toLatin1()));
}

QString shortSeal(const QByteArray& seal) {
    // Exactly 32 bytes are taken as a raw digest, anything else as hex text. Only whole groups of
    // four are shown, at most four of them: ten characters give two groups.
    const QByteArray hex = seal.size() == 32 ? seal.toHex() : seal.left(16).toLower();
    QStringList groups;
    for (qsizetype i = 0; i + 4 <= qMin<qsizetype>(hex.size(), 16); i += 4)
        groups << QString::fromLatin1(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

QString shortSeal(const QString& seal) {
    return shortSeal(seal.toLatin1());
}

QString newStart() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace records::Seal

/*
 * Gives each value of a row a text form, joins these into one unambiguous byte string and hashes
 * it. recordFields() and entryFields() prepare the fields, encode() runs them through an Encoder,
 * and digest() does the hashing. entrySeal() also appends the previous seal before hashing, so its
 * result is the `previous` of the next call and entries have to be sealed in order.
 */
#include "records/base/Seal.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <openssl/evp.h>

#include <bit>
#include <charconv>
#include <cstdint>

namespace records::Seal {

namespace {

// The length in front makes the field borders part of the hash: "ab", "c" gives 00000002 6162
// 00000001 63, while "a", "bc" gives 00000001 61 00000002 6263.
void appendLength(QByteArray* bytes, quint32 length) {
    char prefix[4];
    qToBigEndian(length, prefix);
    bytes->append(prefix, sizeof prefix);
}

QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(digest(bytes).toHex());
}

QList<Field> fieldsOf(const QVariantList& row, qsizetype leading, const QList<ColumnType>& types) {
    QList<Field> fields;
    // With leading = 2, row[2] takes types[0]; a position past the end of the types counts as
    // Text.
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

void Encoder::addNull() {
    // An empty text has length 0, so NULL needs a prefix of its own.
    appendLength(&m_bytes, 0xFFFFFFFFu);
}

void Encoder::addUtf8(QByteArrayView text) {
    appendLength(&m_bytes, quint32(text.size()));
    m_bytes.append(text);
}

void Encoder::addInteger(qint64 value) {
    // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
    // room; it writes no closing zero, hence the length taken from `end`.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    addUtf8(QByteArrayView(text, end - text));
}

void Encoder::addNumber(double value) {
    char text[16];
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 16; ++i)
        text[i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 0xf];
    addUtf8(QByteArrayView(text, sizeof text));
}

void Encoder::add(const Field& field) {
    if (field)
        addUtf8(field->toUtf8());
    else
        addNull();
}

// OpenSSL's SHA-256, which uses the processor's SHA instructions: a check of a million entries hashes two
// million times, and Qt's own code takes more than twice as long for each.
QByteArray digest(QByteArrayView bytes, QByteArrayView previous) {
    // One context and one fetched algorithm per thread, made at its first call and freed when it
    // ends: a context holds the state of a running hash, so threads must not share it.
    struct Context {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ~Context() {
            EVP_MD_free(sha256);
            EVP_MD_CTX_free(context);
        }
    };
    thread_local const Context hash;
    QByteArray result(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    // Initialising anew drops what an earlier call left in the context. Two updates hash the same
    // as one over the joined bytes, which saves a copy.
    if (!hash.context || !hash.sha256 || !EVP_DigestInit_ex2(hash.context, hash.sha256, nullptr) ||
        !EVP_DigestUpdate(hash.context, bytes.data(), size_t(bytes.size())) ||
        !EVP_DigestUpdate(hash.context, previous.data(), size_t(previous.size())) ||
        !EVP_DigestFinal_ex(hash.context, reinterpret_cast<unsigned char*>(result.data()), &size)) {
        // Never seen in practice; Qt's own code gives the same bytes.
        QCryptographicHash fallback(QCryptographicHash::Sha256);
        fallback.addData(bytes);
        fallback.addData(previous);
        return fallback.result();
    }
    result.truncate(size);
    return result;
}

QByteArray encode(const QList<Field>& fields) {
    Encoder encoder;
    for (const Field& value : fields)
        encoder.add(value);
    return encoder.bytes();
}

QString numberText(double value) {
    return QStringLiteral("%1").arg(std::bit_cast<std::uint64_t>(value), 16, 16, QLatin1Char('0'));
}

Field field(const QVariant& value, ColumnType type) {
    if (value.isNull())
        return std::nullopt;
    const auto typeId = value.metaType().id();
    // A whole number in a Number column goes through double too, so 1 and 1.0 get the same text
    // and the same seal.
    const bool number = typeId == QMetaType::Double || typeId == QMetaType::Float || typeId == QMetaType::LongLong ||
                        typeId == QMetaType::Int || typeId == QMetaType::ULongLong || typeId == QMetaType::UInt;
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
    // The previous seal needs no length prefix: as 32 raw bytes at the very end, its place is
    // fixed.
    return hexDigest(encode(entry) + QByteArray::fromHex(previous.toLatin1()));
}

QString shortSeal(const QByteArray& seal) {
    const QByteArray hex = seal.size() == 32 ? seal.toHex() : seal.left(16).toLower();
    QStringList groups;
    // Incomplete groups are dropped: 10 digits give two groups, and an empty seal gives an empty
    // text.
    for (qsizetype i = 0; i + 4 <= qMin<qsizetype>(hex.size(), 16); i += 4)
        groups << QString::fromLatin1(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

QString shortSeal(const QString& seal) {
    return shortSeal(seal.toLatin1());
}

QString newStart() {
    QByteArray bytes(32, Qt::Uninitialized);
    // fillRange counts in quint32, so the 32 bytes are 8 words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace records::Seal

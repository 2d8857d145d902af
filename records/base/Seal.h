#pragma once

#include "records/base/Schema.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The seal of the change history: each entry's SHA-256 over its fields and the seal of the entry before,
// so that no entry can be changed, put elsewhere or left out without the seals after it no longer matching.
// The bytes are the same on every engine; PostgreSQL builds them in SQL (PostgresDialect), SQLite through
// the program's functions on its connection (SqliteSeal), MariaDB here.
namespace records::Seal {

// A field's text form; none for NULL.
using Field = std::optional<QString>;

// For each field: FF FF FF FF for NULL, otherwise the length of its UTF-8 bytes as a 4-byte big-endian
// unsigned integer, then those bytes.
QByteArray encode(const QList<Field>& fields);

// The same encoding built one field at a time, as a check that reads a long history straight from the
// engine's bytes needs it: no list of texts per entry, and the buffer kept from one entry to the next.
class Encoder {
public:
    void clear() { m_bytes.clear(); }
    void addNull();
    void addUtf8(QByteArrayView text);
    void addInteger(qint64 value); // in decimal
    void addNumber(double value);  // as numberText()
    void add(const Field& field);
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// SHA-256 of `bytes` followed by `previous` (a seal's 32 raw bytes, or none), as 32 raw bytes.
QByteArray digest(QByteArrayView bytes, QByteArrayView previous = {});

// A number's text form: the 16 lowercase hex digits of its IEEE 754 binary64 bits, big-endian, so that
// every value (-0.0, 1e300) has one form and no engine's rounding of decimals enters.
QString numberText(double value);

// A value as a read returns it (dates read through Dialect::dateAsText) in its text form, for a column of
// `type`: a number in a Number column as numberText(); a text where SQLite keeps one in a Number column,
// and every other value, as its text; integers in decimal.
Field field(const QVariant& value, ColumnType type);

// A record as a read returns it, the key and then the usage table's columns, as the fields of Danach.
QList<Field> recordFields(const QVariantList& row);
// A history entry as a read returns it: Historie_id, id, the usage table's columns, Aenderung, Zeitpunkt,
// Benutzer, Danach.
QList<Field> entryFields(const QVariantList& row);

// Danach: SHA-256 of the record's fields (id and the five values), as 64 lowercase hex digits.
QString afterSeal(const QList<Field>& record);
// SHA-256 of the entry's encoding followed by the previous seal (64 hex digits, the chain's start value
// for the first entry) as 32 raw bytes, as 64 lowercase hex digits.
QString entrySeal(const QList<Field>& entry, const QString& previous);

// A seal as a report prints it: its first 16 hex digits in groups of four, "1a2b 3c4d 5e6f 7a8b". Takes
// the 64 hex digits or the 32 raw bytes.
QString shortSeal(const QByteArray& seal);
QString shortSeal(const QString& seal);

// A new start value for a chain: 32 random bytes of the system's generator, as 64 hex digits.
QString newStart();

} // namespace records::Seal

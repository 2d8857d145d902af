#pragma once

#include "records/base/Schema.h"
#include "records/store/StoreError.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace records {

// Conversions between stored values and the texts the window shows and takes. German forms are fixed
// here rather than taken from the system locale, so the program reads the same on every desktop.
namespace FieldFormat {

// A stored date is a wall-clock time without a zone. It is held as a QDateTime in UTC, which has no
// skipped or repeated hours, and is never converted: 2024-03-31 02:30 stays 02:30 in every zone.
QDateTime clockTime(QDate date, QTime time);

// A stored date's fields as readStored() reads them, for listings that write them out one by one.
struct ClockFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// "05.03.2024 08:15", with ":ss" only when the seconds are not zero.
QString displayDateTime(const QDateTime& value);
QString displayDateTime(const ClockFields& value);
// "1234", "1234,5": German decimal comma, no grouping, no exponent.
QString displayNumber(double value);
// The same into `text` for the values most numbers are (finite, below 10^15): how many characters it
// wrote, or 0 when the value needs displayNumber().
int writeNumber(double value, char (&text)[32]);
// What a field shows for a stored value; NULL is an empty text.
QString display(ColumnType type, const QVariant& stored);

// True when a value that is stored would show as an empty field: a non-NULL date read as no date at all
// (an invalid typed value, or an empty text where the column can hold only dates, `datesOnly`).
bool hidesStoredDate(ColumnType type, const QVariant& stored, bool datesOnly);

// The canonical stored form of a date, "YYYY-MM-DD HH:MM:SS".
QString storedDateTime(const QDateTime& value);
// Reads a stored date: the canonical form, and as other programs write it without seconds, with a "T",
// with fractions of a second or as a date alone (midnight); a QDateTime from a driver is taken by its
// date and clock time. Invalid when empty or unreadable.
QDateTime readStored(const QVariant& stored);
// The same reading, as fields, without a QDateTime.
std::optional<ClockFields> readStoredFields(const QVariant& stored);

// Reads a date as users type it: "05.03.2024 08:15", "5.3.2024 8:15", "05.03.2024", "05.03.24 08:15",
// each with optional seconds, and ISO "2024-03-05 08:15[:ss]". Invalid dates give an invalid QDateTime.
QDateTime parseDateTime(const QString& text);
// Reads a German number: "1234", "-1234,5", "1.234,5". std::nullopt when the text is none.
std::optional<double> parseNumber(const QString& text);

// The value to store for a field's text: NULL for an empty field, else the converted text,
// or an error naming the field and what it expects.
[[nodiscard]] std::variant<QVariant, StoreError> toStored(const Column& column, int columnIndex, const QString& text);

} // namespace FieldFormat
} // namespace records

/*
 * Turns stored field values into the German texts of the window and typed texts back into values
 * to store. On the way out, display() picks the form by column type; a date held as text is taken
 * apart into integer fields and written straight from them, with no QDateTime in between. On the
 * way in, toStored() matches the text against fixed patterns and yields NULL, a converted value or
 * an error for the field. Dates keep their clock digits in both directions, because each valid
 * QDateTime made here comes from clockTime().
 */
#include "records/store/FieldFormat.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace records::FieldFormat {

namespace {

// The layout must stay one that parseStored() accepts, since storedDateTime() writes with it and
// readStored() reads the result back.
const QString storedFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Empty time parts count as zero, so a date typed alone becomes midnight. QDate and QTime do the
// range checks that the patterns of parseDateTime() leave open: 31.02.2024 or 24:00 matches a
// pattern but ends here as an invalid QDateTime.
QDateTime dateTimeFrom(int year, int month, int day, const QString& hour, const QString& minute,
                       const QString& second) {
    const QDate date(year, month, day);
    const QTime time(hour.isEmpty() ? 0 : hour.toInt(), minute.isEmpty() ? 0 : minute.toInt(),
                     second.isEmpty() ? 0 : second.toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return clockTime(date, time);
}

// Reads `count` digits at `at`; -1 when one of them is none.
int digits(QStringView text, qsizetype at, int count) {
    // The length check comes before any access, so callers may ask for positions past the end and
    // get -1.
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// "YYYY-MM-DD[( |T)HH:MM[:SS[.f…]]]", read by hand: it runs for every date of every listing.
std::optional<ClockFields> parseStored(QStringView text) {
    ClockFields fields;
    fields.year = digits(text, 0, 4);
    fields.month = digits(text, 5, 2);
    fields.day = digits(text, 8, 2);
    // The digit checks stand first: once the day at 8 and 9 has been read, the text has at least
    // ten characters and text[4] and text[7] exist.
    if (fields.year < 0 || fields.month < 0 || fields.day < 0 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    const bool validDate = QDate::isValid(fields.year, fields.month, fields.day);
    if (text.size() == 10)
        return validDate ? std::optional(fields) : std::nullopt;
    // Lengths 11 to 15 cannot hold a whole HH:MM and are refused; from 16 on, the separators at 10
    // and 13 can be read.
    if (text.size() < 16 || (text[10] != u' ' && text[10] != u'T') || text[13] != u':')
        return std::nullopt;
    fields.hour = digits(text, 11, 2);
    fields.minute = digits(text, 14, 2);
    if (text.size() > 16) {
        // With 17 or 18 characters the seconds are cut short, digits() gives -1 and the text is
        // refused.
        fields.second = digits(text, 17, 2);
        if (text[16] != u':' || fields.second < 0)
            return std::nullopt;
        if (text.size() > 19) {
            if (text[19] != u'.' || text.size() == 20)
                return std::nullopt;
            // Every fraction digit must be a digit, but only the first three count: ".25" gives
            // 200 + 50 = 250 ms, and ".1239" gives 123 ms, cut off rather than rounded.
            for (qsizetype i = 20; i < text.size(); ++i) {
                if (digits(text, i, 1) < 0)
                    return std::nullopt;
                if (i < 23)
                    fields.millisecond += digits(text, i, 1) * (i == 20 ? 100 : i == 21 ? 10 : 1);
            }
        }
    }
    // An hour or minute that was not made of digits is still -1 here, so this check has to come
    // before the fields are returned.
    if (fields.hour < 0 || fields.minute < 0 || !validDate ||
        !QTime::isValid(fields.hour, fields.minute, fields.second, fields.millisecond))
        return std::nullopt;
    return fields;
}

} // namespace

QDateTime clockTime(QDate date, QTime time) {
    return QDateTime(date, time, Qt::UTC);
}

// Written from the fields rather than through a format pattern: it runs for every date shown or listed.
QString displayDateTime(const QDateTime& value) {
    const QDate date = value.date();
    const QTime time = value.time();
    // The fixed-width writer below has room for four year digits and no sign, so other years, and
    // values without a valid time, go through Qt's formatter.
    if (date.year() < 0 || date.year() > 9999 || !time.isValid())
        return value.toString(time.second() != 0 ? QStringLiteral("dd.MM.yyyy HH:mm:ss")
                                                 : QStringLiteral("dd.MM.yyyy HH:mm"));
    return displayDateTime(
        ClockFields{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec()});
}

// For years 0 to 9999, as every stored date has.
QString displayDateTime(const ClockFields& value) {
    const bool seconds = value.second != 0;
    // Filling with colons puts those at 13 and 16 in place already; only the dots and the space
    // are set separately. The length is 16 for "05.03.2024 08:15" and 19 with seconds.
    QString text(seconds ? 19 : 16, QLatin1Char(':'));
    const auto put = [&text](qsizetype at, int number, int width) {
        // Writes from the last digit to the first, which pads with zeros: 5 in width 2 puts '5' at
        // the right, then 0 % 10 before it.
        for (qsizetype i = at + width - 1; i >= at; --i, number /= 10)
            text[i] = QLatin1Char(char('0' + number % 10));
    };
    put(0, value.day, 2);
    text[2] = QLatin1Char('.');
    put(3, value.month, 2);
    text[5] = QLatin1Char('.');
    put(6, value.year, 4);
    text[10] = QLatin1Char(' ');
    put(11, value.hour, 2);
    put(14, value.minute, 2);
    if (seconds)
        put(17, value.second, 2);
    return text;
}

QString displayNumber(double value) {
    // writeNumber() adds no terminating zero, so the text is built from the returned length.
    char written[32];
    if (const int length = writeNumber(value, written))
        return QString::fromLatin1(written, length);
    QString text = QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
    text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

// std::to_chars writes the same shortest digits as QLocale below 10^15; above, it writes every digit of the
// binary value where QLocale pads the shortest ones with zeros, and it writes -0 where QLocale writes 0.
int writeNumber(double value, char (&text)[32]) {
    // The negated comparison also catches NaN, for which every comparison is false. Zero is left
    // out for the sake of -0.
    if (!(std::fabs(value) < 1e15) || value == 0)
        return 0;
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // A tiny value such as 1e-40 needs more than 32 characters without an exponent; to_chars then
    // reports an error and the caller falls back to QLocale.
    if (error != std::errc())
        return 0;
    std::replace(text, end, '.', ',');
    return int(end - text);
}

QString display(ColumnType type, const QVariant& stored) {
    if (stored.isNull())
        return {};
    switch (type) {
    case ColumnType::Text:
        break;
    case ColumnType::DateTime: {
        // A driver's QDateTime goes through readStored(), which has no year limit, whereas
        // readStoredFields() refuses years outside 0 to 9999; displayDateTime() can still write
        // those.
        if (stored.typeId() == QMetaType::QDateTime) {
            if (const QDateTime value = readStored(stored); value.isValid())
                return displayDateTime(value);
        } else if (const auto value = readStoredFields(stored)) {
            return displayDateTime(*value);
        }
        break; // a text some other program stored: shown as it is
    }
    case ColumnType::Number: {
        bool ok = false;
        const double value = stored.toDouble(&ok);
        // A text in a number column is shown as stored even when it converts: "1.50" stays "1.50"
        // and does not become "1,5".
        if (ok && stored.typeId() != QMetaType::QString)
            return displayNumber(value);
        break;
    }
    }
    return stored.toString();
}

bool hidesStoredDate(ColumnType type, const QVariant& stored, bool datesOnly) {
    // Decided by what display() really returns, so the two cannot disagree; an unreadable but
    // non-empty text is visible and therefore not hidden.
    if (type != ColumnType::DateTime || stored.isNull() || !display(type, stored).isEmpty())
        return false;
    // What is left shows as empty. If it is a text, it is an empty one, which counts only where
    // the column can hold nothing but dates.
    return datesOnly || stored.typeId() != QMetaType::QString;
}

QString storedDateTime(const QDateTime& value) {
    // Writes the value's own date and clock time without converting zones, and drops milliseconds.
    return value.toString(storedFormat);
}

QDateTime readStored(const QVariant& stored) {
    if (stored.typeId() == QMetaType::QDateTime) {
        const QDateTime value = stored.toDateTime();
        // Rebuilt from date and time instead of converted, so a driver's 08:15 in local time stays
        // 08:15.
        return value.isValid() ? clockTime(value.date(), value.time()) : QDateTime();
    }
    const auto fields = readStoredFields(stored);
    if (!fields)
        return {};
    return clockTime(QDate(fields->year, fields->month, fields->day),
                     QTime(fields->hour, fields->minute, fields->second, fields->millisecond));
}

std::optional<ClockFields> readStoredFields(const QVariant& stored) {
    if (stored.isNull())
        return std::nullopt;
    if (stored.typeId() == QMetaType::QDateTime) {
        const QDateTime value = stored.toDateTime();
        if (!value.isValid() || value.date().year() < 0 || value.date().year() > 9999)
            return std::nullopt;
        const QDate date = value.date();
        const QTime time = value.time();
        return ClockFields{date.year(),   date.month(),  date.day(), time.hour(),
                           time.minute(), time.second(), time.msec()};
    }
    // Views the string inside the variant to spare a copy. The type check makes the cast valid,
    // and the result holds only integers, so nothing points into the variant afterwards.
    if (stored.typeId() == QMetaType::QString)
        return parseStored(QStringView(*static_cast<const QString*>(stored.constData())));
    return parseStored(stored.toString());
}

QDateTime parseDateTime(const QString& text) {
    static const QRegularExpression german(
        QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4}|\d{2})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$)"));

    const QString input = text.trimmed();
    // Trying German first is no matter of precedence: one pattern needs dots and the other
    // hyphens, so no text matches both. Groups that took no part in the match come back empty,
    // which dateTimeFrom() reads as zero.
    if (const auto m = german.match(input); m.hasMatch()) {
        int year = m.captured(3).toInt();
        // "05.03.24" gives 2024 and "05.03.99" gives 2099.
        if (m.capturedLength(3) == 2)
            year += 2000; // a log of vehicle uses holds no dates of the last century written short
        return dateTimeFrom(year, m.captured(2).toInt(), m.captured(1).toInt(), m.captured(4), m.captured(5),
                            m.captured(6));
    }
    if (const auto m = iso.match(input); m.hasMatch())
        return dateTimeFrom(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4),
                            m.captured(5), m.captured(6));
    return {};
}

std::optional<double> parseNumber(const QString& text) {
    // Grouping dots only in whole groups of three, so "1.5" is refused rather than read as 15.
    static const QRegularExpression german(QStringLiteral(R"(^[+-]?(?:\d{1,3}(?:\.\d{3})+|\d+)(?:,\d+)?$)"));
    const QString input = text.trimmed();
    if (!german.match(input).hasMatch())
        return std::nullopt;
    QString plain = input;
    // The order matters: grouping dots go first, then the comma becomes the decimal point.
    // "1.234,5" turns into "1234,5" and then "1234.5"; the other way round the decimal point would
    // be removed too.
    plain.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = QLocale::c().toDouble(plain, &ok);
    // The pattern sets no limit on the digits, so a number too large for a double can get this far
    // and is refused.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::variant<QVariant, StoreError> toStored(const Column& column, int columnIndex, const QString& text) {
    // Only a truly empty text becomes NULL. Blanks alone are kept in a text column and are an
    // error in a date or number column.
    if (text.isEmpty())
        return QVariant();
    switch (column.type) {
    case ColumnType::Text:
        return QVariant(text);
    case ColumnType::DateTime:
        if (const QDateTime value = parseDateTime(text); value.isValid())
            return QVariant(storedDateTime(value));
        // Both texts go into one arg() call, which fills the places in a single pass: a "%2" typed
        // by the user stays as typed.
        return StoreError{StoreError::Kind::Field,
                          QStringLiteral("„%1“ ist im Feld „%2“ kein gültiges Datum.\n"
                                         "Erwartet wird ein Datum wie 05.03.2024 08:15 oder 05.03.2024.")
                              .arg(text, column.label),
                          columnIndex};
    case ColumnType::Number:
        if (const auto value = parseNumber(text))
            return QVariant(*value);
        return StoreError{StoreError::Kind::Field,
                          QStringLiteral("„%1“ ist im Feld „%2“ keine gültige Zahl.\n"
                                         "Erwartet wird eine Zahl wie 1234 oder 1234,5.")
                              .arg(text, column.label),
                          columnIndex};
    }
    return QVariant(text);
}

} // namespace records::FieldFormat

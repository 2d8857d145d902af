#pragma once

#include "records/base/Schema.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstring>
#include <optional>

// What the importer and its Access reader (kfz-nutzung-mdb-reader) say to each other. The importer
// writes one request to the reader's standard input; the reader sends frames over descriptor 3: a type
// byte, the payload's length (4 bytes), the payload. Both run on the same machine, so numbers go in the
// machine's own byte order.
namespace records::frames {

namespace kind {
constexpr char opened = 'O'; // every table found, with its columns
constexpr char table = 'T';  // the next table begins: the row count its definition records (8 bytes)
constexpr char row = 'R';    // the values of one row
constexpr char value = 'V';  // a row with a value that does not convert: the message
constexpr char tableEnd = 'Z';
constexpr char done = 'D';  // every table read whole
constexpr char error = 'E'; // the reader's refusal: its kind (1 byte), the message
} // namespace kind

// Values in a row: a tag byte, then nothing, 8 bytes of a double, or a length and UTF-16 text.
enum Tag : char { Null = 0, Number = 1, Text = 2 };

constexpr qsizetype headerSize = 5;
constexpr int rowsFd = 3;
// The reader's exit status when an allocation was refused: it sends nothing more after one, not even
// its refusal, which it could not be sure to make.
constexpr int memoryExhausted = 5;

template <typename T> void appendNumber(QByteArray& out, T number) {
    out.append(reinterpret_cast<const char*>(&number), sizeof number);
}

template <typename T> bool takeNumber(const char*& at, const char* end, T& number) {
    if (end - at < qsizetype(sizeof number))
        return false;
    std::memcpy(&number, at, sizeof number);
    at += sizeof number;
    return true;
}

inline void appendText(QByteArray& out, const QString& text) {
    appendNumber(out, quint32(text.size()));
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

inline QString takeText(const char*& at, const char* end, bool& ok) {
    quint32 units = 0;
    if (!takeNumber(at, end, units) || quint64(end - at) < quint64(units) * 2)
        return ok = false, QString();
    QString text(qsizetype(units), Qt::Uninitialized);
    std::memcpy(text.data(), at, size_t(units) * 2);
    at += qsizetype(units) * 2;
    return text;
}

// What the reader is asked to do: read these tables of this file within these limits.
struct Request {
    qint64 parent = 0;      // the importer's process id: the reader ends when it is gone
    qint64 memoryBytes = 0; // address space beyond what the reader uses when it starts
    qint32 seconds = 0;     // CPU time
    QString path;
    QList<TableSpec> tables; // name and columns only
};

inline QByteArray encodeRequest(const Request& request) {
    QByteArray out;
    appendNumber(out, request.parent);
    appendNumber(out, request.memoryBytes);
    appendNumber(out, request.seconds);
    appendText(out, request.path);
    appendNumber(out, quint32(request.tables.size()));
    for (const TableSpec& table : request.tables) {
        appendText(out, table.name);
        appendNumber(out, quint32(table.columns.size()));
        for (const Column& column : table.columns) {
            appendText(out, column.name);
            appendText(out, column.label);
            appendNumber(out, quint8(column.type));
            appendNumber(out, quint8(column.required));
        }
    }
    return out;
}

inline std::optional<Request> decodeRequest(const QByteArray& bytes) {
    const char* at = bytes.constData();
    const char* end = at + bytes.size();
    Request request;
    quint32 tables = 0;
    bool ok = takeNumber(at, end, request.parent) && takeNumber(at, end, request.memoryBytes) &&
              takeNumber(at, end, request.seconds);
    request.path = takeText(at, end, ok);
    ok = ok && takeNumber(at, end, tables) && tables <= 16;
    for (quint32 t = 0; ok && t < tables; ++t) {
        TableSpec table;
        table.name = takeText(at, end, ok);
        quint32 columns = 0;
        ok = ok && takeNumber(at, end, columns) && columns <= 256;
        for (quint32 c = 0; ok && c < columns; ++c) {
            Column column{takeText(at, end, ok), takeText(at, end, ok), ColumnType::Text};
            quint8 type = 0, required = 0;
            ok = ok && takeNumber(at, end, type) && takeNumber(at, end, required) && type <= quint8(ColumnType::Number);
            column.type = ColumnType(type);
            column.required = required != 0;
            table.columns << column;
        }
        request.tables << table;
    }
    if (!ok || at != end)
        return std::nullopt;
    return request;
}

} // namespace records::frames

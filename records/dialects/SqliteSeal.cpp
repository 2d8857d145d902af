/*
 * Computes the seal of a history entry inside SQLite through two SQL functions. SQLite calls
 * seal() with the previous seal first and the fields after it; add() feeds the fields to an
 * encoder, and Seal::digest() joins the encoded bytes with the previous seal. registerOn()
 * attaches both functions to one connection and, if both succeed, sets the flag that available()
 * reads.
 */
#include "records/dialects/SqliteSeal.h"

#include "records/base/Seal.h"

#include <QByteArray>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>

namespace records::SqliteSeal {

namespace {

// Shared by all threads and not set back here: one success answers for the process, yet a
// connection still needs its own registerOn() before its SQL may call the functions.
std::atomic<bool> registered{false};

// As Qt's driver reads the value and Seal::field() takes it for a column that is no number: a text that is
// valid UTF-8 as its bytes (the driver's UTF-16 gives them back unchanged), an integer in decimal.
void add(sqlite3_value* value, Seal::Encoder& encoder) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        encoder.addNull();
        return;
    case SQLITE_INTEGER:
        encoder.addInteger(sqlite3_value_int64(value));
        return;
    case SQLITE_FLOAT:
        encoder.add(QVariant(sqlite3_value_double(value)).toString());
        return;
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
        encoder.add(QVariant(QByteArray(blob, sqlite3_value_bytes(value))).toString());
        return;
    }
    default: {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const QByteArrayView text(bytes, sqlite3_value_bytes(value));
        if (text.isValidUtf8()) {
            encoder.addUtf8(text);
            return;
        }
        const auto* utf16 = static_cast<const QChar*>(sqlite3_value_text16(value));
        encoder.add(QString(utf16, sqlite3_value_bytes16(value) / qsizetype(sizeof(QChar))));
    }
    }
}

void seal(sqlite3_context* context, int count, sqlite3_value** values) {
    thread_local Seal::Encoder encoder;
    // The encoder outlives the call on its thread, so without this the last entry's fields would
    // enter the new seal.
    encoder.clear();
    // Starts at 1 because values[0] is the previous seal, which is decoded below from 64 hex
    // digits to 32 raw bytes, or stays empty for NULL.
    for (int i = 1; i < count; ++i)
        add(values[i], encoder);
    QByteArray previous;
    if (count > 0 && sqlite3_value_type(values[0]) != SQLITE_NULL)
        previous = QByteArray::fromHex(
            QByteArrayView(reinterpret_cast<const char*>(sqlite3_value_text(values[0])), sqlite3_value_bytes(values[0]))
                .toByteArray());
    const QByteArray hex = Seal::digest(encoder.bytes(), previous).toHex();
    sqlite3_result_text(context, hex.constData(), int(hex.size()), SQLITE_TRANSIENT);
}

void number(sqlite3_context* context, int /*count*/, sqlite3_value** values) {
    const int type = sqlite3_value_type(values[0]);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        sqlite3_result_value(context, values[0]);
        return;
    }
    // Integers are read as doubles too, so 12 and 12.0 get the same text however SQLite stored
    // them.
    const QByteArray text = Seal::numberText(sqlite3_value_double(values[0])).toLatin1();
    sqlite3_result_text(context, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

bool registerOn(sqlite3* handle) {
    // -1 accepts any number of arguments. SQLITE_DETERMINISTIC holds because both results depend
    // on the arguments alone.
    const bool done = sqlite3_create_function_v2(handle, "kfz_siegel", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                                 seal, nullptr, nullptr, nullptr) == SQLITE_OK &&
                      sqlite3_create_function_v2(handle, "kfz_zahl", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                                 number, nullptr, nullptr, nullptr) == SQLITE_OK;
    if (done)
        registered = true;
    return done;
}

bool available() {
    return registered;
}

} // namespace records::SqliteSeal

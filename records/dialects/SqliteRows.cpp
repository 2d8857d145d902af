/*
 * Runs one prepared statement on a SQLite handle and converts a column only when the caller asks
 * for it. The constructor prepares, bind() fills placeholders, next() steps, and the column
 * readers look at the current row, so they may be used only after next() has returned true. The
 * first failure stays in m_error and makes next() return false from then on. read() and readText()
 * compare the stored bytes with what the caller already holds before they convert anything.
 */
#include "records/dialects/SqliteRows.h"

#include <QAnyStringView>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

namespace records {

namespace {

// Whether Qt's driver runs on the SQLite library linked here: a driver built with a copy of its own makes
// handles that only its own copy may use.
bool driverSharesTheLibrary(const QSqlDatabase& connection) {
    // Asked once, of the first connection that gets here; later connections reuse the answer
    // without a query.
    static const bool shares = [&connection] {
        QSqlQuery query(QStringLiteral("SELECT sqlite_source_id()"), connection);
        return query.next() && query.value(0).toString() == QLatin1String(sqlite3_sourceid());
    }();
    return shares;
}

} // namespace

sqlite3* SqliteRows::handleOf(const QSqlDatabase& connection) {
    const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
    // The order matters: the type name rules out a server's connection before sqlite_source_id()
    // is asked, which would fail there and leave false in the static for the rest of the process.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0 || !driverSharesTheLibrary(connection))
        return nullptr;
    // The variant holds the pointer itself, so constData() is the address of a sqlite3* and is
    // read through once.
    return *static_cast<sqlite3* const*>(handle.constData());
}

SqliteRows::SqliteRows(sqlite3* handle, const QString& statement)
    : m_handle(handle) {
    const QByteArray text = statement.toUtf8();
    // When preparing fails, SQLite leaves m_statement null; bind() and next() then return false,
    // and finalizing null does nothing.
    if (const int code = sqlite3_prepare_v2(m_handle, text.constData(), int(text.size()), &m_statement, nullptr);
        code != SQLITE_OK)
        fail(code, QStringLiteral("Unable to execute statement"));
}

SqliteRows::~SqliteRows() {
    sqlite3_finalize(m_statement);
}

// In the words and with the number Qt's driver gives, so that the dialect reads it as it reads the driver's.
void SqliteRows::fail(int code, const QString& what) {
    // Later failures mostly follow from the first, so the first is the one kept.
    if (m_error.isValid())
        return;
    // sqlite3_errmsg() speaks of the latest call on the handle, so fail() has to run directly
    // after the call that failed.
    m_error =
        QSqlError(what, QString::fromUtf8(sqlite3_errmsg(m_handle)), QSqlError::StatementError, QString::number(code));
}

bool SqliteRows::bind(const char* placeholder, const QString& value) {
    // SQLite counts parameters from 1, so 0 covers both an unknown name and a statement that was
    // never prepared. Neither is recorded in m_error here.
    const int index = m_statement ? sqlite3_bind_parameter_index(m_statement, placeholder) : 0;
    if (index == 0)
        return false;
    const QByteArray text = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone when this method returns.
    const int code = sqlite3_bind_text(m_statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK)
        fail(code, QStringLiteral("Unable to bind parameters"));
    return code == SQLITE_OK;
}

bool SqliteRows::bind(const char* placeholder, qint64 value) {
    const int index = m_statement ? sqlite3_bind_parameter_index(m_statement, placeholder) : 0;
    if (index == 0)
        return false;
    const int code = sqlite3_bind_int64(m_statement, index, value);
    if (code != SQLITE_OK)
        fail(code, QStringLiteral("Unable to bind parameters"));
    return code == SQLITE_OK;
}

bool SqliteRows::next() {
    if (!m_statement || m_error.isValid())
        return false;
    // Callers stop at the first false: stepping a finished statement again would reset it and run
    // it from the start.
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code != SQLITE_DONE)
        fail(code, QStringLiteral("Unable to fetch row"));
    return false;
}

qint64 SqliteRows::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

bool SqliteRows::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

SqliteRows::Storage SqliteRows::storage(int column) const {
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return Storage::Integer;
    case SQLITE_FLOAT:
        return Storage::Real;
    case SQLITE_NULL:
        return Storage::Null;
    case SQLITE_BLOB:
        return Storage::Blob;
    default:
        return Storage::Text;
    }
}

double SqliteRows::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

QByteArrayView SqliteRows::bytes(int column) const {
    // The text is fetched before its length, because fetching may convert the value and the count
    // must describe the converted bytes. NULL gives a null pointer and length 0.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
}

bool SqliteRows::holds(int column, QByteArrayView text) const {
    // The type is asked before the text, since SQLite leaves it undefined after a conversion. A
    // stored number 12 therefore does not match the text "12".
    if (sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return false;
    const auto* bytes = sqlite3_column_text(m_statement, column);
    return QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column)) == text;
}

// SQLite's own conversion where a text is no valid UTF-8, as Qt's driver reads every text through it.
QString SqliteRows::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const QByteArrayView utf8(bytes, sqlite3_column_bytes(m_statement, column));
    if (utf8.isValidUtf8())
        return QString::fromUtf8(utf8);
    // The length comes in bytes, so 6 bytes make 3 QChars. Converting to UTF-16 may invalidate
    // `bytes`, which is no longer needed at this point.
    return QString(static_cast<const QChar*>(sqlite3_column_text16(m_statement, column)),
                   sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
}

QVariant SqliteRows::value(int column) const {
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
    default:
        return text(column);
    }
}

// Compared before anything is converted; a text that is no valid UTF-8 is never taken for the same.
bool SqliteRows::holdsText(int column, const QString& text) const {
    // A null QString stands for NULL; were it taken as equal to a stored empty text, readText()
    // would leave null where an empty text belongs.
    if (text.isNull() || sqlite3_column_type(m_statement, column) != SQLITE_TEXT)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const QUtf8StringView utf8(bytes, sqlite3_column_bytes(m_statement, column));
    // A broken byte could compare equal to a replacement character in `text`, hence the validity
    // check, which is paid only for texts that match.
    return QAnyStringView::equal(text, utf8) && QByteArrayView(bytes, utf8.size()).isValidUtf8();
}

void SqliteRows::read(int column, QVariant& value) const {
    // The type test guards the cast, which is right only for a variant holding a QString.
    if (value.typeId() == QMetaType::QString && holdsText(column, *static_cast<const QString*>(value.constData())))
        return;
    value = this->value(column);
}

void SqliteRows::readText(int column, QString& text) const {
    if (holdsText(column, text))
        return;
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL:
        text = QString();
        break;
    case SQLITE_TEXT:
        text = this->text(column);
        break;
    default:
        text = value(column).toString();
    }
}

} // namespace records

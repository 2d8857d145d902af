/*
 * Decides from the file system and the first 2 KB whether a file is an Access database that can be
 * imported, and says why not. checkAccessFile() makes sure it is an ordinary file and reads the
 * header bytes; readHeader() then tests signature, version, length and password block. The order
 * matters: the version sets the page size and the password layout, and the password block can be
 * read only after rc4() has unmasked the header. On success the caller gets the version, the page
 * size and count, and whether the file is encoded.
 */
#include "mdbreader/MdbCheck.h"

#include "records/base/SystemError.h"

#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <array>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace records {

namespace {

using Kind = MdbError::Kind;

constexpr int jet3PageSize = 2048;
constexpr int jet4PageSize = 4096;
constexpr int headerBytes = jet3PageSize; // what both versions keep in their first 2 KB
constexpr int passwordOffset = 0x42;
constexpr int minimumPages = 3;

// The format versions in the header, as libmdb numbers them (MDB_VER_*).
constexpr int jet3 = 0;
constexpr int jet4 = 1;
constexpr int accdb2007 = 2;
constexpr int accdb2019 = 6;

// Works in place and is its own inverse, as the key stream is only XORed onto the data. The key is
// used as four bytes, lowest first, repeated over the 256 steps of the set-up.
void rc4(quint32 key, unsigned char* data, int size) {
    std::array<unsigned char, 256> state;
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + ((key >> (8 * (i % 4))) & 0xff)) & 0xff;
        std::swap(state[i], state[j]);
    }
    for (int n = 0, i = 0, j = 0; n < size; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        data[n] ^= state[(state[i] + state[j]) & 0xff];
    }
}

QString number(qint64 value) {
    return QLocale(QLocale::German, QLocale::Germany).toString(value);
}

// Characters of a password, then only zeros: anything else in the password block is damage.
enum class PasswordBlock { Empty, Password, Damaged };

// The text ends at the first zero. Units 0x61 0x62 0 0 are a password, 0x61 0 0x62 0 are damage
// because something follows the zero, and all zeros mean no password. A block filled to its last
// unit has no zero and still counts as a password.
template <typename Unit> PasswordBlock passwordShape(const QList<Unit>& units) {
    int length = 0;
    while (length < units.size() && units[length] != 0)
        ++length;
    for (int i = length; i < units.size(); ++i) {
        if (units[i] != 0)
            return PasswordBlock::Damaged;
    }
    for (int i = 0; i < length; ++i) {
        if (units[i] < 0x20)
            return PasswordBlock::Damaged;
    }
    return length == 0 ? PasswordBlock::Empty : PasswordBlock::Password;
}

// Jet 4 masks the password with the whole days of the creation date, Jet 3 keeps it as it is.
std::variant<PasswordBlock, MdbError> passwordBlock(const unsigned char* page, int version, const QString& shown) {
    // The page must already be unmasked. Jet 3 has one byte per character, 20 in all; Jet 4 has 20
    // units of two bytes from the same offset.
    if (version == jet3) {
        QList<unsigned char> bytes(page + passwordOffset, page + passwordOffset + 20);
        return passwordShape(bytes);
    }
    double created;
    // Copied because 0x72 is no multiple of eight, so a double must not be read there through a
    // cast pointer.
    std::memcpy(&created, page + 0x72, sizeof created);
    // The limit keeps the conversion to qint32 below defined; isfinite() is needed for NaN, which
    // is not greater than any limit.
    if (!std::isfinite(created) || std::fabs(created) > 3e6)
        return mdbDamaged(shown, QStringLiteral("das Erstellungsdatum im Dateikopf ist ungültig"));
    const qint32 days = qint32(created);
    QList<quint16> units;
    for (int i = 0; i < 40; i += 2) {
        // The mask is the four bytes of days, lowest first, repeated. For day 36526 (0x8eae) they
        // are ae 8e 00 00: units 0, 2, 4 and so on are XORed with 0x8eae and the ones between stay
        // as they are.
        const auto low = static_cast<unsigned char>(page[passwordOffset + i] ^ (days >> (8 * (i % 4))));
        const auto high = static_cast<unsigned char>(page[passwordOffset + i + 1] ^ (days >> (8 * ((i + 1) % 4))));
        units << quint16(low | high << 8);
    }
    return passwordShape(units);
}

std::variant<MdbFileFacts, MdbError> readHeader(const QByteArray& bytes, qint64 size, const QString& shown) {
    // The length 20 is given because the signature starts with a zero byte, at which a plain C
    // string would end.
    if (bytes.size() < headerBytes || !(bytes.startsWith(QByteArray("\0\1\0\0Standard Jet DB\0", 20)) ||
                                        bytes.startsWith(QByteArray("\0\1\0\0Standard ACE DB\0", 20))))
        return MdbError{Kind::NotAccess,
                        QStringLiteral("Die Datei %1 ist keine Access-Datenbank (.mdb).").arg(mdbQuoted(shown))};
    QByteArray copy = bytes;
    auto* page = reinterpret_cast<unsigned char*>(copy.data());
    MdbFileFacts facts;
    // Offset 0x14 lies before the masked part, which starts at 0x18, so the version can be read
    // before rc4() and then choose how many bytes that covers.
    facts.version = int(qFromLittleEndian<quint32>(page + 0x14));
    if (facts.version >= accdb2007 && facts.version <= accdb2019)
        return MdbError{Kind::Unsupported,
                        QStringLiteral("Die Datei %1 hat das Format von Access 2007 oder neuer (.accdb). Bitte "
                                       "speichern Sie sie in Access im Format Access 2000 (.mdb) und importieren "
                                       "Sie diese Datei.")
                            .arg(mdbQuoted(shown))};
    if (facts.version != jet3 && facts.version != jet4)
        return MdbError{Kind::Unsupported,
                        QStringLiteral("Die Datei %1 hat ein unbekanntes Access-Format (Version %2).")
                            .arg(mdbQuoted(shown))
                            .arg(facts.version)};
    facts.pageSize = facts.version == jet3 ? jet3PageSize : jet4PageSize;
    // The division drops a remainder, which the next test catches: 10000 bytes in Jet 4 are 2
    // pages and 1808 bytes over. 8192 bytes pass that test but are only 2 pages in Jet 4, too few,
    // while in Jet 3 they are 4.
    facts.pages = size / facts.pageSize;
    if (size % facts.pageSize != 0)
        return mdbDamaged(shown, QStringLiteral("sie ist unvollständig (%1 Bytes, keine ganze Zahl von Seiten zu je "
                                                "%2 Bytes)")
                                     .arg(number(size), number(facts.pageSize)));
    // The header, the first usage maps and the catalog's definition: no database has fewer pages.
    if (facts.pages < minimumPages)
        return mdbDamaged(shown, QStringLiteral("sie ist unvollständig (%1 Bytes, %2 %3 zu je %4 Bytes; eine "
                                                "Access-Datenbank hat mindestens %5 Seiten)")
                                     .arg(number(size), number(facts.pages),
                                          facts.pages == 1 ? QStringLiteral("Seite") : QStringLiteral("Seiten"),
                                          number(facts.pageSize), number(minimumPages)));

    rc4(0x6b39dac7, page + 0x18, facts.version == jet3 ? 126 : 128);
    // Lies in the masked part, so it is read after rc4(). It is only noted here: an encoded file
    // is not refused.
    facts.encoded = qFromLittleEndian<quint32>(page + 0x3e) != 0;
    auto password = passwordBlock(page, facts.version, shown);
    if (auto* error = std::get_if<MdbError>(&password))
        return *error;
    switch (std::get<PasswordBlock>(password)) {
    case PasswordBlock::Password:
        return MdbError{Kind::Password,
                        QStringLiteral("Die Datei %1 ist mit einem Datenbankkennwort geschützt. Bitte öffnen Sie sie "
                                       "in Access exklusiv, entfernen Sie das Datenbankkennwort und importieren Sie "
                                       "die Datei danach.")
                            .arg(mdbQuoted(shown))};
    case PasswordBlock::Damaged:
        return mdbDamaged(shown, QStringLiteral("der Kennwortbereich im Dateikopf ist ungültig"));
    case PasswordBlock::Empty:
        break;
    }
    return facts;
}

} // namespace

QString mdbQuoted(const QString& text) {
    return QStringLiteral("„%1“").arg(text);
}

MdbError mdbDamaged(const QString& shownFile, const QString& what) {
    return MdbError{Kind::Damaged, QStringLiteral("Die Datei %1 ist beschädigt: %2.").arg(mdbQuoted(shownFile), what)};
}

std::variant<MdbFileFacts, MdbError> checkAccessFile(const QString& path, const QString& shown) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info{};
    // This first look gives a missing file, a folder or a pipe its own message before anything is
    // opened.
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 gibt es nicht.").arg(mdbQuoted(shown))};
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(shown), SystemError::reason(errno))};
    }
    if (S_ISDIR(info.st_mode))
        return MdbError{Kind::Unreadable, QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(mdbQuoted(shown))};
    if (!S_ISREG(info.st_mode))
        return MdbError{Kind::Unreadable,
                        QStringLiteral("%1 ist keine gewöhnliche Datei (sondern eine Pipe, ein Gerät oder ein Socket) "
                                       "und wird nicht gelesen.")
                            .arg(mdbQuoted(shown))};
    // Without blocking: the name may have been swapped for a pipe since the look above.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return MdbError{Kind::Unreadable, QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2")
                                              .arg(mdbQuoted(shown), SystemError::reason(errno))};
    QByteArray bytes(headerBytes, '\0');
    // Size and bytes both come from the open descriptor, so they belong to the file actually read.
    // The -1 stays when that is not a regular file.
    qint64 size = -1;
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size = info.st_size;
        got = ::pread(fd, bytes.data(), headerBytes, 0);
    }
    ::close(fd);
    if (size < 0)
        return MdbError{Kind::Unreadable, QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(mdbQuoted(shown))};
    // A file shorter than 2 KB gives fewer bytes, a failed read none; readHeader() tests this
    // length before it touches an offset.
    bytes.resize(std::max<ssize_t>(got, 0));
    return readHeader(bytes, size, shown);
}

} // namespace records

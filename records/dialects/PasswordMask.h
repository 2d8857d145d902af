#pragma once

#include <QString>
#include <QStringList>

namespace records {

// Masks a password where a text shows it as the password of an address or a connection string:
// "anna:geheim@", "password=geheim", "password='geheim'", and anywhere else where it stands as a word of
// its own ("Kennwort geheim ist falsch"). A password of one or two characters is masked only in the
// first places: stars for every such letter of a message would give it away. A longer word that holds
// the password ("geheimer") stays.
class PasswordMask {
public:
    // The password decoded, and as the address writes it when that differs.
    void add(const QString& password, const QString& written = {});
    QString apply(QString text) const;
    bool isEmpty() const { return m_passwords.isEmpty(); }

private:
    static constexpr qsizetype shortest = 3; // masked as a word of its own from this length on
    QStringList m_passwords;
};

} // namespace records

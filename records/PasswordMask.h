#pragma once

#include <QString>
#include <QStringList>

namespace records {

// Masks a password where a text shows it as the password of an address or a connection string:
// "anna:geheim@", "password=geheim", "password='geheim'". Elsewhere the same letters stay, so a short
// password does not turn every matching letter of a message into stars, which would give it away.
class PasswordMask {
public:
    // The password decoded, and as the address writes it when that differs.
    void add(const QString& password, const QString& written = {});
    QString apply(QString text) const;
    bool isEmpty() const { return m_passwords.isEmpty(); }

private:
    QStringList m_passwords;
};

} // namespace records

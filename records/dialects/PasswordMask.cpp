#include "records/dialects/PasswordMask.h"

#include <QRegularExpression>

namespace records {

namespace {

// A value as libpq's connection strings quote it, without the quotes.
QString connectionStringQuoted(QString value) {
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return value;
}

} // namespace

void PasswordMask::add(const QString& password, const QString& written) {
    for (const QString& form : {password, written, connectionStringQuoted(password)}) {
        if (!form.isEmpty() && !m_passwords.contains(form))
            m_passwords << form;
    }
}

QString PasswordMask::apply(QString text) const {
    static const QString stars = QStringLiteral("********");
    for (const QString& password : m_passwords) {
        const QString word = QRegularExpression::escape(password);
        // As the address shows it ("anna:geheim@host"), and as a connection string or the address's
        // parameters show it ("password=geheim", "password='geheim'").
        const QRegularExpression inAddress(QStringLiteral("(://[^:@/\\s]*:)") + word + QStringLiteral("@"));
        const QRegularExpression asValue(QStringLiteral("(password\\s*=\\s*)(?:'") + word + QStringLiteral("'|") +
                                         word + QStringLiteral("(?=$|[\\s&;'\"]))"));
        text.replace(inAddress, QStringLiteral("\\1") + stars + QLatin1Char('@'));
        text.replace(asValue, QStringLiteral("\\1") + stars);
        // Anywhere else, as a word of its own: a server may quote it in its refusal.
        if (password.size() >= shortest) {
            const QRegularExpression alone(QStringLiteral("(?<![\\w])") + word + QStringLiteral("(?![\\w])"),
                                           QRegularExpression::UseUnicodePropertiesOption);
            text.replace(alone, stars);
        }
    }
    return text;
}

} // namespace records

/*
 * Collects user, password and socket from the option files into one result. read() runs a single
 * Reader over the files, the home directory's last; readFile() follows includes at the place where
 * they stand and hands the lines of the client groups to take(). Each assignment overwrites the
 * one before, so the order of reading decides which value wins. A file that cannot be used is
 * skipped silently.
 */
#include "records/dialects/MariaDbOptionFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace records {

namespace {

constexpr qint64 largestFile = 1 << 20; // an option file is a few lines; anything larger is not one
// The files read() names have depth 0 and each include adds one; depth 8 is still read, 9 is not,
// which ends a file that includes itself.
constexpr int deepestInclude = 8;

// A value as the option files write it: in quotes with backslash escapes, or plain up to a comment.
QString unquoted(QString value) {
    value = value.trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front()) {
        QString text;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            QChar c = value[i];
            // A backslash right before the closing quote has nothing to escape and stays as it is.
            if (c == QLatin1Char('\\') && i + 2 < value.size()) {
                const QChar next = value[++i];
                c = next == QLatin1Char('n')   ? QLatin1Char('\n')
                    : next == QLatin1Char('t') ? QLatin1Char('\t')
                    : next == QLatin1Char('s') ? QLatin1Char(' ')
                                               : next;
            }
            text += c;
        }
        return text;
    }
    // Only a '#' after a space starts a comment: geheim#1 stays whole, while "geheim #1" without
    // its quotes becomes geheim.
    if (const qsizetype comment = value.indexOf(QLatin1String(" #")); comment >= 0)
        value.truncate(comment);
    return value.trimmed();
}

class Reader {
public:
    MariaDbOptionFiles found;

    void readFile(const QString& path, int depth) {
        QFile file(path);
        // As MariaDB's clients do, a file everyone may change is ignored: anyone could set the server.
        if (depth > deepestInclude || !QFileInfo(path).isFile() || file.size() > largestFile ||
            file.permissions().testFlag(QFileDevice::WriteOther) || !file.open(QIODevice::ReadOnly | QIODevice::Text))
            return;
        // Local to each file: an included file needs its own group line, and afterwards the
        // including file goes on in the group it was in.
        bool inGroup = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
                continue;
            // Tested before "!include", which is also the start of this word and would take "dir"
            // as part of the path.
            if (line.startsWith(QLatin1String("!includedir"))) {
                readFolder(line.mid(11).trimmed(), depth + 1);
            } else if (line.startsWith(QLatin1String("!include"))) {
                readFile(line.mid(8).trimmed(), depth + 1);
            } else if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                const QString group = line.mid(1, line.size() - 2).trimmed().toLower();
                inGroup = group == QLatin1String("client") || group == QLatin1String("client-mariadb");
            } else if (inGroup) {
                take(line);
            }
        }
    }

private:
    void readFolder(const QString& path, int depth) {
        const QDir folder(path);
        // Sorted by name, so 50-b.cnf overrides 10-a.cnf; the depth was already raised by the
        // caller.
        for (const QString& name : folder.entryList({QStringLiteral("*.cnf")}, QDir::Files, QDir::Name))
            readFile(folder.filePath(name), depth);
    }

    // Option names take '-' and '_' alike.
    void take(const QString& line) {
        // Only the first '=' separates: password=a=b gives a=b. A line without one has an empty
        // value and clears what an earlier line set.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        const QString key =
            (equals < 0 ? line : line.left(equals)).trimmed().toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString value = equals < 0 ? QString() : unquoted(line.mid(equals + 1));
        if (key == QLatin1String("password"))
            found.password = value;
        else if (key == QLatin1String("user"))
            found.user = value;
        else if (key == QLatin1String("socket"))
            found.socket = value;
    }
};

} // namespace

MariaDbOptionFiles MariaDbOptionFiles::read() {
    Reader reader;
    QStringList files{QStringLiteral("/etc/my.cnf"), QStringLiteral("/etc/mysql/my.cnf")};
    for (const char* home : {"MARIADB_HOME", "MYSQL_HOME"}) {
        if (const QString folder = qEnvironmentVariable(home); !folder.isEmpty()) {
            files << QDir(folder).filePath(QStringLiteral("my.cnf"));
            // The first variable that is set decides, even if its folder holds no my.cnf.
            break;
        }
    }
    files << QDir::home().filePath(QStringLiteral(".my.cnf"));
    for (const QString& file : files)
        reader.readFile(file, 0);
    return reader.found;
}

} // namespace records

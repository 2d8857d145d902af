#pragma once

#include "cli/Command.h"

class QTextStream;

namespace cli {

// `import DATEI.mdb [--append]`: the usage records and vehicles of an Access file into the log.
class ImportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    QString description() const override;
    QList<QCommandLineOption> options() const override;
    QList<Argument> positionalArguments() const override;
    Result execute(Context& context) override;

protected:
    [[nodiscard]] records::MaybeError take(const QCommandLineParser& parser) override;
    QString surplusReason(const QString& extra, const QStringList& given) const override;

private:
    QString m_file;
    bool m_append = false;
};

// Shows how far the import is: on a terminal one line updated in place, otherwise a plain line now
// and then. Short imports show nothing.
class ImportProgress {
public:
    ImportProgress(QTextStream& stream, bool terminal)
        : m_stream(stream)
        , m_terminal(terminal) {}
    ~ImportProgress() { finish(); }

    void show(qint64 done, qint64 total);
    void finish();

    // Whether the stream writes to a terminal.
    static bool isTerminal(QTextStream& stream);

private:
    QTextStream& m_stream;
    bool m_terminal;
    bool m_lineOpen = false;
    int m_lastStep = -1;
};

} // namespace cli

#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// A private HOME and stand-ins for the tools the toolbox runs, first on PATH. Each stub prints
// what the test put in its output file; "sh" logs every "sh -c" command line and plays the start
// script when it is asked to run one.
class StubEnv
{
public:
    StubEnv() : m_oldPath(qgetenv("PATH")), m_oldHome(qgetenv("HOME"))
    {
        QDir(m_dir.path()).mkpath("bin");
        QDir(m_dir.path()).mkpath("out");
        QDir(m_dir.path()).mkpath("home");
        writeScript("sh", "#!/bin/sh\n"
                          "if [ \"$1\" = -c ]; then\n"
                          "  printf '%s\\n' \"$2\" >> \"$KORVEX_STUB_DIR/commands.log\"\n"
                          "  exec /bin/sh \"$@\"\n"
                          "fi\n"
                          "printf '%s\\n' \"$*\" >> \"$KORVEX_STUB_DIR/scripts.log\"\n"
                          "if [ -f \"$KORVEX_STUB_DIR/pidof.started\" ]; then\n"
                          "  cp \"$KORVEX_STUB_DIR/pidof.started\" \"$KORVEX_STUB_DIR/pidof\"\n"
                          "fi\n");
        writeScript("dpkg", "#!/bin/sh\ncat \"$KORVEX_STUB_DIR/dpkg-$2\" 2>/dev/null\n");
        for (const char *tool : {"pidof", "lsusb", "lsb_release"})
            writeScript(tool,
                        QString("#!/bin/sh\ncat \"$KORVEX_STUB_DIR/%1\" 2>/dev/null\n").arg(tool));
        qputenv("PATH", QFile::encodeName(m_dir.path() + "/bin") + ":" + m_oldPath);
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("KORVEX_STUB_DIR", QFile::encodeName(m_dir.path() + "/out"));
    }
    ~StubEnv()
    {
        qputenv("PATH", m_oldPath);
        qputenv("HOME", m_oldHome);
    }

    QString home() const { return m_dir.path() + "/home"; }
    // What the stub named `tool` prints; for dpkg the name is "dpkg-<package>".
    void setOutput(const QString &tool, const QByteArray &text)
    {
        QFile file(m_dir.path() + "/out/" + tool);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }
    void setDistributor(const QString &name)
    {
        setOutput("lsb_release", "Distributor ID:\t" + name.toUtf8() + "\n");
    }
    QStringList commands() const { return lines("commands.log"); }
    QStringList scripts() const { return lines("scripts.log"); }

private:
    void writeScript(const QString &name, const QString &text)
    {
        QFile file(m_dir.path() + "/bin/" + name);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList lines(const QString &name) const
    {
        QFile file(m_dir.path() + "/out/" + name);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    QByteArray m_oldHome;
};

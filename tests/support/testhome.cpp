/*
 * Prepares a temporary home for one korvexd run. The constructor picks a port pair and creates the
 * stubs and SANE folders. The writers put Config.ini and shell stubs inside that home.
 * environment() builds a minimal environment that points at them. The folder lives as long as the
 * object.
 */
#include "testhome.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

TestHome::TestHome() : plainPort(freePortPair())
{
    QDir().mkpath(stubDir());
    QDir().mkpath(saneConfigDir());
}

QString TestHome::configDir(const QString &relative) const
{
    return dir.path() + "/" + relative;
}

void TestHome::writeConfig(const QString &extra, const QString &relative) const
{
    // For example, port 40000 and extra "Foo=1" give "[System]\nPort=40000\nFoo=1".
    writeRawConfig(QString("[System]\nPort=%1\n%2").arg(plainPort).arg(extra).toUtf8(), relative);
}

void TestHome::writeRawConfig(const QByteArray &bytes, const QString &relative) const
{
    // The settings folder is created first. A failed open writes nothing and reports no error.
    QDir().mkpath(configDir(relative));
    QFile file(configDir(relative) + "/Config.ini");
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void TestHome::writeStub(const QString &name, const QString &body) const
{
    QFile file(stubDir() + "/" + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    // The owner may read, write and execute, and everyone else may read and execute, so korvexd
    // can run the script from PATH.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

void TestHome::writeLsbRelease(const QString &distributor) const
{
    writeStub("lsb_release", QString("printf 'Distributor ID:\\t%1\\n'").arg(distributor));
}

QProcessEnvironment TestHome::environment() const
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // Starts empty rather than from the system environment, so only the listed variables reach the
    // child.
    QProcessEnvironment env;
    env.insert("HOME", dir.path());
    // The stubs come first on PATH so they shadow system programs of the same name. The fallback
    // is used only when the test's own PATH is unset.
    env.insert("PATH", stubDir() + ":" + system.value("PATH", "/usr/bin:/bin"));
    env.insert("SANE_CONFIG_DIR", saneConfigDir());
    for (const char *name : {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (system.contains(name))
            env.insert(name, system.value(name));
    }
    return env;
}

quint16 TestHome::freePortPair()
{
    // Asks the system for any free port, then tries to bind the next one as well. Both servers
    // close at the end of each attempt, so the pair is only known to be free when it is chosen.
    // Skipping 65534 and above keeps port + 1 at most 65534, and after 50 failed attempts the
    // result is 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::Any, 0))
            continue;
        const quint16 port = first.serverPort();
        if (port >= 65534)
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::Any, port + 1))
            return port;
    }
    return 0;
}

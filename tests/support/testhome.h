#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A throw-away HOME for one korvexd run:
// - a free port pair (port(), port() + 1 both free when chosen),
// - "Config.ini" writers for the settings folder (".korvex" unless told otherwise),
// - a stubs folder put first on PATH, with writeStub() to drop a shell script there,
// - a SANE_CONFIG_DIR of its own ("<home>/sane", empty unless the test fills it),
// - environment(): HOME, PATH, SANE_CONFIG_DIR set, LD_LIBRARY_PATH and the sanitizer
//   options passed through from the test's own environment.
class TestHome
{
public:
    TestHome();

    bool isValid() const { return dir.isValid() && plainPort != 0; }
    QString path() const { return dir.path(); }
    quint16 port() const { return plainPort; }
    QString stubDir() const { return dir.path() + "/stubs"; }
    QString saneConfigDir() const { return dir.path() + "/sane"; }
    // The settings folder: home + "/" + relative (".korvex" by default).
    QString configDir(const QString &relative = ".korvex") const;

    // Writes Config.ini with "[System]" "Port=<port()>" followed by extra INI lines.
    void writeConfig(const QString &extra = QString(), const QString &relative = ".korvex") const;
    // Writes Config.ini with exactly these bytes.
    void writeRawConfig(const QByteArray &bytes, const QString &relative = ".korvex") const;
    // Writes an executable "#!/bin/sh" script named name into the stubs folder.
    void writeStub(const QString &name, const QString &body) const;
    // An lsb_release stub answering "-i" with the given distributor id.
    void writeLsbRelease(const QString &distributor) const;

    QProcessEnvironment environment() const;

    // A port P with P + 1 also free (and at most 65534), or 0 when none was found.
    static quint16 freePortPair();

private:
    QTemporaryDir dir;
    quint16 plainPort = 0;
};

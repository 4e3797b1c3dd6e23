#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A SANE configuration folder that offers only the misbehaving test backend, under the name
// "dudiv:misbehave" so that korvexd offers it to clients. Its behaviour file is rewritten by
// behave(); the backend reads it again at every open and start.
class MisbehaveEnvironment
{
public:
    MisbehaveEnvironment();

    static QString deviceName() { return QStringLiteral("dudiv:misbehave"); }
    QString configDir() const { return dir.path(); }
    // Writes the behaviour file: "key = value" lines (see misbehave.c); empty for a good page.
    // Overlapping SANE calls are always recorded.
    void behave(QMap<QString, QString> settings) const;
    // The SANE calls that started while another one ran, one a line.
    QByteArray overlaps() const;
    // base with SANE_CONFIG_DIR set and the backend's folder first on LD_LIBRARY_PATH.
    QProcessEnvironment environment(QProcessEnvironment base) const;

private:
    QTemporaryDir dir;
};

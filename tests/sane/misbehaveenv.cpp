/*
 * Sets up a temporary SANE configuration folder and describes the misbehaving backend's page in
 * it. The constructor writes the backend list, the alias and an empty behaviour file. behave()
 * replaces the behaviour file between scans, and overlaps() reads back what the backend recorded.
 * environment() points a child process at the folder.
 */
#include "misbehaveenv.h"

#include <QFile>

namespace
{
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path + ".new");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text);
    file.close();
    // Renamed into place, so the backend never reads a half-written file.
    QFile::remove(path);
    // On failure to write, qFatal stops the process.
    QFile::rename(path + ".new", path);
}
} // namespace

MisbehaveEnvironment::MisbehaveEnvironment()
{
    writeText(dir.filePath("dll.conf"), "misbehave\n");
    writeText(dir.filePath("dll.aliases"), "alias dudiv:misbehave misbehave:0\n");
    behave({});
}

void MisbehaveEnvironment::behave(QMap<QString, QString> settings) const
{
    // Always overrides any "record" given, so the backend writes overlaps to the file that
    // overlaps() reads.
    settings.insert("record", dir.filePath("overlaps"));
    QByteArray text;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        text += it.key().toUtf8() + " = " + it.value().toUtf8() + "\n";
    writeText(dir.filePath("misbehave.conf"), text);
}

QByteArray MisbehaveEnvironment::overlaps() const
{
    QFile file(dir.filePath("overlaps"));
    // Gives an empty array when no overlap was ever recorded, because the file then does not
    // exist.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QProcessEnvironment MisbehaveEnvironment::environment(QProcessEnvironment base) const
{
    base.insert("SANE_CONFIG_DIR", dir.path());
    const QString path = base.value("LD_LIBRARY_PATH");
    const QString lib = QStringLiteral(KORVEX_MISBEHAVE_LIBDIR);
    // An empty path gets no trailing colon.
    base.insert("LD_LIBRARY_PATH", path.isEmpty() ? lib : lib + ":" + path);
    return base;
}

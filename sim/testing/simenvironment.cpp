/*
 * Builds a SANE configuration folder for the simulated backends and keeps it in step with
 * in-memory settings. The constructor creates the folder, writes one behaviour file per family
 * with its default device, then dll.conf. Each setter changes one field of behaviour_ for one
 * family and rewrites that family's whole file at once; enableTestBackend rewrites dll.conf and
 * dll.aliases. readRecord parses the tab-separated record file named in each behaviour file, and
 * environment and applyToCurrentProcess point SANE_CONFIG_DIR and LD_LIBRARY_PATH at the folder
 * and the library directory.
 */
#include "simenvironment.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace
{

// Both tables are indexed by Family, so their order must match the enum: Dudiv 0, Vuvud 1, Kzmss
// 2.
const char *const names[] = {"dudiv", "vuvud", "kzmss"};
const char *const defaults[] = {"DV6140-01", "VU3100-01", "QV210-01"};

// An open failure aborts the test run through qFatal instead of leaving an old file in place.
void writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(text.toUtf8());
}

// A backslash before t, n or r becomes tab, newline or carriage return; before any other character
// it yields that character, so "a\\tb" gives a tab between a and b, and a trailing lone backslash
// is kept as is.
QString unescape(const QString &field)
{
    QString out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        // The pre-increment consumes the escaped character, so the loop resumes after the pair.
        const QChar c = field[++i];
        out += c == 't' ? QChar('\t') : c == 'n' ? QChar('\n') : c == 'r' ? QChar('\r') : c;
    }
    return out;
}

} // namespace

SimEnvironment::SimEnvironment(const QString &dir) : configDir_(dir + "/sane.d")
{
    if (!QDir().mkpath(configDir_))
        qFatal("cannot create %s", qPrintable(configDir_));
    // Iterating over the enum as int relies on Dudiv to Kzmss being contiguous.
    for (int f = Dudiv; f <= Kzmss; ++f) {
        behaviour_[f].devices = QStringList{defaults[f]};
        writeBehaviour(Family(f));
    }
    // At this point testBackend_ is false and aliases_ empty, so dll.conf lists only the three
    // simulated backends and dll.aliases is empty.
    writeDllConf();
}

QString SimEnvironment::libraryDir()
{
    return QStringLiteral(KORVEX_SIM_LIBDIR);
}

QString SimEnvironment::familyName(Family family)
{
    return names[family];
}

QString SimEnvironment::defaultDevice(Family family)
{
    // For example Vuvud gives "vuvud:VU3100-01".
    return familyName(family) + ":" + defaults[family];
}

void SimEnvironment::enableTestBackend(const QStringList &aliasLines)
{
    testBackend_ = true;
    // The new alias lines replace any given earlier; they are not appended.
    aliases_ = aliasLines;
    writeDllConf();
}

void SimEnvironment::writeDllConf() const
{
    QString text = "dudiv\nvuvud\nkzmss\n";
    if (testBackend_)
        text += "test\n";
    writeText(configDir_ + "/dll.conf", text);
    // An empty list writes an empty file; otherwise every line ends in a newline, so {"a", "b"}
    // gives "a\nb\n".
    writeText(configDir_ + "/dll.aliases", aliases_.isEmpty() ? "" : aliases_.join('\n') + '\n');
}

void SimEnvironment::writeBehaviour(Family family) const
{
    const Behaviour &b = behaviour_[family];
    QString text;
    QTextStream out(&text);
    for (const QString &d : b.devices)
        out << "device = " << d << '\n';
    out << "sheets = " << b.sheets << '\n';
    out << "speed = " << b.speed << '\n';
    out << "jam-after = " << b.jamAfter << '\n';
    out << "cover-open = " << (b.coverOpen ? "yes" : "no") << '\n';
    out << "io-error-page = " << b.ioErrorPage << '\n';
    out << "busy = " << (b.busy ? "yes" : "no") << '\n';
    out << "no-docs = " << (b.noDocs ? "yes" : "no") << '\n';
    // Each behaviour file names the record file that readRecord later parses.
    out << "record = " << recordPath(family) << '\n';
    // The stream buffers its output; without the flush `text` could still be incomplete when
    // written.
    out.flush();
    // Written beside and renamed, so a backend never reads a half-written file.
    const QString path = configDir_ + "/" + familyName(family) + ".conf";
    writeText(path + ".new", text);
    // QFile::rename does not overwrite an existing file, so the old one is removed first.
    QFile::remove(path);
    QFile::rename(path + ".new", path);
}

// Every setter follows this pattern: store one field, then rewrite the whole file, so the other
// fields keep their last values.
void SimEnvironment::setDevices(Family family, const QStringList &names)
{
    behaviour_[family].devices = names;
    writeBehaviour(family);
}

void SimEnvironment::setSheets(Family family, int sheets)
{
    behaviour_[family].sheets = sheets;
    writeBehaviour(family);
}

void SimEnvironment::setSpeed(Family family, double pagesPerMinute)
{
    behaviour_[family].speed = pagesPerMinute;
    writeBehaviour(family);
}

void SimEnvironment::setJamAfter(Family family, int pages)
{
    behaviour_[family].jamAfter = pages;
    writeBehaviour(family);
}

void SimEnvironment::setCoverOpen(Family family, bool open)
{
    behaviour_[family].coverOpen = open;
    writeBehaviour(family);
}

void SimEnvironment::setIoErrorPage(Family family, int page)
{
    behaviour_[family].ioErrorPage = page;
    writeBehaviour(family);
}

void SimEnvironment::setBusy(Family family, bool busy)
{
    behaviour_[family].busy = busy;
    writeBehaviour(family);
}

void SimEnvironment::setNoDocs(Family family, bool noDocs)
{
    behaviour_[family].noDocs = noDocs;
    writeBehaviour(family);
}

QString SimEnvironment::recordPath(Family family) const
{
    return configDir_ + "/" + familyName(family) + ".record";
}

QVector<SimRecordEntry> SimEnvironment::readRecord(Family family) const
{
    QVector<SimRecordEntry> entries;
    QFile file(recordPath(family));
    // A missing record file, for example right after clearRecord, gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The trailing newline leaves an empty last line; it splits into one field and is dropped by
    // the size check.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QStringList f = QString::fromUtf8(line).split('\t');
        if (f.size() != 6)
            continue;
        // The text fields are unescaped because they may hold escaped tabs or newlines; numbers
        // that fail to parse become 0.
        entries.push_back({f[0].toInt(), unescape(f[1]), unescape(f[2]), unescape(f[3]),
                           f[4].toInt(), f[5].toInt()});
    }
    return entries;
}

void SimEnvironment::clearRecord(Family family) const
{
    QFile::remove(recordPath(family));
}

QProcessEnvironment SimEnvironment::environment(QProcessEnvironment base) const
{
    base.insert("SANE_CONFIG_DIR", configDir_);
    const QString path = base.value("LD_LIBRARY_PATH");
    // The library folder goes first so its backends are found before system ones; with no previous
    // value no trailing colon is added, since an empty entry would add the current directory. For
    // example "/usr/lib" becomes "<libdir>:/usr/lib".
    base.insert("LD_LIBRARY_PATH", path.isEmpty() ? libraryDir() : libraryDir() + ":" + path);
    return base;
}

void SimEnvironment::applyToCurrentProcess() const
{
    // With the default argument this starts from the system environment of this process.
    const QProcessEnvironment env = environment();
    qputenv("SANE_CONFIG_DIR", env.value("SANE_CONFIG_DIR").toLocal8Bit());
    qputenv("LD_LIBRARY_PATH", env.value("LD_LIBRARY_PATH").toLocal8Bit());
}

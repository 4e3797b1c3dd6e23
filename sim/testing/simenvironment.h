#pragma once
// Test support for the simulated scanners: a SANE configuration folder with the three simulated
// families, their behaviour files and the environment a process needs to find them.
//
// Typical use in a test:
//     QTemporaryDir tmp;
//     SimEnvironment sim(tmp.path());              // one device of each family attached
//     sim.setSheets(SimEnvironment::Dudiv, 3);     // three sheets in the feeder
//     sim.setJamAfter(SimEnvironment::Vuvud, 1);   // second page jams
//     process.setProcessEnvironment(sim.environment());
//     ... run the process, then check sim.readRecord(SimEnvironment::Dudiv)
//
// Every setter rewrites the family's behaviour file at once; the backends read it again whenever
// devices are listed, a device is opened or a scan starts, so changes apply to running processes.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVector>

// One option setting as the simulated scanner recorded it.
struct SimRecordEntry {
    int order = 0;  // 1 for the first setting after the device was opened
    QString device; // full SANE name, e.g. "dudiv:DV6140-01"
    QString option;
    QString value;  // requested value as text ("auto" for an automatic setting)
    int status = 0; // SANE status of the setting
    int info = 0;   // SANE info bits returned
};

class SimEnvironment
{
public:
    enum Family { Dudiv, Vuvud, Kzmss };

    // Creates `dir` + "/sane.d" with dll.conf and the three behaviour files.
    explicit SimEnvironment(const QString &dir);

    // Folder to use as SANE_CONFIG_DIR.
    QString configDir() const { return configDir_; }
    // Folder that holds libsane-dudiv.so.1, libsane-vuvud.so.1 and libsane-kzmss.so.1.
    static QString libraryDir();
    // Backend name of a family: "dudiv", "vuvud" or "kzmss".
    static QString familyName(Family family);
    // Full SANE name of the device attached by default ("dudiv:DV6140-01", ...).
    static QString defaultDevice(Family family);

    // Adds Debian's "test" backend to dll.conf and writes `aliasLines` (e.g.
    // "alias dudiv:test0 test:0") into dll.aliases.
    void enableTestBackend(const QStringList &aliasLines = {});

    // Devices attached, without the backend prefix; an empty list detaches all.
    void setDevices(Family family, const QStringList &names);
    void setSheets(Family family, int sheets);
    // Delivery speed in pages per minute; 0 delivers at once.
    void setSpeed(Family family, double pagesPerMinute);
    // The start after `pages` delivered pages reports a jam; -1 never jams.
    void setJamAfter(Family family, int pages);
    void setCoverOpen(Family family, bool open);
    // Page (counting from 1 after opening) that ends with an I/O error half-way; 0 none.
    void setIoErrorPage(Family family, int page);
    void setBusy(Family family, bool busy);
    void setNoDocs(Family family, bool noDocs);

    // File that records the option settings of a family.
    QString recordPath(Family family) const;
    QVector<SimRecordEntry> readRecord(Family family) const;
    void clearRecord(Family family) const;

    // `base` with SANE_CONFIG_DIR set and the library folder put first on LD_LIBRARY_PATH.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Sets the same two variables in this process, for tests that load libsane themselves.
    // libsane reads the folder list once per load of the library: a process that keeps libsane
    // loaded across tests should reuse one folder and let each test rewrite it.
    void applyToCurrentProcess() const;

private:
    struct Behaviour {
        QStringList devices;
        int sheets = 10;
        double speed = 0;
        int jamAfter = -1;
        bool coverOpen = false;
        int ioErrorPage = 0;
        bool busy = false;
        bool noDocs = false;
    };
    void writeBehaviour(Family family) const;
    void writeDllConf() const;

    QString configDir_;
    bool testBackend_ = false;
    QStringList aliases_;
    Behaviour behaviour_[3];
};

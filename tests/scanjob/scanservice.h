#pragma once
// A korvexd in a home of its own with the simulated scanners attached, an output folder, and
// helpers to run scan jobs over a WebSocket client and read the stored settings.

#include "korvexdprocess.h"
#include "simenvironment.h"
#include "testhome.h"
#include "wsclient.h"

#include <QString>
#include <QStringList>

// Resolution of every test job: small pages keep the jobs quick.
constexpr int testResolution = 100;

class ScanService
{
public:
    ScanService();

    // Writes Config.ini ("[Scanner]" lines may follow in extra) and starts korvexd.
    bool start(const QString &extra = QString());
    // Stops korvexd and starts it again on the same home and settings.
    bool restart();
    // Opens a client and takes the greeting replies.
    bool connectClient(WsClient &client);

    QString outDir() const { return home.path() + "/out"; }
    QString imageDir() const { return home.path() + "/.korveximg"; }
    // "ScanCount" of the group "Scanner" as stored in Config.ini.
    QString storedScanCount() const;
    // A CSCAN line for the default feeder scanner with the given custom settings.
    static QString scanLine(const QString &json);
    // Custom settings for the output folder, prefix "img", a file type and testResolution.
    QString settings(int fileType, const QString &more = QString()) const;

    TestHome home;
    SimEnvironment sim;
    KorvexdProcess process;
};

// The replies of one job up to and including the first one that ends it (a reply that is not
// "SSCANONE"); stops early on a timeout.
QList<Envelope> runJob(WsClient &client, const QString &line, int timeoutMs = 30000);

// Waits, spinning the event loop, until an entry whose name contains `part` (hidden and
// temporary names included) is in folder: the frontend has begun writing that page.
bool waitForEntry(const QString &folder, const QString &part, int timeoutMs = 60000);
// Every entry directly in folder, hidden ones included, sorted.
QStringList entries(const QString &folder);

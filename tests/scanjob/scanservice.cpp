/*
 * Runs a korvexd in its own test home with the simulated scanners attached. start writes the
 * lsb-release file and Config.ini first, then launches the process with the home's environment
 * plus the simulator's, on the home's port. restart keeps that home, so stored settings and files
 * outlive the process. The free helpers send a job, collect replies until the job ends, and poll a
 * folder for a new entry.
 */
#include "scanservice.h"

#include <QDir>
#include <QSettings>
#include <QTest>
#include <QTextCodec>

// The simulator keeps its state in a "sim" folder inside the same home.
ScanService::ScanService() : sim(home.path() + "/sim"), process(KORVEXD_PATH) {}

bool ScanService::start(const QString &extra)
{
    home.writeLsbRelease("Debian");
    home.writeConfig(extra);
    return process.start(sim.environment(home.environment()), home.port());
}

bool ScanService::restart()
{
    process.stop();
    // Uses the same home, so Config.ini and anything korvexd stored there are read again.
    return process.start(sim.environment(home.environment()), home.port());
}

bool ScanService::connectClient(WsClient &client)
{
    // Short-circuiting skips reading when the connection fails; the greeting must be a HOME reply
    // followed by another valid reply.
    return client.open(WsClient::plainUrl(home.port())) && client.next().Cmd == "HOME" &&
           client.next().valid;
}

QString ScanService::storedScanCount() const
{
    QSettings ini(home.configDir() + "/Config.ini", QSettings::IniFormat);
    ini.setIniCodec(QTextCodec::codecForName("utf8"));
    return ini.value("Scanner/ScanCount").toString();
}

QString ScanService::scanLine(const QString &json)
{
    return "CSCAN|" + SimEnvironment::defaultDevice(SimEnvironment::Dudiv) + "|" + json;
}

QString ScanService::settings(int fileType, const QString &more) const
{
    // Example: settings(3) gives
    // {"filepath":"<home>/out","fileprefix":"img","filetype":"3","resolution":"100"}.
    return QString(R"({"filepath":"%1","fileprefix":"img","filetype":"%2","resolution":"%3"%4})")
        .arg(outDir())
        .arg(fileType)
        .arg(testResolution)
        .arg(more.isEmpty() ? QString() : "," + more);
}

QList<Envelope> runJob(WsClient &client, const QString &line, int timeoutMs)
{
    QList<Envelope> replies;
    client.sendText(line);
    for (;;) {
        const Envelope reply = client.next(timeoutMs);
        if (!reply.valid)
            break;
        replies.append(reply);
        // SSCANONE replies mean more pages are coming; any other reply ends the job.
        if (reply.Cmd != "SSCANONE")
            break;
    }
    return replies;
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool waitForEntry(const QString &folder, const QString &part, int timeoutMs)
{
    // qWaitFor re-runs the check while processing events until it holds or the time runs out.
    return QTest::qWaitFor(
        [&] {
            for (const QString &name : entries(folder)) {
                if (name.contains(part))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

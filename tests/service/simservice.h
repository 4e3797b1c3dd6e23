#pragma once

#include "korvexdprocess.h"
#include "simenvironment.h"
#include "testhome.h"
#include "wsclient.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStringList>
#include <QThread>

// korvexd in a home of its own, on the simulated scanners (one of each family attached unless
// the test changes that before start()), reached through the real libsane.
struct SimService {
    SimService() : sim(home.path()), process(KORVEXD_PATH) {}

    bool start(const QString &extraConfig = QString())
    {
        home.writeLsbRelease("Debian");
        home.writeConfig(extraConfig);
        return process.start(sim.environment(home.environment()), home.port());
    }
    bool restart()
    {
        process.stop();
        return process.start(sim.environment(home.environment()), home.port());
    }

    // Connects and returns the device reply of the greeting (the HOME reply is checked).
    Envelope connect(WsClient &client)
    {
        if (!client.open(WsClient::plainUrl(home.port())) || client.next().Cmd != "HOME")
            return Envelope();
        return client.next();
    }

    // One command and its reply, resent while the previous command still holds the busy flag.
    static Envelope command(WsClient &client, const QString &line)
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            client.sendText(line);
            const Envelope reply = client.next();
            if (reply.Code != 1010)
                return reply;
            QThread::msleep(20);
        }
        return Envelope();
    }

    // Sends a command once the service is idle and waits until it is idle again; returns the
    // replies the command sent (busy refusals of the idle probes left out), or {"<timeout>"}.
    static QList<Envelope> runToIdle(WsClient &client, const QString &line)
    {
        if (!client.waitUntilIdle())
            return {Envelope::parse("<timeout>")};
        const int before = client.messages().size();
        client.sendText(line);
        if (!client.waitUntilIdle())
            return {Envelope::parse("<timeout>")};
        QList<Envelope> replies;
        for (int i = before; i < client.messages().size(); ++i) {
            const Envelope reply = Envelope::parse(client.messages()[i]);
            if (reply.Code != 1010)
                replies << reply;
        }
        return replies;
    }

    QString scannerKey(const QString &key) const
    {
        QFile file(home.configDir() + "/Config.ini");
        if (!file.open(QIODevice::ReadOnly))
            return "<no Config.ini>";
        QString group;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.startsWith('['))
                group = text;
            else if (group == "[Scanner]" && text.startsWith(key + "="))
                return text.mid(key.size() + 1);
        }
        return "<missing>";
    }

    TestHome home;
    SimEnvironment sim;
    KorvexdProcess process;
};

// The Base64 JSON payload of a reply, decoded.
inline QJsonObject decodedJson(const QString &base64)
{
    return QJsonDocument::fromJson(QByteArray::fromBase64(base64.toLatin1())).object();
}

// The names of an "SDEV" payload, checking that "Index" counts from 0.
inline QStringList deviceNames(const Envelope &reply)
{
    QStringList names;
    const QJsonObject payload = decodedJson(reply.Data);
    if (payload.keys() != QStringList{"Devs"})
        return {"<bad payload>"};
    for (const QJsonValue &dev : payload.value("Devs").toArray()) {
        if (dev.toObject().value("Index").toInt(-1) != names.size())
            return {"<bad index>"};
        names << dev.toObject().value("Name").toString();
    }
    return names;
}

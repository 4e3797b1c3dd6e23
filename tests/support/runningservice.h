#pragma once

#include "korvexdprocess.h"
#include "testhome.h"
#include "wsclient.h"

// A korvexd in a home of its own: a "Debian" lsb_release stub, "Config.ini" in ~/.korvex with
// the home's free port plus extra INI lines, and a client helper that connects and reads the
// two greeting replies.
class RunningService
{
public:
    explicit RunningService(const QString &program) : process(program) {}

    bool start(const QString &extraConfig = QString())
    {
        home.writeLsbRelease("Debian");
        home.writeConfig(extraConfig);
        return process.start(home.environment(), home.port());
    }

    // Opens a client on the plain port (or the TLS one) and takes the HOME and device replies.
    bool connectClient(WsClient &client, bool secure = false)
    {
        const QUrl url =
            secure ? WsClient::secureUrl(home.port()) : WsClient::plainUrl(home.port());
        return client.open(url) && client.next().Cmd == "HOME" && client.next().valid;
    }

    QString imageDir() const { return home.path() + "/.korveximg"; }
    QString tempImageDir() const { return home.path() + "/.tempkorveximg"; }

    TestHome home;
    KorvexdProcess process;
};

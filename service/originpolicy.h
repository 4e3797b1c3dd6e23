#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Which browser pages may connect, by the Origin header of their handshake ("AllowedOrigins"
// in Config.ini): a comma-separated list of scheme://host[:port], where a host "*.example.org"
// admits every subdomain of example.org (not example.org itself) and "null" admits the opaque
// origin. An empty list admits every origin. A handshake without an Origin header comes from a
// local program, not a browser, and is always admitted.
class OriginPolicy
{
public:
    explicit OriginPolicy(const QString &allowedOrigins = QString());

    bool Admits(const QString &origin) const;
    // True when the list is empty and every origin is admitted.
    bool AdmitsAll() const { return admitsAll; }
    // Entries of the list that are not origins; they admit nothing.
    const QStringList &Unreadable() const { return unreadable; }

private:
    struct Origin {
        bool opaque = false; // "null"
        QString scheme;
        QString host;          // for a wildcard: the suffix, starting with "."
        bool wildcard = false; // admits hosts ending in host, with a label before it
        int port = -1;         // the scheme's default port when none is written
    };

    static bool Parse(QString text, bool pattern, Origin &origin);
    static bool Matches(const Origin &allowed, const Origin &origin);

    bool admitsAll = true;
    QVector<Origin> allowed;
    QStringList unreadable;
};

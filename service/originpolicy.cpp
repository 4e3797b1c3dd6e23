/*
 * Parses the allowed-origin list once into Origin records, then checks each handshake's Origin
 * header against them. The header is parsed the same way, but without a trailing slash or
 * wildcard, and is admitted when any record matches on scheme, port and host. An entry that fails
 * to parse is kept aside as unreadable and admits nothing.
 */
#include "originpolicy.h"

#include <QRegularExpression>

namespace
{
int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        return 80;
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return 443;
    // Any other scheme gets -1, so two origins of such a scheme written without a port count as
    // having the same port.
    return -1;
}

// Host names and IPv4 addresses: letters, digits, "-", "_" and "." only.
bool isHostName(const QString &host)
{
    static const QRegularExpression name(QStringLiteral("^[a-z0-9_-]+(\\.[a-z0-9_-]+)*$"));
    return name.match(host).hasMatch();
}

bool isBracketedIpv6(const QString &host)
{
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9a-f:.]+\\]$"));
    return ipv6.match(host).hasMatch();
}
} // namespace

OriginPolicy::OriginPolicy(const QString &allowedOrigins)
{
    for (const QString &entry : allowedOrigins.split(',')) {
        const QString text = entry.trimmed();
        if (text.isEmpty())
            continue;
        // Any non-empty entry, readable or not, ends admit-all, so a list made only of unreadable
        // entries admits no browser origin.
        admitsAll = false;
        Origin origin;
        if (Parse(text, true, origin))
            allowed.append(origin);
        else
            unreadable.append(text);
    }
}

bool OriginPolicy::Admits(const QString &origin) const
{
    if (admitsAll || origin.isEmpty())
        return true;
    Origin parsed;
    if (!Parse(origin, false, parsed))
        return false;
    for (const Origin &entry : allowed) {
        if (Matches(entry, parsed))
            return true;
    }
    return false;
}

// Reads scheme://host[:port] (or "null"). A pattern (an entry of the list) may end in one "/"
// and may start its host with "*."; an Origin header may not.
bool OriginPolicy::Parse(QString text, bool pattern, Origin &origin)
{
    if (pattern && text.endsWith('/'))
        text.chop(1);
    if (text == QLatin1String("null")) {
        origin.opaque = true;
        return true;
    }
    static const QRegularExpression form(QStringLiteral(
        "^([A-Za-z][A-Za-z0-9+.-]*)://(\\[[^\\]]*\\]|[^:/?#@\\[\\]\\s]+)(:([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    origin.scheme = match.captured(1).toLower();
    QString host = match.captured(2).toLower();
    // For "*.example.org" the stored host becomes ".example.org" and the label check runs on
    // "example.org"; a "*" in a header host fails isHostName instead.
    if (pattern && host.startsWith(QLatin1String("*."))) {
        origin.wildcard = true;
        host = host.mid(1);
        if (!isHostName(host.mid(1)))
            return false;
    } else if (!isHostName(host) && !isBracketedIpv6(host)) {
        return false;
    }
    origin.host = host;
    if (match.captured(4).isEmpty()) {
        origin.port = defaultPort(origin.scheme);
    } else {
        origin.port = match.captured(4).toInt();
        // Up to five digits pass the pattern, so values such as 0 and 70000 are rejected here.
        if (origin.port < 1 || origin.port > 65535)
            return false;
    }
    return true;
}

bool OriginPolicy::Matches(const Origin &allowed, const Origin &origin)
{
    if (allowed.opaque || origin.opaque)
        return allowed.opaque && origin.opaque;
    if (allowed.scheme != origin.scheme || allowed.port != origin.port)
        return false;
    if (!allowed.wildcard)
        return allowed.host == origin.host;
    // The suffix keeps its leading dot and must be strictly shorter than the host, so
    // ".example.org" admits a.example.org but neither example.org nor badexample.org; a bracketed
    // IPv6 host never matches a wildcard.
    return origin.host.size() > allowed.host.size() && origin.host.endsWith(allowed.host) &&
           !origin.host.startsWith('[');
}

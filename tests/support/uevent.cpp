/*
 * Builds one uevent datagram for a fixed USB interface path and sends it to netlink multicast
 * group 1. The datagram is "action@devpath" followed by KEY=value entries, each ending in a NUL.
 * It returns true only when the socket binds and sendto sends every byte.
 */
#include "uevent.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

bool SendMakerUevent(const QByteArray &action)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    group.nl_groups = 1;
    const QByteArray path = "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0";
    QByteArray event = action + "@" + path + '\0';
    for (const QByteArray &entry :
         {"ACTION=" + action, "DEVPATH=" + path, QByteArray("SUBSYSTEM=usb"),
          QByteArray("DEVTYPE=usb_interface"), QByteArray("PRODUCT=d2a/101/100"),
          QByteArray("MODALIAS=usb:v0D2Ap0101d0100dc00dsc00dp00icFFiscFFipFFin00")})
        event += entry + '\0';
    // The && means sendto is skipped when bind fails. A short send counts as failure, because the
    // result must equal the full datagram length.
    const bool sent = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0 &&
                      sendto(fd, event.constData(), size_t(event.size()), 0,
                             reinterpret_cast<sockaddr *>(&group), sizeof group) == event.size();
    close(fd);
    return sent;
}

#pragma once

#include <QByteArray>

// Sends the uevent of one USB interface of the maker's scanner ("add", "remove", "change") to
// netlink group 1, as the kernel does; false when the machine refuses it (needs root). Every
// listener of the network namespace receives it.
bool SendMakerUevent(const QByteArray &action);

#pragma once

#include <QString>
#include <QVector>

// The option order and dependency rules of one scanner family, chosen by device-name prefix.
struct OptionFamily {
    // One test on a value the client sent: equal (or not equal) to the given text.
    struct Condition {
        const char *option;
        bool equal;
        const char *value;
    };

    // One option to place; it is placed only when every condition holds.
    struct Entry {
        const char *name;
        QVector<Condition> when;
    };

    enum class Flatbed { Never, Always, WhenSourceIsFlatbed };

    const char *prefix;
    Flatbed flatbed;
    QVector<Entry> entries;

    // The family whose prefix begins the device name, or nullptr.
    static const OptionFamily *ForDevice(const QString &deviceName);
    // True for the devices of the maker's backends, the only scanners offered to the client.
    static bool IsSupported(const QString &deviceName) { return ForDevice(deviceName); }
};

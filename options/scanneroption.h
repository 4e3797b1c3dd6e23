#pragma once

#include "clientsettings.h"
#include "optresult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

// A client's option settings placed for one scanner family, and whether the job scans one
// flatbed page rather than a feeder.
struct OrganizedOptions {
    QVector<QPair<QString, QString>> settings;
    bool flatbed = false;
};

// Option profiles of the attached scanners, the COPT option payload, and the ordering of a
// client's option settings for the scanner family before a scan.
class ScannerOption : public QObject
{
    Q_OBJECT

public:
    ScannerOption();

    void SetAllScannerOptions(const QHash<QString, QHash<QString, Opt_Result>> &scanners);
    QString WriteJson(const QHash<QString, Opt_Result> &options) const;
    // The option settings of a client's custom-settings JSON that the current scanner has.
    QHash<QString, QString> GetOptionFromJson(const QString &customJson);
    // The same from settings already taken apart; mode and fileType are left alone.
    QHash<QString, QString> OptionsOf(const ClientSettings &client) const;
    void AddOption(const QString &name, const QString &value);
    void AddOption(const QString &name);
    void SetCurrentOptionNames(const QString &deviceName);
    QVector<QPair<QString, QString>> OrganizeOptions(const QString &deviceName,
                                                     const QHash<QString, QString> &settings);
    // OrganizeOptions with its two results in one record.
    OrganizedOptions Organize(const QString &deviceName, const QHash<QString, QString> &settings);

    // State of the current scan; the scan job reads mode, fileType and isFlatbed.
    QList<QString> optionNames;
    QHash<QString, QHash<QString, Opt_Result>> allScannerOptions;
    QString mode;
    QString fileType;
    bool isFlatbed = false;
    QVector<QPair<QString, QString>> organizedOptions;
    QHash<QString, QString> pendingOptions;
};

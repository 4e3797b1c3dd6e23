#pragma once

#include "optresult.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

// Option profiles of the attached scanners, the COPT option payload, and the ordering of a
// client's option settings for the scanner family before a scan.
class ScannerOption : public QObject
{
    Q_OBJECT

public:
    ScannerOption();

    void SetAllScannerOptions(const QHash<QString, QHash<QString, Opt_Result>> &scanners);
    QString WriteJson(const QHash<QString, Opt_Result> &options) const;
    QHash<QString, QString> GetOptionFromJson(const QString &customJson);
    void AddOption(const QString &name, const QString &value);
    void AddOption(const QString &name);
    void SetCurrentOptionNames(const QString &deviceName);
    QVector<QPair<QString, QString>> OrganizeOptions(const QString &deviceName,
                                                     const QHash<QString, QString> &settings);

    // State of the current scan; the scan job reads mode, fileType and isFlatbed.
    QList<QString> optionNames;
    QHash<QString, QHash<QString, Opt_Result>> allScannerOptions;
    QString mode;
    QString fileType;
    bool isFlatbed = false;
    QVector<QPair<QString, QString>> organizedOptions;
    QHash<QString, QString> pendingOptions;
};

#pragma once
// One scanner option rendered as text and numbers, as read from an open device.
// Shared by the SANE frontend (which fills it) and the option store (which serialises it).

#include <QList>
#include <QString>
#include <QVector>

// Range constraint limits as text: "%d" for int options, "%g" for fixed ones;
// quant is empty when the step is 0.
struct SaneScan_Range {
    QString min;
    QString max;
    QString quant;
};

struct Opt_Result {
    QString name;
    int type = 0;      // 0 bool, 1 int, 2 fixed, 3 string, 4 button
    int constType = 0; // 0 none, 1 range, 2 word list, 3 string list
    bool isActive = true;
    bool isSettable = true;
    QString unit; // only for range and word-list constraints
    SaneScan_Range range;
    QVector<double> wordlists;
    QList<QString> list;
    QString current; // empty when not read (inactive, vector, button)
};

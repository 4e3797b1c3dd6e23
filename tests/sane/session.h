#pragma once

#include "sanescan.h"
#include "testbackend.h"

// A SaneScan bound to the test backend with the given settings and its first device open.
class Session
{
public:
    explicit Session(const QMap<QString, QString> &settings = {}) : backend(settings)
    {
        scan.Init();
        QVector<QString> names;
        opened = scan.GetDeviceList(names) == 0 && scan.OpenDevice("test:0") == 0;
    }
    ~Session()
    {
        scan.CloseDevice();
        scan.Exit();
    }
    TestBackend backend;
    SaneScan scan;
    bool opened = false;
};

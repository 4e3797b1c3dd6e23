#pragma once

#include "sanescan.h"
#include "testbackend.h"

#include <QMap>

// The one frontend of the test process, bound to the test backend. The library is initialised
// once and never shut down: the test backend keeps state across sane_exit that a second
// initialisation does not reset, and it frees its configuration only when it stays loaded.
SaneScan &testFrontend();

// The test frontend with device test:0 open and its options set for one test: the page
// settings given (option names of the test backend) and the defaults for all others.
class Session
{
public:
    explicit Session(const QMap<QString, QString> &settings = {});
    ~Session() { scan.CloseDevice(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    SaneScan &scan;
    bool opened = false;
};

#pragma once
// Per-test set-up: a SANE configuration with the simulated scanners, rewritten for each test, and
// an initialised libsane that reads it. libsane stays loaded and remembers the configuration
// folder it saw first, so all tests of a process share one folder.

#include "saneclient.h"
#include "simenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Family = SimEnvironment::Family;

struct SimFixture {
    std::unique_ptr<SimEnvironment> env;
    std::unique_ptr<SaneLibrary> sane;

    // Sets up the configuration, lets `configure` adjust it, then initialises libsane.
    template <typename F> bool start(F configure)
    {
        const QString dir = sharedDir();
        if (dir.isEmpty())
            return false;
        env = std::make_unique<SimEnvironment>(dir);
        for (Family family : {SimEnvironment::Dudiv, SimEnvironment::Vuvud, SimEnvironment::Kzmss})
            env->clearRecord(family);
        configure(*env);
        env->applyToCurrentProcess();
        sane = std::make_unique<SaneLibrary>();
        return sane->loaded() && sane->init() == SANE_STATUS_GOOD;
    }
    static QString sharedDir()
    {
        static QTemporaryDir dir;
        return dir.isValid() ? dir.path() : QString();
    }
    bool start()
    {
        return start([](SimEnvironment &) {});
    }
};

Q_DECLARE_METATYPE(SimEnvironment::Family)

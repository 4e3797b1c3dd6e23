#pragma once
// Per-test set-up: a temporary SANE configuration with the simulated scanners and an initialised
// libsane that reads it.

#include "saneclient.h"
#include "simenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

struct SimFixture {
    QTemporaryDir dir;
    std::unique_ptr<SimEnvironment> env;
    std::unique_ptr<SaneLibrary> sane;

    // Sets up the configuration, lets `configure` adjust it, then initialises libsane.
    template <typename F> bool start(F configure)
    {
        if (!dir.isValid())
            return false;
        env = std::make_unique<SimEnvironment>(dir.path());
        configure(*env);
        env->applyToCurrentProcess();
        sane = std::make_unique<SaneLibrary>();
        return sane->loaded() && sane->init() == SANE_STATUS_GOOD;
    }
    bool start()
    {
        return start([](SimEnvironment &) {});
    }
};

using Family = SimEnvironment::Family;
Q_DECLARE_METATYPE(SimEnvironment::Family)

#include "session.h"

SaneScan &testFrontend()
{
    static SaneScan scan;
    static bool initialised = false;
    if (!initialised) {
        configureTestBackend();
        scan.Init();
        initialised = true;
    }
    return scan;
}

Session::Session(const QMap<QString, QString> &settings) : scan(testFrontend())
{
    QVector<QString> names;
    scan.CloseDevice();
    opened = scan.GetDeviceList(names) == 0 && scan.OpenDevice("test:0") == 0;
    if (!opened)
        return;
    scan.verbose = 0;
    CaptureFd errors(2);
    const auto set = [&](const char *name, const char *fallback) {
        scan.SetOption(name, settings.value(name, fallback));
    };
    // Options that others depend on come first; inactive ones are left alone.
    set("mode", "Gray");
    set("depth", "8");
    if (settings.value("mode", "Gray") == "Color") {
        set("three-pass", "no");
        if (settings.value("three-pass") == "yes")
            set("three-pass-order", "RGB");
    }
    scan.SetOption("hand-scanner", "no"); // the geometry is inactive on a hand-scanner
    if (settings.value("depth") == "16")
        set("invert-endianess", "no");
    set("test-picture", "Solid black");
    set("resolution", "150");
    set("tl-x", "0");
    set("tl-y", "0");
    set("br-x", "40");
    set("br-y", "30");
    set("hand-scanner", "no");
    set("read-limit", "no");
    if (settings.value("read-limit") == "yes")
        set("read-limit-size", "1");
    set("source", "Flatbed");
    set("read-return-value", "Default");
    // A setting the backend did not take would make the test meaningless.
    const QByteArray text = errors.text();
    if (text.contains("korvex:")) {
        qWarning("%s", text.constData());
        opened = false;
    }
}

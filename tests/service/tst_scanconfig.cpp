/*
 * Checks that the five keys of the Scanner group in Config.ini are read by Load and written back
 * by SaveScanConfig, with defaults for missing, empty or out-of-range values. Each row builds a
 * fresh TestHome, points HOME, PATH and SANE_CONFIG_DIR at it, runs Load and then SaveScanConfig
 * in process, and reads the file back with ConfigSetting.
 */
#include "configsetting.h"
#include "testhome.h"
#include "websocketoperation.h"

#include <QtTest>

// The "Scanner" keys: read at start-up with their defaults, written back by SaveScanConfig.
class TestScanConfig : public QObject
{
    Q_OBJECT

private slots:
    void readsAndSavesScannerKeys_data();
    void readsAndSavesScannerKeys();
};

void TestScanConfig::readsAndSavesScannerKeys_data()
{
    QTest::addColumn<QString>("stored");    // "Scanner" lines of Config.ini; "~" is the home
    QTest::addColumn<QStringList>("saved"); // ImgPath, Prefix, ImageFormat, ScanCount, width
    // An empty group yields the defaults: the temporary image folder under the home, an empty
    // prefix, tiff, a ScanCount of 1 and a ScanMinCountSize of 4.
    QTest::newRow("empty group") << "" << QStringList{"~/.tempkorveximg", "", "tiff", "1", "4"};
    QTest::newRow("all keys") << "ImgPath=~/扫描 结果\nPrefix=页\nImageFormat=jpg\nScanCount=25\n"
                                 "ScanMinCountSize=6\n"
                              << QStringList{"~/扫描 结果", "页", "jpg", "25", "6"};
    QTest::newRow("empty values") << "ImgPath=\nPrefix=\nImageFormat=\nScanCount=\n"
                                     "ScanMinCountSize=\n"
                                  << QStringList{"~/.tempkorveximg", "", "tiff", "1", "4"};
    // Numbers out of their ranges are ignored: the defaults stay.
    QTest::newRow("numbers not numbers") << "ScanCount=abc\nScanMinCountSize=-2\n"
                                         << QStringList{"~/.tempkorveximg", "", "tiff", "1", "4"};
    // 2147483648 is one past the largest 32-bit int and 11 is above what ScanMinCountSize takes,
    // so both keep their defaults, while the next row shows that 2147483646 and 10 are accepted.
    QTest::newRow("numbers too large") << "ScanCount=2147483648\nScanMinCountSize=11\n"
                                       << QStringList{"~/.tempkorveximg", "", "tiff", "1", "4"};
    QTest::newRow("largest numbers")
        << "ScanCount=2147483646\nScanMinCountSize=10\n"
        << QStringList{"~/.tempkorveximg", "", "tiff", "2147483646", "10"};
}

void TestScanConfig::readsAndSavesScannerKeys()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, saved);
    TestHome home;
    QVERIFY(home.isValid());
    home.writeLsbRelease("Debian");
    // Replacing ~ with the home path keeps the rows independent of the temporary folder's name.
    home.writeConfig("[Scanner]\n" + QString(stored).replace("~", home.path()));
    const QProcessEnvironment env = home.environment();
    // qputenv changes this test process's own environment, because WebSocketOperation runs inside
    // it rather than as a child process.
    qputenv("HOME", env.value("HOME").toLocal8Bit());
    qputenv("PATH", env.value("PATH").toLocal8Bit());
    // The service loads libsane: only the home's own (empty) SANE configuration is read.
    qputenv("SANE_CONFIG_DIR", env.value("SANE_CONFIG_DIR").toLocal8Bit());
    {
        // The inner scope destroys the operation before Config.ini is read back.
        WebSocketOperation operation;
        QVERIFY(operation.Load());
        operation.SaveScanConfig();
    }
    ConfigSetting settings(home.configDir() + "/Config.ini");
    const QStringList keys = {"ImgPath", "Prefix", "ImageFormat", "ScanCount", "ScanMinCountSize"};
    for (int i = 0; i < keys.size(); ++i) {
        QString value;
        QVERIFY(settings.readInit("Scanner", keys[i], value));
        QCOMPARE(value, QString(saved[i]).replace("~", home.path()));
    }
    QString port;
    // Saving must rewrite only the Scanner group: the Port that writeConfig put in System must
    // still be there.
    QVERIFY(settings.readInit("System", "Port", port));
    QCOMPARE(port, QString::number(home.port())); // other groups are kept
}

QTEST_GUILESS_MAIN(TestScanConfig)
#include "tst_scanconfig.moc"

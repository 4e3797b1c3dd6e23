/*
 * Checks how WebSocketOperation::ReadSysConfigFrom fills Port, CrtFile and KeyFile of a
 * ServiceConfig from the System group of an ini file. Each data row writes its bytes to a file
 * named after the row, wraps that file in ConfigSetting and compares the three fields with the
 * row. Per the rows, a missing group or key leaves port 23165 and server.crt and server.key beside
 * the test executable. A port that is not plain decimal reads as 0, and a certificate or key path
 * is taken only when that file exists.
 */
#include "configsetting.h"
#include "serviceconfig.h"
#include "websocketoperation.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The "System" keys of Config.ini as the service reads them at start-up.
class TestSysConfig : public QObject
{
    Q_OBJECT

private slots:
    void readsSystemKeys_data();
    void readsSystemKeys();

private:
    // Shared by both functions: the data function creates the existing certificate and key here,
    // and each row's ini file is written beside them, so all of them last as long as the test
    // object.
    QTemporaryDir dir;
};

void TestSysConfig::readsSystemKeys_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("crt");
    QTest::addColumn<QString>("key");
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString defaultCrt = programDir + "/server.crt";
    const QString defaultKey = programDir + "/server.key";
    const QString existingCrt = dir.filePath("证书.crt");
    const QString existingKey = dir.filePath("my key.pem");
    // The files are created empty, because the existing-files row needs them only to exist; their
    // non-ASCII name and the space check that such paths come back unchanged.
    for (const QString &path : {existingCrt, existingKey}) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    QTest::newRow("empty file") << QByteArray() << 23165 << defaultCrt << defaultKey;
    QTest::newRow("no System group")
        << QByteArray("[Scanner]\nPrefix=x\n") << 23165 << defaultCrt << defaultKey;
    QTest::newRow("port 8080") << QByteArray("[System]\nPort=8080\n") << 8080 << defaultCrt
                               << defaultKey;
    // Letters and a hex prefix both read as 0, while a negative decimal such as -5 is kept as it
    // is.
    QTest::newRow("port letters") << QByteArray("[System]\nPort=abc\n") << 0 << defaultCrt
                                  << defaultKey;
    QTest::newRow("port negative")
        << QByteArray("[System]\nPort=-5\n") << -5 << defaultCrt << defaultKey;
    QTest::newRow("port hex") << QByteArray("[System]\nPort=0x50\n") << 0 << defaultCrt
                              << defaultKey;
    QTest::newRow("existing files")
        << QString("[System]\nCrtFile=%1\nKeyFile=%2\n").arg(existingCrt, existingKey).toUtf8()
        << 23165 << existingCrt << existingKey;
    QTest::newRow("missing files")
        << QByteArray("[System]\nCrtFile=/nonexistent/a.crt\nKeyFile=/nonexistent/a.key\n") << 23165
        << defaultCrt << defaultKey;
    QTest::newRow("garbage") << QByteArray("\x00\x01\xfe[System\nPort\n=\n[[]]\n", 22) << 23165
                             << defaultCrt << defaultKey;
}

void TestSysConfig::readsSystemKeys()
{
    QFETCH(QByteArray, ini);
    QFETCH(int, port);
    QFETCH(QString, crt);
    QFETCH(QString, key);
    // The row tag names the file, so each row writes its own ini rather than reading another row's
    // bytes.
    const QString path = dir.filePath(QString("%1.ini").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();

    ConfigSetting settings(path);
    ServiceConfig config;
    WebSocketOperation::ReadSysConfigFrom(settings, config);
    QCOMPARE(config.Port, port);
    QCOMPARE(config.CrtFile, crt);
    QCOMPARE(config.KeyFile, key);
}

QTEST_GUILESS_MAIN(TestSysConfig)
#include "tst_sysconfig.moc"

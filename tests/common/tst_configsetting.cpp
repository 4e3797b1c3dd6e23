/*
 * Qt Test cases for ConfigSetting, which reads and writes single INI values by group and key. They
 * check values round-tripped through writeInit and readInit, reading of files written by hand,
 * refusal of empty group or key names, and switching files through SetConfigPath. Data-driven rows
 * each get their own file in one shared temporary folder, named after the data tag, so rows never
 * see each other's files.
 */
#include "configsetting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Reading and writing single values of an INI file by group and key.
class TestConfigSetting : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readsHandWrittenFile_data();
    void readsHandWrittenFile();
    void rejectsEmptyNames();
    void switchesPath();

private:
    // Shared by all cases and removed with the test object; files inside are told apart only by
    // their names.
    QTemporaryDir dir;
};

void TestConfigSetting::roundTrip_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The rows cover non-ASCII paths, commas and quotes that an INI writer might quote or split,
    // an empty value, and surrounding blanks that must come back unchanged.
    QTest::newRow("ascii") << "System"
                           << "Port"
                           << "8080";
    QTest::newRow("chinese folder") << "Scanner"
                                    << "ImgPath"
                                    << "/home/用户/扫描 结果";
    QTest::newRow("commas and quotes") << "Scanner"
                                       << "Prefix"
                                       << "a,b \"c\" ;d";
    QTest::newRow("empty value") << "Scanner"
                                 << "Prefix"
                                 << "";
    QTest::newRow("leading blanks") << "System"
                                    << "CrtFile"
                                    << "  /x/y.crt ";
}

void TestConfigSetting::roundTrip()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // For example the "ascii" row uses "rt-ascii.ini".
    const QString path = dir.filePath(QString("rt-%1.ini").arg(QTest::currentDataTag()));
    {
        ConfigSetting writer(path);
        QVERIFY(writer.writeInit(group, key, value));
    }
    ConfigSetting reader(path);
    // The preset "stale" shows whether a successful read really assigned the output.
    QString read = "stale";
    QVERIFY(reader.readInit(group, key, read));
    QCOMPARE(read, value);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the row with Chinese text checks the raw bytes, to prove the text is stored as UTF-8
    // and not escaped.
    if (value.contains(QString("用户")))
        QVERIFY(file.readAll().contains(QString("用户").toUtf8())); // stored as UTF-8 text
}

void TestConfigSetting::readsHandWrittenFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The CrtFile value holds an unquoted comma that must come back as one string, and ImgPath
    // holds raw UTF-8 bytes.
    const QByteArray ini = "[System]\nPort=23170\nCrtFile=/etc/a,b.crt\n"
                           "[Scanner]\nImgPath=/data/\xe6\x89\xab\xe6\x8f\x8f\n";
    QTest::newRow("number") << ini << "System/Port"
                            << "23170";
    QTest::newRow("unquoted comma") << ini << "System/CrtFile"
                                    << "/etc/a,b.crt";
    QTest::newRow("utf-8") << ini << "Scanner/ImgPath"
                           << "/data/扫描";
    // A missing key or group still counts as a successful read (see the check on readInit below)
    // and gives an empty value.
    QTest::newRow("missing key") << ini << "System/KeyFile"
                                 << "";
    QTest::newRow("missing group") << ini << "Other/Port"
                                   << "";
    // Unparsable content is handled the same way: success, empty value.
    QTest::newRow("garbage file") << QByteArray("\x01\xff[[=\n==\nPort\n", 13) << "System/Port"
                                  << "";
}

void TestConfigSetting::readsHandWrittenFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const QString path = dir.filePath(QString("hw-%1.ini").arg(QTest::currentDataTag()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();

    ConfigSetting settings(path);
    QString value = "stale";
    // The key is split at its first slash, so "System/Port" reads group "System", key "Port".
    QVERIFY(settings.readInit(key.section('/', 0, 0), key.section('/', 1), value));
    QCOMPARE(value, expected);
}

void TestConfigSetting::rejectsEmptyNames()
{
    const QString path = dir.filePath("empty.ini");
    {
        ConfigSetting settings(path);
        // Empty names fail for both calls, and a failed read clears the output instead of leaving
        // "stale".
        QVERIFY(!settings.writeInit("", "Port", "1"));
        QVERIFY(!settings.writeInit("System", "", "1"));
        QString value = "stale";
        QVERIFY(!settings.readInit("", "Port", value));
        QVERIFY(value.isEmpty());
        value = "stale";
        QVERIFY(!settings.readInit("System", "", value));
        QVERIFY(value.isEmpty());
    }
    // Refused writes leave nothing behind: the file is either missing or empty.
    QVERIFY(!QFile::exists(path) || QFile(path).size() == 0);
}

void TestConfigSetting::switchesPath()
{
    const QString first = dir.filePath("first.ini");
    const QString second = dir.filePath("second.ini");
    ConfigSetting settings(first);
    QVERIFY(settings.writeInit("System", "Port", "1"));
    settings.SetConfigPath(second);
    QVERIFY(settings.writeInit("System", "Port", "2"));
    settings.SetConfigPath(first);
    // value is not reset between reads; reading "2" after "1" proves the second read came from the
    // second file.
    QString value;
    QVERIFY(settings.readInit("System", "Port", value));
    QCOMPARE(value, QString("1"));
    settings.SetConfigPath(second);
    QVERIFY(settings.readInit("System", "Port", value));
    QCOMPARE(value, QString("2"));
}

QTEST_GUILESS_MAIN(TestConfigSetting)
#include "tst_configsetting.moc"

// Choosing the TLS certificate and key and saving them into the shared Config.ini.
#include "configsetting.h"
#include "serviceconfig.h"
#include "websocketoperation.h"
#include "recordingwindow.h"
#include "stubenv.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QtTest>

namespace
{
// The click is synchronous, so the connected slot has run by the time this returns. A failed
// QVERIFY leaves only this helper, and the calling test carries on.
void click(MainWindow &window, const QString &button)
{
    auto *widget = window.findChild<QAbstractButton *>(button);
    QVERIFY(widget);
    widget->click();
}

// touch() creates an empty file or truncates an existing one; only its existence matters to
// OnSaveWSS.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}
} // namespace

class TestToolboxWss : public QObject
{
    Q_OBJECT

private slots:
    void chooseFile_data();
    void chooseFile();
    void save_data();
    void save();
    void saveKeepsOtherSettings();
};

// Each row pairs a choose button and its line edit with the caption and filter expected to be
// recorded, joined by '|'.
void TestToolboxWss::chooseFile_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("crt") << "btnSelCrt"
                         << "txtCrt"
                         << "打开crt文件|crt(*.crt)";
    QTest::newRow("key") << "btnSelKey"
                         << "txtKey"
                         << "打开key文件|key(*.key)";
}

// A chosen file shows in its line edit; a cancelled chooser leaves the last choice in place.
void TestToolboxWss::chooseFile()
{
    QFETCH(QString, button);
    QFETCH(QString, edit);
    QFETCH(QString, dialog);
    StubEnv env;
    RecordingWindow window;
    // The empty middle entry acts as a cancelled chooser: the slot returns early, so the second
    // click still shows /tmp/first and the third shows /tmp/second.
    window.chosenFiles = QStringList{"/tmp/first", "", "/tmp/second"};
    auto *line = window.findChild<QLineEdit *>(edit);
    QVERIFY(line);
    const QStringList shown{"/tmp/first", "/tmp/first", "/tmp/second"};
    for (const QString &text : shown) {
        click(window, button);
        QCOMPARE(line->text(), text);
    }
    // All three clicks, including the cancelled one, must open the chooser with the same caption
    // and filter.
    QCOMPARE(window.dialogs, (QStringList{dialog, dialog, dialog}));
    QVERIFY(window.boxes.isEmpty());
}

// Rows vary the distributor, the chosen files, whether the crt still exists at save time and
// whether Config.ini is blocked, and each names the single message expected.
void TestToolboxWss::save_data()
{
    QTest::addColumn<QString>("distributor");
    QTest::addColumn<QString>("crt"); // file name under the test folder, empty: none chosen
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("crtExists");
    QTest::addColumn<bool>("iniBlocked"); // a folder stands where Config.ini should be
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // With nothing chosen the crt check runs first, so its message wins even though the key is
    // missing too.
    QTest::newRow("nothing chosen") << "Debian"
                                    << ""
                                    << "" << true << false << "WSS配置"
                                    << "未设置crt文件";
    QTest::newRow("key only") << "Debian"
                              << ""
                              << "server.key" << true << false << "WSS配置"
                              << "未设置crt文件";
    QTest::newRow("crt only") << "Debian"
                              << "server.crt"
                              << "" << true << false << "WSS配置"
                              << "未设置key文件";
    // The crt file is deleted after it has been chosen, so the existence check at save time fails
    // although a path is set.
    QTest::newRow("crt gone since chosen") << "Debian"
                                           << "server.crt"
                                           << "server.key" << false << false << "WSS配置"
                                           << "未设置crt文件";
    QTest::newRow("both") << "Debian"
                          << "server.crt"
                          << "server.key" << true << false << "WSS"
                          << "设置成功，请重新启动服务";
    QTest::newRow("both, Chinese names, Uos") << "Uos"
                                              << "证书/服务器.crt"
                                              << "证书/私钥 1.key" << true << false << "WSS"
                                              << "设置成功，请重新启动服务";
    QTest::newRow("Config.ini unwritable") << "Debian"
                                           << "server.crt"
                                           << "server.key" << true << true << "WSS配置"
                                           << "设置失败，无法写入配置文件";
}

void TestToolboxWss::save()
{
    QFETCH(QString, distributor);
    QFETCH(QString, crt);
    QFETCH(QString, key);
    QFETCH(bool, crtExists);
    QFETCH(bool, iniBlocked);
    QFETCH(QString, title);
    QFETCH(QString, text);
    StubEnv env;
    env.setDistributor(distributor);
    QTemporaryDir files;
    // The 证书 folder must exist before touch() can create the Chinese-named files inside it.
    QDir(files.path()).mkpath("证书");
    // An empty name gives a null path, which lands in chosenFiles like the cancel entry in
    // chooseFile and leaves that path unset.
    const QString crtPath = crt.isEmpty() ? QString() : files.filePath(crt);
    const QString keyPath = key.isEmpty() ? QString() : files.filePath(key);
    for (const QString &path : {crtPath, keyPath})
        if (!path.isEmpty())
            touch(path);

    RecordingWindow window;
    const QString ini = window.SettingsDir() + "/Config.ini";
    if (iniBlocked) {
        // The constructor has already created Config.ini, so it must be removed before a directory
        // can take its place and make the open in OnSaveWSS fail.
        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir().mkdir(ini));
    }
    window.chosenFiles = QStringList{crtPath, keyPath};
    click(window, "btnSelCrt");
    click(window, "btnSelKey");
    // Removing the file after both choices tests the existence check that OnSaveWSS makes at save
    // time.
    if (!crtExists)
        QVERIFY(QFile::remove(crtPath));
    click(window, "btnSaveWSS");

    // Every row ends with exactly one message box, whether on success or on any of the three
    // failures.
    QCOMPARE(window.boxes.size(), 1);
    const auto &box = window.boxes.first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    // Because saved is derived from the icon, the next compare only rules out icons other than
    // Information and Critical.
    const bool saved = box.icon == QMessageBox::Information;
    QCOMPARE(box.icon, saved ? QMessageBox::Information : QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    if (iniBlocked)
        return;

    // What the service will read at its next start, from disk, by a second reader.
    QFile raw(ini);
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(raw.readAll());
    // Only a successful save writes a CrtFile key; in failed rows the file stays as the
    // constructor created it.
    QCOMPARE(content.contains("CrtFile="), saved);
    ConfigSetting reader(ini);
    QString value;
    // readInit is expected to succeed with an empty value even when the key is absent, as it is in
    // the failed rows.
    QVERIFY(reader.readInit("System", "CrtFile", value));
    QCOMPARE(value, saved ? crtPath : QString());
    QVERIFY(reader.readInit("System", "KeyFile", value));
    QCOMPARE(value, saved ? keyPath : QString());

    // And the service's own reading of the "System" group takes the saved files.
    ServiceConfig service;
    // The service's reader of the System group is fed the same ConfigSetting that read the file
    // from disk.
    WebSocketOperation::ReadSysConfigFrom(reader, service);
    if (saved && crtExists) {
        QCOMPARE(service.CrtFile, crtPath);
        QCOMPARE(service.KeyFile, keyPath);
    }
    // Every row expects Port 23165 here, whether or not a save took place.
    QCOMPARE(service.Port, 23165);
}

// Saving the TLS files keeps the other settings of the shared file.
void TestToolboxWss::saveKeepsOtherSettings()
{
    StubEnv env;
    QDir(env.home()).mkpath(".korvex");
    // This path matches the constructor's directory for any distributor other than "Uos". Because
    // the file already exists, the constructor leaves its contents alone.
    const QString ini = env.home() + "/.korvex/Config.ini";
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // After the save, CrtFile must be replaced, KeyFile added, and Port and the whole Scanner
        // group kept, including the non-ASCII value.
        file.write("[System]\nPort=8080\nCrtFile=/old.crt\n\n[Scanner]\nImgPath=/srv/扫描\n");
    }
    QTemporaryDir files;
    touch(files.filePath("a.crt"));
    touch(files.filePath("a.key"));
    RecordingWindow window;
    window.chosenFiles = QStringList{files.filePath("a.crt"), files.filePath("a.key")};
    click(window, "btnSelCrt");
    click(window, "btnSelKey");
    click(window, "btnSaveWSS");
    QCOMPARE(window.boxes.size(), 1);
    QCOMPARE(window.boxes.first().text, QString("设置成功，请重新启动服务"));

    ConfigSetting reader(ini);
    const QList<QStringList> expected{{"System", "Port", "8080"},
                                      {"System", "CrtFile", files.filePath("a.crt")},
                                      {"System", "KeyFile", files.filePath("a.key")},
                                      {"Scanner", "ImgPath", "/srv/扫描"}};
    for (const QStringList &row : expected) {
        QString value;
        QVERIFY(reader.readInit(row[0], row[1], value));
        QCOMPARE(value, row[2]);
    }
}

QTEST_MAIN(TestToolboxWss)
#include "tst_toolbox_wss.moc"

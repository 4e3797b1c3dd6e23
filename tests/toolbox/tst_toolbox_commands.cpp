// The toolbox's command runner and the handlers of its service buttons, against stub tools.
#include "recordingwindow.h"
#include "stubenv.h"

#include <QAbstractButton>
#include <QProcess>
#include <QtTest>
#include <memory>

namespace
{
// Text of the critical box shown when the start script leaves no korvexd process behind.
const QString kFailStartText = "启动web api服务失败。\r\n点击“检查web api服务”按钮进行查看.";
const QString kNoUsbText =
    "未检测到凯泽明扫描仪。\r\n请检查\r\n1、扫描仪是否连接到电脑，并开机；\r\n2、"
    "或换USB接口重新插拔";

// One letter for the kind of box, then its text; checks what every box of the service has.
QStringList describe(const QList<RecordingWindow::Box> &boxes)
{
    // Every box must have the title 服务. A question box must offer exactly Yes and No with Yes as
    // default; any other box must offer only Yes. A mismatch adds a "bad box" line, so the
    // caller's comparison fails. For example, an Information box with text "X" becomes "I:X".
    QStringList out;
    for (const auto &box : boxes) {
        const bool question = box.icon == QMessageBox::Question;
        if (box.title != "服务" ||
            box.buttons != (question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Yes) ||
            (question && box.defaultButton != QMessageBox::Yes))
            out << "bad box: " + box.title;
        const char *kind = question                               ? "Q:"
                           : box.icon == QMessageBox::Information ? "I:"
                           : box.icon == QMessageBox::Critical    ? "C:"
                                                                  : "?:";
        out << kind + box.text;
    }
    return out;
}

void click(MainWindow &window, const QString &button)
{
    // Finds the button by its object name and clicks it, which runs the handler synchronously.
    // RecordingWindow answers its boxes without showing them.
    auto *widget = window.findChild<QAbstractButton *>(button);
    QVERIFY(widget);
    widget->click();
}
} // namespace

class TestToolboxCommands : public QObject
{
    Q_OBJECT

private slots:
    void execCmd_data();
    void execCmd();
    void osName_data();
    void osName();
    void settingsDir_data();
    void settingsDir();
    void checks_data();
    void checks();
    void startService_data();
    void startService();
    void stopService_data();
    void stopService();
};

void TestToolboxCommands::execCmd_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    // Leading blanks, tabs and trailing newlines are trimmed, but the inner spaces of "1.2 beta 3"
    // stay.
    QTest::newRow("outer space trimmed") << "printf ' \\t1.2 beta 3 \\n\\n'"
                                         << "1.2 beta 3";
    QTest::newRow("stops at NUL") << "printf 'abc\\000def'"
                                  << "abc";
    QTest::newRow("stderr ignored") << "echo oops >&2"
                                    << "";
    QTest::newRow("missing tool") << "no-such-tool-korvex"
                                  << "";
    QTest::newRow("pipeline") << "printf 'a\\nb 0d2a\\n' |grep 0d2a"
                              << "b 0d2a";
    // The single byte 0xE9 must come back as U+00E9, so the output is read as Latin-1 rather than
    // UTF-8.
    QTest::newRow("latin1 bytes") << "printf '\\351'" << QString(QChar(0xe9));
}

void TestToolboxCommands::execCmd()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    StubEnv env;
    RecordingWindow window;
    // The stub sh logs the argument of -c. Matching the last logged line shows that ExecCmd passed
    // the command unchanged to sh -c found on PATH.
    QCOMPARE(window.ExecCmd(command), output);
    QCOMPARE(env.commands().last(), command);
}

void TestToolboxCommands::osName_data()
{
    QTest::addColumn<QByteArray>("lsbOutput");
    QTest::addColumn<int>("os");
    // The expected codes are 0 for Kylin, 2 for Uos and 1 for everything else. The match is
    // case-sensitive, so "uos" falls back to 1.
    QTest::newRow("Kylin") << QByteArray("Distributor ID:\tKylin\n") << 0;
    QTest::newRow("Uos") << QByteArray("Distributor ID:\tUos\n") << 2;
    QTest::newRow("Debian") << QByteArray("Distributor ID:\tDebian\n") << 1;
    QTest::newRow("lower-case uos") << QByteArray("Distributor ID:\tuos\n") << 1;
    QTest::newRow("nothing printed") << QByteArray() << 1;
}

void TestToolboxCommands::osName()
{
    QFETCH(QByteArray, lsbOutput);
    QFETCH(int, os);
    StubEnv env;
    // With no output file, the lsb_release stub's cat fails quietly and prints nothing.
    if (!lsbOutput.isEmpty())
        env.setOutput("lsb_release", lsbOutput);
    QCOMPARE(MainWindow::GetOSName(), os);
}

void TestToolboxCommands::settingsDir_data()
{
    QTest::addColumn<QString>("distributor");
    QTest::addColumn<QString>("dir");
    // The fresh HOME has no .config directory, so SettingsDir must create the missing parents as
    // well.
    QTest::newRow("Uos, no ~/.config yet") << "Uos"
                                           << "/.config/com.orvane.kzm.korvex";
    QTest::newRow("Kylin") << "Kylin"
                           << "/.korvex";
    QTest::newRow("Debian") << "Debian"
                            << "/.korvex";
}

// Same rule as the service; the directory and an empty Config.ini are made when missing.
void TestToolboxCommands::settingsDir()
{
    QFETCH(QString, distributor);
    QFETCH(QString, dir);
    StubEnv env;
    env.setDistributor(distributor);
    RecordingWindow window;
    // Besides returning the path, the call must leave an existing, empty Config.ini there.
    QCOMPARE(window.SettingsDir(), env.home() + dir);
    QFileInfo ini(env.home() + dir + "/Config.ini");
    QVERIFY(ini.isFile());
    QCOMPARE(ini.size(), 0);
}

void TestToolboxCommands::checks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("distributor");
    QTest::addColumn<QString>("stub");
    QTest::addColumn<QByteArray>("stubOutput");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("box");

    // These are the exact shell lines ExecCmd must log. On Uos the long package name is queried
    // and also used as the awk pattern.
    const QString api = "dpkg -l korvex |grep ii | awk '/korvex/ {print $3}'";
    const QString apiUos =
        "dpkg -l com.orvane.kzm.korvex |grep ii | awk '/com.orvane.kzm.korvex/ {print $3}'";
    // The package is kzmfs but awk matches "dudiv". A row therefore only yields a version when
    // "dudiv" appears somewhere in the dpkg line, as in the description of the kx row below.
    const QString kx = "dpkg -l kzmfs |grep ii | awk '/dudiv/ {print $3}'";
    const QString kxUos =
        "dpkg -l com.orvane.kzm.dudiv |grep ii | awk '/com.orvane.kzm.dudiv/ {print $3}'";
    const QString rt = "dpkg -l kzmsp |grep ii | awk '/vuvud/ {print $3}'";
    const QString rtUos =
        "dpkg -l com.orvane.kzm.vuvud |grep ii | awk '/com.orvane.kzm.vuvud/ {print $3}'";

    QTest::newRow("api installed")
        << "btnApiServ"
        << "Debian"
        << "dpkg-korvex" << QByteArray("ii  korvex  1.0.0  amd64  scanning service\n") << api
        << "I:已安装web api。版本：1.0.0";
    // Status "rc" is not matched by grep ii, so no version is printed and the handler reports the
    // package as missing.
    QTest::newRow("api removed, config left")
        << "btnApiServ"
        << "Debian"
        << "dpkg-korvex" << QByteArray("rc  korvex  1.0.0  amd64  scanning service\n") << api
        << "C:未安装web api。";
    // The stub name "none" only writes an unused file. No dpkg-korvex file exists, so dpkg prints
    // nothing.
    QTest::newRow("api missing") << "btnApiServ"
                                 << "Kylin"
                                 << "none" << QByteArray() << api << "C:未安装web api。";
    QTest::newRow("api installed, Uos")
        << "btnApiServ"
        << "Uos"
        << "dpkg-com.orvane.kzm.korvex"
        << QByteArray("ii  com.orvane.kzm.korvex  2.1-3  amd64  service\n") << apiUos
        << "I:已安装web api。版本：2.1-3";
    // The short-name package is installed, but on Uos only the long name is asked for, so its
    // output is never read.
    QTest::newRow("api short name on Uos is not asked")
        << "btnApiServ"
        << "Uos"
        << "dpkg-korvex" << QByteArray("ii  korvex  1.0.0  amd64  scanning service\n") << apiUos
        << "C:未安装web api。";
    // awk finds "dudiv" in the description and prints field 3, giving 3.2.1 in the box.
    QTest::newRow("kx installed") << "btnKxDriver"
                                  << "Kylin"
                                  << "dpkg-kzmfs"
                                  << QByteArray("ii  kzmfs  3.2.1  amd64  dudiv driver\n") << kx
                                  << "I:已安装kx驱动，版本：3.2.1";
    QTest::newRow("kx missing") << "btnKxDriver"
                                << "Debian"
                                << "none" << QByteArray() << kx << "C:未安装kx驱动";
    QTest::newRow("kx installed, Uos")
        << "btnKxDriver"
        << "Uos"
        << "dpkg-com.orvane.kzm.dudiv"
        << QByteArray("ii  com.orvane.kzm.dudiv  4.0  amd64  driver\n") << kxUos
        << "I:已安装kx驱动，版本：4.0";
    QTest::newRow("rt installed") << "btnRTDriver"
                                  << "Debian"
                                  << "dpkg-kzmsp"
                                  << QByteArray("ii  kzmsp  1.5  amd64  vuvud driver\n") << rt
                                  << "I:已安装RT驱动，版本：1.5";
    QTest::newRow("rt missing, Uos") << "btnRTDriver"
                                     << "Uos"
                                     << "none" << QByteArray() << rtUos << "C:未安装RT驱动";
    // grep keeps only the second line because its ID begins with vendor 0d2a. Any non-empty output
    // counts as found.
    QTest::newRow("usb found") << "btnUSB"
                               << "Uos"
                               << "lsusb"
                               << QByteArray("Bus 001 Device 002: ID 1d6b:0002 hub\n"
                                             "Bus 001 Device 004: ID 0d2a:0301 scanner\n")
                               << "lsusb |grep 0d2a"
                               << "I:已检测到凯泽明扫描仪";
    QTest::newRow("usb absent") << "btnUSB"
                                << "Debian"
                                << "lsusb" << QByteArray("Bus 001 Device 002: ID 1d6b:0002 hub\n")
                                << "lsusb |grep 0d2a"
                                << "C:" + kNoUsbText;
}

void TestToolboxCommands::checks()
{
    QFETCH(QString, button);
    QFETCH(QString, distributor);
    QFETCH(QString, stub);
    QFETCH(QByteArray, stubOutput);
    QFETCH(QString, command);
    QFETCH(QString, box);
    StubEnv env;
    env.setDistributor(distributor);
    env.setOutput(stub, stubOutput);
    RecordingWindow window;
    click(window, button);
    // Exactly one command and exactly one box are allowed per check.
    QCOMPARE(env.commands(), QStringList{command});
    QCOMPARE(describe(window.boxes), QStringList{box});
}

void TestToolboxCommands::startService_data()
{
    QTest::addColumn<QString>("distributor");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("boxes");

    const QString script = "/opt/apps/korvex/startsvr.sh";
    const QString question = "Q:web api服务正在运行，是否要重新启动？";
    QTest::newRow("stopped, starts")
        << "Debian" << false << false << true << script << QStringList{"I:启动web api服务成功"};
    QTest::newRow("stopped, fails")
        << "Kylin" << false << false << false << script << QStringList{"C:" + kFailStartText};
    QTest::newRow("stopped, starts, Uos")
        << "Uos" << false << false << true << "/opt/apps/com.orvane.kzm.korvex/files/startsvr.sh"
        << QStringList{"I:启动web api服务成功"};
    QTest::newRow("running, restart") << "Debian" << true << true << true << script
                                      << QStringList{question, "I:启动web api服务成功"};
    // Declining the restart ends the handler after the question: no kill, no script and no second
    // box.
    QTest::newRow("running, keep")
        << "Debian" << true << false << true << QString() << QStringList{question};
}

// Start: restart needs the user's yes, kills the running processes and runs the start script.
void TestToolboxCommands::startService()
{
    QFETCH(QString, distributor);
    QFETCH(bool, running);
    QFETCH(bool, restart);
    QFETCH(bool, starts);
    QFETCH(QString, script);
    QFETCH(QStringList, boxes);
    StubEnv env;
    env.setDistributor(distributor);
    // Two sleep processes stand in for a running service. Their pids become pidof's output, for
    // example "1201 1202 \n".
    std::unique_ptr<QProcess> old[2];
    QString pids;
    if (running) {
        for (auto &process : old) {
            process = std::make_unique<QProcess>();
            process->start("/bin/sleep", {"60"});
            QVERIFY(process->waitForStarted());
            pids += QString::number(process->processId()) + " ";
        }
        env.setOutput("pidof", pids.toUtf8() + "\n");
    }
    // When the stub sh runs the script, it copies pidof.started over pidof, so the second pidof
    // prints 4242. Without that file, a stopped service's second pidof prints nothing, and the
    // failure box follows.
    if (starts)
        env.setOutput("pidof.started", "4242\n");
    RecordingWindow window;
    window.answer = restart ? QMessageBox::Yes : QMessageBox::No;
    click(window, "btnStartServ");

    // The expected order is pidof, then kill -9 with pidof's pids (the trailing space trimmed),
    // then the script, then a second pidof to confirm the start.
    QStringList commands{"pidof korvexd"};
    if (running && restart)
        commands << "kill -9 " + pids.trimmed();
    if (!script.isEmpty())
        commands << "sh " + script << "pidof korvexd";
    QCOMPARE(env.commands(), commands);
    QCOMPARE(env.scripts(), script.isEmpty() ? QStringList() : QStringList{script});
    QCOMPARE(describe(window.boxes), boxes);
    // Rows without running processes leave the pointers null. Killed processes must end by
    // SIGKILL, which QProcess reports as CrashExit. Kept ones must still run and are killed here
    // only to clean up.
    for (auto &process : old) {
        if (!process)
            continue;
        if (restart) {
            QVERIFY(process->waitForFinished(10000));
            QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(process->state(), QProcess::Running);
            process->kill();
            process->waitForFinished();
        }
    }
}

void TestToolboxCommands::stopService_data()
{
    QTest::addColumn<int>("processes");
    QTest::addColumn<bool>("confirm");
    // With no processes, pidof prints only a newline, so no kill line is expected, yet the stopped
    // box still appears.
    QTest::newRow("two running") << 2 << true;
    QTest::newRow("one running") << 1 << true;
    QTest::newRow("none running") << 0 << true;
    // Declining runs no command at all and shows only the question.
    QTest::newRow("declined") << 2 << false;
}

// Stop: after the user's yes every process pidof names is killed; the box says stopped anyway.
void TestToolboxCommands::stopService()
{
    QFETCH(int, processes);
    QFETCH(bool, confirm);
    StubEnv env;
    std::vector<std::unique_ptr<QProcess>> running;
    QStringList pids;
    for (int i = 0; i < processes; ++i) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->start("/bin/sleep", {"60"});
        QVERIFY(running.back()->waitForStarted());
        pids << QString::number(running.back()->processId());
    }
    // The pids are joined by single spaces, and kill -9 must receive them in that same order.
    env.setOutput("pidof", pids.join(' ').toUtf8() + "\n");
    RecordingWindow window;
    window.answer = confirm ? QMessageBox::Yes : QMessageBox::No;
    click(window, "btnStopServ");

    QStringList commands;
    QStringList boxes{"Q:是否要停止web api服务？"};
    if (confirm) {
        commands << "pidof korvexd";
        if (processes > 0)
            commands << "kill -9 " + pids.join(' ');
        boxes << "I:已停止web api服务";
    }
    QCOMPARE(env.commands(), commands);
    QCOMPARE(describe(window.boxes), boxes);
    // After a yes, each sleep must end by SIGKILL (CrashExit). After a no, each must still run,
    // and the test kills it itself.
    for (auto &process : running) {
        if (confirm) {
            QVERIFY(process->waitForFinished(10000));
            QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(process->state(), QProcess::Running);
            process->kill();
            process->waitForFinished();
        }
    }
}

QTEST_MAIN(TestToolboxCommands)
#include "tst_toolbox_commands.moc"

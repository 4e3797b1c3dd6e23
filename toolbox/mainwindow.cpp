/*
 * The toolbox window checks and controls the web api service and stores the TLS files the service
 * uses. The constructor picks the settings directory by distribution, makes sure Config.ini exists
 * there, and wires each button to its slot. The service buttons run shell commands through
 * ExecCmd, read the trimmed output and report the result through ShowMessage. Every message box
 * and file chooser in this file goes through ShowMessage or ChooseFile. The WSS buttons keep the
 * chosen paths in m_crtPath and m_keyPath, and OnSaveWSS checks them, writes them into the System
 * group and reads them back. ShowForArguments decides whether the WSS group is shown, then sizes
 * and centres the window.
 */
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "configsetting.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QScreen>

namespace
{
// Each external command gets up to 30 s to finish; after that, whatever output it has produced so
// far is used.
constexpr int kCommandWaitMs = 30000;
} // namespace

// The order matters: the directory and Config.ini must exist before the ConfigSetting is built on
// ConfigPath(). GetOSName also runs lsb_release synchronously here.
MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    // Same directory rule as the service, so both programs share one Config.ini.
    m_settingsDir = QDir::homePath() + "/.korvex";
    if (GetOSName() == 2)
        m_settingsDir = QDir::homePath() + "/.config/com.orvane.kzm.korvex";
    // A missing parent (no ~/.config yet) must not leave the settings without a file.
    QDir().mkpath(m_settingsDir);
    // The empty file is created only when none exists, so the contents of an existing Config.ini,
    // such as other groups and keys, are kept.
    if (!QFile::exists(ConfigPath())) {
        QFile file(ConfigPath());
        file.open(QIODevice::ReadWrite);
        file.close();
    }
    // The window owns the settings object, and OnSaveWSS reuses it for every save.
    m_settings = std::make_unique<ConfigSetting>(ConfigPath());

    connect(ui->btnUSB, &QPushButton::clicked, this, &MainWindow::OnUSB);
    connect(ui->btnKxDriver, &QPushButton::clicked, this, &MainWindow::OnKxDriver);
    connect(ui->btnRTDriver, &QPushButton::clicked, this, &MainWindow::OnRTDriver);
    connect(ui->btnApiServ, &QPushButton::clicked, this, &MainWindow::OnApiServ);
    connect(ui->btnStartServ, &QPushButton::clicked, this, &MainWindow::OnStartServ);
    connect(ui->btnStopServ, &QPushButton::clicked, this, &MainWindow::OnStopServ);
    connect(ui->btnSelCrt, &QPushButton::clicked, this, &MainWindow::OnSelCrt);
    connect(ui->btnSelKey, &QPushButton::clicked, this, &MainWindow::OnSelKey);
    connect(ui->btnSaveWSS, &QPushButton::clicked, this, &MainWindow::OnSaveWSS);
}

MainWindow::~MainWindow() = default;

void MainWindow::ShowForArguments(const QStringList &arguments)
{
    // The group is shown only for exactly one argument equal to "1": {"1","1"} fails the size test
    // and {"11"} fails the string compare.
    const bool wss = arguments.size() == 1 && arguments.first() == "1";
    EnableWSS(wss);
    if (wss)
        resize(480, 560);
    else
        resize(480, 310);
    show();
    // This runs after show() so that frameGeometry includes the frame. Example: pos (0,0), frame
    // centre (240,155) and screen centre (960,540) move the window to (720,385).
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
}

// Only visibility changes here; the window size set by ShowForArguments stays the same.
void MainWindow::EnableWSS(bool enable)
{
    ui->groupBox_3->setVisible(enable);
}

// The command runs through sh -c so that pipes work. The result is trimmed stdout, so an empty
// string covers both "no match" and a failed command, and callers treat both as "not found".
QString MainWindow::ExecCmd(const QString &command)
{
    QProcess process;
    process.start("sh", {"-c", command});
    process.waitForFinished(kCommandWaitMs);
    const QByteArray output = process.readAllStandardOutput();
    process.close();
    return QString::fromLatin1(output.constData()).trimmed();
}

// The code strips the "Distributor ID:\t" label and newlines from lsb_release -i. It returns 0 for
// "Kylin", 2 for "Uos" and 1 for anything else, including empty output.
int MainWindow::GetOSName()
{
    QProcess process;
    process.start("lsb_release", {"-i"});
    process.waitForFinished(kCommandWaitMs);
    QString name = QString::fromLocal8Bit(process.readAllStandardOutput());
    process.close();
    name.remove("Distributor ID:\t").remove("\n");
    if (name == "Kylin")
        return 0;
    if (name == "Uos")
        return 2;
    return 1;
}

QMessageBox::StandardButton MainWindow::ShowMessage(QMessageBox::Icon icon, const QString &title,
                                                    const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    // With a null parent the box opens as its own top-level window. exec() blocks and returns the
    // button that was pressed.
    QMessageBox box(icon, title, text, buttons, nullptr);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString MainWindow::ChooseFile(const QString &caption, const QString &filter)
{
    // The result is empty when the chooser is cancelled, and both callers then keep their previous
    // choice.
    return QFileDialog::getOpenFileName(this, caption, QString(), filter);
}

// Runs the package query for this distribution and reports the version it printed.
void MainWindow::CheckInstalled(const QString &uosCommand, const QString &command,
                                const QString &found, const QString &missing)
{
    // Non-empty output counts as installed, and the printed version is appended straight after the
    // found text.
    const QString version = ExecCmd(GetOSName() == 2 ? uosCommand : command);
    if (!version.isEmpty())
        ShowMessage(QMessageBox::Information, tr("服务"), found + version);
    else
        ShowMessage(QMessageBox::Critical, tr("服务"), missing);
}

void MainWindow::OnUSB()
{
    // Any line of grep output at all counts as a detected device.
    if (!ExecCmd("lsusb |grep 0d2a").isEmpty())
        ShowMessage(QMessageBox::Information, tr("服务"), tr("已检测到凯泽明扫描仪"));
    else
        ShowMessage(
            QMessageBox::Critical, tr("服务"),
            tr("未检测到凯泽明扫描仪。\r\n请检查\r\n1、扫描仪是否连接到电脑，并开机；\r\n2、"
               "或换USB接口重新插拔"));
}

void MainWindow::OnKxDriver()
{
    // The package name differs per distribution. awk prints the third dpkg column, the version,
    // from installed lines only.
    CheckInstalled(
        "dpkg -l com.orvane.kzm.dudiv |grep ii | awk '/com.orvane.kzm.dudiv/ {print $3}'",
        "dpkg -l kzmfs |grep ii | awk '/dudiv/ {print $3}'", tr("已安装kx驱动，版本："),
        tr("未安装kx驱动"));
}

void MainWindow::OnRTDriver()
{
    CheckInstalled(
        "dpkg -l com.orvane.kzm.vuvud |grep ii | awk '/com.orvane.kzm.vuvud/ {print $3}'",
        "dpkg -l kzmsp |grep ii | awk '/vuvud/ {print $3}'", tr("已安装RT驱动，版本："),
        tr("未安装RT驱动"));
}

void MainWindow::OnApiServ()
{
    CheckInstalled(
        "dpkg -l com.orvane.kzm.korvex |grep ii | awk '/com.orvane.kzm.korvex/ {print $3}'",
        "dpkg -l korvex |grep ii | awk '/korvex/ {print $3}'", tr("已安装web api。版本："),
        tr("未安装web api。"));
}

// This uses the same GetOSName()==2 rule as the settings directory in the constructor.
QString MainWindow::StartScript() const
{
    if (GetOSName() == 2)
        return "sh /opt/apps/com.orvane.kzm.korvex/files/startsvr.sh";
    return "sh /opt/apps/korvex/startsvr.sh";
}

void MainWindow::OnStartServ()
{
    // pidof can print several space-separated ids, and all of them are passed to kill.
    const QString pids = ExecCmd("pidof korvexd");
    if (!pids.isEmpty()) {
        // Any answer but Yes leaves the running service alone and skips the restart.
        if (ShowMessage(QMessageBox::Question, tr("服务"),
                        tr("web api服务正在运行，是否要重新启动？"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
            return;
        ExecCmd("kill -9 " + pids);
    }
    ExecCmd(StartScript());
    // pidof runs only after ExecCmd has waited up to 30 s for the start script.
    if (!ExecCmd("pidof korvexd").isEmpty())
        ShowMessage(QMessageBox::Information, tr("服务"), tr("启动web api服务成功"));
    else
        ShowMessage(QMessageBox::Critical, tr("服务"),
                    tr("启动web api服务失败。\r\n点击“检查web api服务”按钮进行查看."));
}

void MainWindow::OnStopServ()
{
    // After Yes, the success message is shown even when no korvexd process was running.
    if (ShowMessage(QMessageBox::Question, tr("服务"), tr("是否要停止web api服务？"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    const QString pids = ExecCmd("pidof korvexd");
    if (!pids.isEmpty())
        ExecCmd("kill -9 " + pids);
    ShowMessage(QMessageBox::Information, tr("服务"), tr("已停止web api服务"));
}

void MainWindow::OnSelCrt()
{
    // A cancel leaves both m_crtPath and the line edit as they were.
    const QString path = ChooseFile(tr("打开crt文件"), tr("crt(*.crt)"));
    if (path.isEmpty())
        return;
    m_crtPath = path;
    ui->txtCrt->setText(path);
}

void MainWindow::OnSelKey()
{
    const QString path = ChooseFile(tr("打开key文件"), tr("key(*.key)"));
    if (path.isEmpty())
        return;
    m_keyPath = path;
    ui->txtKey->setText(path);
}

QString MainWindow::ConfigPath() const
{
    return m_settingsDir + "/Config.ini";
}

void MainWindow::OnSaveWSS()
{
    // Existence is checked at save time, not at choice time, so a file deleted after choosing
    // fails here. The crt check comes first, so with neither file set only the crt message
    // appears.
    if (m_crtPath.isEmpty() || !QFile::exists(m_crtPath)) {
        ShowMessage(QMessageBox::Critical, tr("WSS配置"), tr("未设置crt文件"));
        return;
    }
    if (m_keyPath.isEmpty() || !QFile::exists(m_keyPath)) {
        ShowMessage(QMessageBox::Critical, tr("WSS配置"), tr("未设置key文件"));
        return;
    }
    QFile file(ConfigPath());
    // This open serves only as a writability probe: it fails, for example, when a directory
    // occupies the Config.ini path. The values themselves go through m_settings.
    bool saved = file.open(QIODevice::ReadWrite);
    if (saved) {
        m_settings->writeInit("System", "CrtFile", m_crtPath);
        m_settings->writeInit("System", "KeyFile", m_keyPath);
        file.close();
        // A fresh settings object writes the values out now and then reads them back from disk,
        // so success is only reported for values the service will find.
        m_settings->SetConfigPath(ConfigPath());
        QString crt, key;
        m_settings->readInit("System", "CrtFile", crt);
        m_settings->readInit("System", "KeyFile", key);
        // Success requires both values read back to equal the chosen paths exactly.
        saved = crt == m_crtPath && key == m_keyPath;
    }
    if (saved)
        ShowMessage(QMessageBox::Information, tr("WSS"), tr("设置成功，请重新启动服务"));
    else
        ShowMessage(QMessageBox::Critical, tr("WSS配置"), tr("设置失败，无法写入配置文件"));
}

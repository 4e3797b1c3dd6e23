#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <memory>

class ConfigSetting;
namespace Ui
{
class MainWindow;
}

// The administrator's window: checks, starts and stops the service and records its TLS files.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the WSS group only for the single argument "1", sizes, shows and centres the window.
    void ShowForArguments(const QStringList &arguments);
    void EnableWSS(bool enable);
    // Runs a command line through "sh -c" and returns its trimmed standard output.
    QString ExecCmd(const QString &command);
    // 0 for Kylin, 2 for Uos, 1 for every other distribution.
    static int GetOSName();

    QString SettingsDir() const { return m_settingsDir; }

protected:
    // Modal message box; tests replace it to record the box and choose the answer.
    virtual QMessageBox::StandardButton
    ShowMessage(QMessageBox::Icon icon, const QString &title, const QString &text,
                QMessageBox::StandardButtons buttons = QMessageBox::Yes,
                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // Modal file chooser; tests replace it to pick files without a dialog.
    virtual QString ChooseFile(const QString &caption, const QString &filter);

private slots:
    void OnUSB();
    void OnKxDriver();
    void OnRTDriver();
    void OnApiServ();
    void OnStartServ();
    void OnStopServ();
    void OnSelCrt();
    void OnSelKey();
    void OnSaveWSS();

private:
    void CheckInstalled(const QString &uosCommand, const QString &command, const QString &found,
                        const QString &missing);
    QString StartScript() const;
    QString ConfigPath() const;

    std::unique_ptr<Ui::MainWindow> ui;
    QString m_settingsDir;
    QString m_crtPath;
    QString m_keyPath;
    std::unique_ptr<ConfigSetting> m_settings;
};

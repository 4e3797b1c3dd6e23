// The window's own message boxes and file chooser: modal, with the expected parent, buttons,
// title and text. A timer answers each dialog as a user would.
#include "mainwindow.h"
#include "stubenv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace
{
// What one modal dialog looked like, and the button it was answered with.
struct Seen {
    QString kind;
    QString title;
    QString text;
    // True when the dialog's parent widget is the window under test.
    bool parented = false;
    QMessageBox::StandardButtons buttons;
    // Stays NoButton when the box has no default button.
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QStringList filters;
};

// Answers every modal dialog that opens: message boxes with `answer`, file choosers by cancelling.
class DialogAnswerer : public QObject
{
public:
    // A modal dialog's exec runs a nested event loop, so this timer keeps firing every 20 ms while
    // the dialog blocks the click.
    DialogAnswerer(QWidget *window, QMessageBox::StandardButton answer)
        : m_window(window), m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogAnswerer::poll);
        m_timer.start(20);
    }
    QList<Seen> seen;

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // m_last keeps a dialog that is still open from being recorded and answered twice. Because
        // QPointer clears itself when that dialog is destroyed, a later dialog is never mistaken
        // for it.
        if (!modal || modal == m_last)
            return;
        m_last = modal;
        Seen s;
        s.title = modal->windowTitle();
        s.parented = modal->parentWidget() == m_window;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            s.kind = box->icon() == QMessageBox::Question      ? "question"
                     : box->icon() == QMessageBox::Critical    ? "critical"
                     : box->icon() == QMessageBox::Information ? "information"
                                                               : "other";
            s.text = box->text();
            s.buttons = box->standardButtons();
            if (box->defaultButton())
                s.defaultButton = box->standardButton(box->defaultButton());
            seen.append(s);
            // A box that does not offer the wanted answer gets Yes instead. For example, No on a
            // Yes-only critical box clicks Yes.
            box->button(box->standardButtons().testFlag(m_answer) ? m_answer : QMessageBox::Yes)
                ->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            s.kind = "file";
            s.filters = dialog->nameFilters();
            seen.append(s);
            // Cancelling makes the chooser return no file, which the final txtCrt check relies on.
            dialog->reject();
        }
    }

    QWidget *m_window;
    QMessageBox::StandardButton m_answer;
    QPointer<QWidget> m_last; // cleared when that dialog is gone
    QTimer m_timer;
};
} // namespace

class TestToolboxDialogs : public QObject
{
    Q_OBJECT

private slots:
    void dialogs_data();
    void dialogs();
};

void TestToolboxDialogs::dialogs_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<int>("count");
    QTest::newRow("question, declined") << "btnStopServ" << int(QMessageBox::No) << "question"
                                        << "服务"
                                        << "是否要停止web api服务？" << QStringList() << 1;
    // Accepting the stop question leads to a second box, the stopped notice, so two dialogs are
    // expected.
    QTest::newRow("question, accepted") << "btnStopServ" << int(QMessageBox::Yes) << "question"
                                        << "服务"
                                        << "是否要停止web api服务？" << QStringList() << 2;
    QTest::newRow("critical") << "btnRTDriver" << int(QMessageBox::Yes) << "critical"
                              << "服务"
                              << "未安装RT驱动" << QStringList() << 1;
    // Saving with no crt file chosen must be refused with a critical box.
    QTest::newRow("wss critical") << "btnSaveWSS" << int(QMessageBox::Yes) << "critical"
                                  << "WSS配置"
                                  << "未设置crt文件" << QStringList() << 1;
    QTest::newRow("crt chooser") << "btnSelCrt" << int(QMessageBox::Yes) << "file"
                                 << "打开crt文件"
                                 << "" << QStringList{"crt(*.crt)"} << 1;
    QTest::newRow("key chooser") << "btnSelKey" << int(QMessageBox::Yes) << "file"
                                 << "打开key文件"
                                 << "" << QStringList{"key(*.key)"} << 1;
}

void TestToolboxDialogs::dialogs()
{
    QFETCH(QString, button);
    QFETCH(int, answer);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, filters);
    QFETCH(int, count);
    // StubEnv puts the stub tools first on PATH, so the handlers run no real dpkg or pidof.
    StubEnv env;
    MainWindow window;
    window.ShowForArguments({"1"});
    // The answerer must exist before the click, because the click does not return until its timer
    // has closed every dialog.
    DialogAnswerer answerer(&window, QMessageBox::StandardButton(answer));
    window.findChild<QAbstractButton *>(button)->click();

    QCOMPARE(answerer.seen.size(), count);
    const Seen &first = answerer.seen.first();
    QCOMPARE(first.kind, kind);
    QCOMPARE(first.title, title);
    QCOMPARE(first.text, text);
    QCOMPARE(first.filters, filters);
    // Message boxes stand alone; the file chooser belongs to the window.
    QCOMPARE(first.parented, kind == "file");
    if (kind == "question") {
        QCOMPARE(first.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(first.defaultButton, QMessageBox::Yes);
    } else if (kind != "file") {
        QCOMPARE(first.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    }
    // The second dialog after an accepted stop question must be the stopped notice.
    if (count > 1)
        QCOMPARE(answerer.seen[1].text, QString("已停止web api服务"));
    // No row may fill the crt field: the chooser was cancelled, and the other handlers must not
    // touch it.
    QCOMPARE(window.findChild<QLineEdit *>("txtCrt")->text(), QString());
}

QTEST_MAIN(TestToolboxDialogs)
#include "tst_toolbox_dialogs.moc"

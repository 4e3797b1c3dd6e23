// Widgets, sizes and the command-line mode of the toolbox window.
#include "recordingwindow.h"
#include "stubenv.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

// Each slot declares a StubEnv and then a RecordingWindow, so every case gets a fresh window, and
// the window is destroyed before the environment.
class TestToolboxWindow : public QObject
{
    Q_OBJECT

private slots:
    void widgets_data();
    void widgets();
    void wssRows_data();
    void wssRows();
    void redLabels();
    void initialWindow();
    void arguments_data();
    void arguments();
};

// Each row holds the object name, parent object name, rectangle relative to that parent, and the
// group title or button text.
void TestToolboxWindow::widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    auto row = [](const char *name, const char *parent, QRect rect, const QString &text) {
        QTest::newRow(name) << name << parent << rect << text;
    };
    row("groupBox_2", "centralwidget", {10, 10, 461, 271}, "服务");
    row("btnUSB", "groupBox_2", {21, 31, 150, 30}, "检查扫描仪设备");
    row("btnKxDriver", "groupBox_2", {20, 90, 150, 30}, "检查kx驱动");
    row("btnRTDriver", "groupBox_2", {190, 90, 150, 30}, "检查RT驱动");
    row("btnApiServ", "groupBox_2", {20, 150, 150, 30}, "检查web api服务");
    row("btnStartServ", "groupBox_2", {20, 200, 150, 30}, "启动web api服务");
    row("btnStopServ", "groupBox_2", {190, 200, 150, 30}, "停止web api服务");
    row("groupBox_3", "centralwidget", {10, 290, 461, 241}, "WSS配置");
    row("btnSaveWSS", "groupBox_3", {350, 70, 80, 26}, "设置");
}

void TestToolboxWindow::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    StubEnv env;
    RecordingWindow window;
    QWidget *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    // Anything that is not a group box is taken as a button, so each other row must name a
    // QAbstractButton, because the cast result is dereferenced.
    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->text(), text);
}

// There is one row per TLS file row: the layout host widget, its horizontal layout, the three
// children from left to right, and the label text.
void TestToolboxWindow::wssRows_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<QString>("labelText");
    QTest::newRow("crt") << "horizontalLayoutWidget_2"
                         << "horizontalLayout_2" << QStringList{"label_2", "txtCrt", "btnSelCrt"}
                         << "crt文件:";
    QTest::newRow("key") << "horizontalLayoutWidget_3"
                         << "horizontalLayout_3" << QStringList{"label_3", "txtKey", "btnSelKey"}
                         << "key文件:";
}

// Each file row is label, read-only empty line edit and "选择" button, in that order.
void TestToolboxWindow::wssRows()
{
    QFETCH(QString, container);
    QFETCH(QString, layout);
    QFETCH(QStringList, children);
    QFETCH(QString, labelText);
    StubEnv env;
    RecordingWindow window;
    auto *row = window.findChild<QWidget *>(container);
    QVERIFY(row);
    QCOMPARE(row->parentWidget()->objectName(), QString("groupBox_3"));
    auto *box = qobject_cast<QHBoxLayout *>(row->layout());
    QVERIFY(box);
    QCOMPARE(box->objectName(), layout);
    QCOMPARE(box->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(box->count(), 3);
    // Order is checked by layout position, so swapping two widgets fails even when all names and
    // texts are right.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(box->itemAt(i)->widget()->objectName(), children[i]);
    QCOMPARE(qobject_cast<QLabel *>(box->itemAt(0)->widget())->text(), labelText);
    auto *edit = qobject_cast<QLineEdit *>(box->itemAt(1)->widget());
    // A path can only come from the 选择 button, so a new window shows it read-only and empty.
    QVERIFY(edit->isReadOnly());
    QVERIFY(edit->text().isEmpty());
    QCOMPARE(qobject_cast<QAbstractButton *>(box->itemAt(2)->widget())->text(), QString("选择"));
}

void TestToolboxWindow::redLabels()
{
    StubEnv env;
    RecordingWindow window;
    const QStringList texts{"设置前，点击“服务”中的“停止web api服务”按钮",
                            "设置成功后，点击“服务”中的“启动web api服务”按钮"};
    auto *label4 = window.findChild<QLabel *>("label_4");
    auto *label5 = window.findChild<QLabel *>("label_5");
    QVERIFY(label4 && label5);
    // Both rectangles are relative to groupBox_3, so this compares vertical positions inside the
    // group: the label must start below the key row.
    QVERIFY(label4->geometry().top() >
            window.findChild<QWidget *>("horizontalLayoutWidget_3")->geometry().bottom());
    QVERIFY(label5->geometry().top() > label4->geometry().bottom());
    for (int i = 0; i < 2; ++i) {
        QLabel *label = i == 0 ? label4 : label5;
        QCOMPARE(label->parentWidget()->objectName(), QString("groupBox_3"));
        QTextDocument doc;
        // label->text() is rich text. Parsing it lets the test compare the visible words and their
        // format rather than the markup.
        doc.setHtml(label->text());
        QCOMPARE(doc.toPlainText(), texts[i]);
        QCOMPARE(doc.blockCount(), 1);
        // Only the first fragment of the single block is inspected, so later words with another
        // colour or size would still pass.
        QTextCharFormat format = doc.begin().begin().fragment().charFormat();
        QCOMPARE(format.foreground().color(), QColor("#ff0000"));
        QCOMPARE(format.fontPointSize(), 11.0);
    }
}

void TestToolboxWindow::initialWindow()
{
    StubEnv env;
    RecordingWindow window;
    // Before ShowForArguments the window keeps its designer size; ShowForArguments later resizes
    // it to 480x560 or 480x310.
    QCOMPARE(window.size(), QSize(486, 573));
    QCOMPARE(window.windowTitle(), QString("korvex工具箱"));
    QVERIFY(window.findChild<QMenuBar *>());
    QVERIFY(window.findChild<QStatusBar *>());
    QCOMPARE(window.centralWidget()->objectName(), QString("centralwidget"));
}

void TestToolboxWindow::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("wss");
    QTest::newRow("1") << QStringList{"1"} << true;
    QTest::newRow("0") << QStringList{"0"} << false;
    QTest::newRow("none") << QStringList{} << false;
    // Two "1" arguments and the single "11" both count as "not WSS", as does an empty list.
    QTest::newRow("two") << QStringList{"1", "1"} << false;
    QTest::newRow("11") << QStringList{"11"} << false;
}

// Only the single argument "1" shows the WSS group; the window is centred either way.
void TestToolboxWindow::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, wss);
    StubEnv env;
    RecordingWindow window;
    window.ShowForArguments(arguments);
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), wss ? QSize(480, 560) : QSize(480, 310));
    QCOMPARE(window.findChild<QWidget *>("groupBox_3")->isVisible(), wss);
    QVERIFY(window.findChild<QWidget *>("groupBox_2")->isVisible());
    // The frame centre, which includes decorations, is compared with the centre of the available
    // screen area. A Manhattan distance up to 2 px allows for integer rounding.
    const QPoint offset = window.frameGeometry().center() -
                          QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QString("off centre by %1,%2").arg(offset.x()).arg(offset.y())));
    // Toggling afterwards changes only the group's visibility; the size is not checked again.
    window.EnableWSS(!wss);
    QCOMPARE(window.findChild<QWidget *>("groupBox_3")->isVisible(), !wss);
}

QTEST_MAIN(TestToolboxWindow)
#include "tst_toolbox_window.moc"

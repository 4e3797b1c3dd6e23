// Screenshots of the toolbox window on a real X server (xvfb-run), kept as build artefacts.
#include "recordingwindow.h"
#include "stubenv.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QtTest>

class TestToolboxScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void screenshot_data();
    void screenshot();
};

void TestToolboxScreenshot::screenshot_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("redText");
    QTest::newRow("wss") << QStringList{"1"} << "korvextool-wss.png" << true;
    QTest::newRow("service only") << QStringList{} << "korvextool.png" << false;
}

// The image shows the window drawn in several colours; the WSS mode shows its red hints.
void TestToolboxScreenshot::screenshot()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, redText);
    StubEnv env;
    RecordingWindow window;
    window.ShowForArguments(arguments);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);

    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QVERIFY(QDir().mkpath(KORVEX_ARTIFACTS_DIR));
    const QString path = QString(KORVEX_ARTIFACTS_DIR) + "/" + file;
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));

    const QImage frame = shot.copy(window.geometry());
    QSet<QRgb> colours;
    int red = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            colours.insert(c.rgb());
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    QVERIFY2(colours.size() > 20, "the window looks blank");
    QCOMPARE(red > 50, redText);
}

QTEST_MAIN(TestToolboxScreenshot)
#include "tst_toolbox_screenshot.moc"

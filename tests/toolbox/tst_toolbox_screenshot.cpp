// Screenshots of the toolbox window on a real X server (xvfb-run), kept as build artefacts.
#include "recordingwindow.h"
#include "stubenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QtTest>

namespace
{
// Number of distinct colours and of clearly red pixels in an image.
void countColours(const QImage &image, int &colours, int &red)
{
    QSet<QRgb> seen;
    red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            seen.insert(c.rgb());
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    colours = seen.size();
}
} // namespace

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
    QVERIFY(QTest::qWaitForWindowExposed(&window, 20000));

    // Painting follows the exposure; on a loaded machine it may take a while.
    QImage shot;
    int colours = 0;
    int red = 0;
    QElapsedTimer waited;
    waited.start();
    do {
        QTest::qWait(200);
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        countColours(shot.copy(window.geometry()), colours, red);
    } while ((colours <= 20 || (red > 50) != redText) && waited.elapsed() < 20000);

    QVERIFY(QDir().mkpath(KORVEX_ARTIFACTS_DIR));
    const QString path = QString(KORVEX_ARTIFACTS_DIR) + "/" + file;
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));
    QVERIFY2(colours > 20, "the window looks blank");
    QCOMPARE(red > 50, redText);
}

QTEST_MAIN(TestToolboxScreenshot)
#include "tst_toolbox_screenshot.moc"

// Clicks the toolbox's buttons named on the command line, in order, answering Yes to every
// question, and prints each message box shown as one line: its kind (I, C, Q), a colon and its
// text, with line breaks written as "\n". The packaging test runs it against an installed
// package, with the real dpkg and start script.
#include "recordingwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RecordingWindow window;
    for (int i = 1; i < argc; ++i) {
        auto *button = window.findChild<QAbstractButton *>(QString::fromLocal8Bit(argv[i]));
        if (!button) {
            std::fprintf(stderr, "no button named %s\n", argv[i]);
            return 2;
        }
        button->click();
    }
    for (const RecordingWindow::Box &box : qAsConst(window.boxes)) {
        const char *kind = box.icon == QMessageBox::Question      ? "Q"
                           : box.icon == QMessageBox::Information ? "I"
                           : box.icon == QMessageBox::Critical    ? "C"
                                                                  : "?";
        QString text = box.text;
        text.replace("\r\n", "\\n").replace('\n', "\\n");
        std::printf("%s:%s\n", kind, text.toUtf8().constData());
    }
    return 0;
}

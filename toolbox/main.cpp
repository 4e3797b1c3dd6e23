/*
 * Starts the toolbox window with the arguments after the program name.
 */
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.ShowForArguments(app.arguments().mid(1));
    return app.exec();
}

#pragma once

#include "mainwindow.h"

#include <QList>
#include <QStringList>

// The toolbox window with its message boxes and file chooser recorded instead of shown.
class RecordingWindow : public MainWindow
{
public:
    struct Box {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    QList<Box> boxes;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QStringList chosenFiles; // handed out in order; an empty entry is a cancelled dialog
    QStringList dialogs;     // "caption|filter" of every file chooser opened

protected:
    QMessageBox::StandardButton ShowMessage(QMessageBox::Icon icon, const QString &title,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) override
    {
        boxes.append({icon, title, text, buttons, defaultButton});
        return buttons.testFlag(answer) ? answer : QMessageBox::Yes;
    }
    QString ChooseFile(const QString &caption, const QString &filter) override
    {
        dialogs.append(caption + "|" + filter);
        return chosenFiles.isEmpty() ? QString() : chosenFiles.takeFirst();
    }
};

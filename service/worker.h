#pragma once

#include <QObject>

// Carries one command's work onto its own thread: the work is tied to sglWorkerProgress.
class Worker : public QObject
{
    Q_OBJECT
public:
    explicit Worker(QObject *parent = nullptr);

signals:
    void sglWorkerProgress();
    void sglWorkerFinished();

public slots:
    void sltWorkerStart();
};

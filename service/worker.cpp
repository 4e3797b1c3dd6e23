/*
 * Starting emits progress, so the directly tied work runs, then finished.
 */
#include "worker.h"

Worker::Worker(QObject *parent) : QObject(parent) {}

void Worker::sltWorkerStart()
{
    emit sglWorkerProgress();
    emit sglWorkerFinished();
}

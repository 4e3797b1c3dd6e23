#pragma once

#include <QString>

// The values of "Config.ini" the service works with, held in memory.
struct ServiceConfig {
    QString ImgPath;
    QString Prefix = QStringLiteral("img");
    QString ImageFormat = QStringLiteral("pnm");
    int ScanCount = 1;
    int ScanMinCountSize = 4;
    int Port = 23165;
    QString CrtFile = QStringLiteral("./server.crt");
    QString KeyFile = QStringLiteral("./server.key");
};

#pragma once

#include <QString>

// The values of "Config.ini" the service works with, held in memory.
//
// | Group   | Key              | Field            | Missing or empty                          |
// |---------|------------------|------------------|-------------------------------------------|
// | System  | Port             | Port             | 23165 (TLS on Port + 1)                   |
// | System  | CrtFile, KeyFile | CrtFile, KeyFile | server.crt, server.key beside the program |
// | System  | ListenAddress    | ListenAddress    | loopback only (127.0.0.1 and ::1); "*" is |
// |         |                  |                  | every address, else one IP address        |
// | System  | AllowedOrigins   | AllowedOrigins   | every origin; else a comma-separated list |
// |         |                  |                  | of scheme://host[:port], host may be *.x  |
// | System  | DriverTimeout    | DriverTimeout    | 300 s without progress ends a scan and    |
// |         |                  |                  | restarts the service; 0 waits for ever    |
// | System  | PingInterval,    | PingInterval,    | 30 s and 60 s; for tests (README), whole  |
// |         | PingTimeout      | PingTimeout      | seconds from 1                            |
// | System  | SendQueueLimit   | SendQueueLimit   | 128 MiB; for tests (README), bytes        |
// | Scanner | ImgPath          | ImgPath          | home + "/.tempkorveximg"                  |
// | Scanner | Prefix           | Prefix           | empty                                     |
// | Scanner | ImageFormat      | ImageFormat      | "tiff"                                    |
// | Scanner | ScanCount        | ScanCount        | 1; used when 0 to 2147483646 (2147483647: |
// |         |                  |                  | every number used, jobs fail with 11)     |
// | Scanner | ScanMinCountSize | ScanMinCountSize | 4; used when 0 to 10                      |
struct ServiceConfig {
    QString ImgPath;
    QString Prefix = QStringLiteral("img");
    QString ImageFormat = QStringLiteral("pnm");
    int ScanCount = 1;
    int ScanMinCountSize = 4;
    int Port = 23165;
    QString CrtFile = QStringLiteral("./server.crt");
    QString KeyFile = QStringLiteral("./server.key");
    QString ListenAddress;
    QString AllowedOrigins;
    int DriverTimeout = 300;
    int PingInterval = 30;
    int PingTimeout = 60;
    qint64 SendQueueLimit = 128LL * 1024 * 1024;
};

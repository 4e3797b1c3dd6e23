/*
 * Creates a self-signed certificate and private key for localhost by running openssl as a child
 * process, and reports success only when it exits normally with code 0 and both files exist.
 */
#include "certificate.h"

#include <QFile>
#include <QProcess>

bool makeSelfSignedCertificate(const QString &folder, QString &crtFile, QString &keyFile)
{
    crtFile = folder + "/server.crt";
    keyFile = folder + "/server.key";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                              "-subj", "/CN=localhost", "-keyout", keyFile, "-out", crtFile});
    // If openssl is still running after 30 s, the whole result is false.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0 && QFile::exists(crtFile) && QFile::exists(keyFile);
}

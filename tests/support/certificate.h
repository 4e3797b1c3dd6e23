#pragma once

#include <QString>

// Makes a self-signed certificate and its private key (PEM) in folder with
// "openssl req -x509"; false when openssl failed.
bool makeSelfSignedCertificate(const QString &folder, QString &crtFile, QString &keyFile);

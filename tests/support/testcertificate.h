#pragma once
// The self-signed certificate (for localhost, 127.0.0.1 and ::1) that every test
// server of this process presents, made once with openssl in a temporary folder.
// Its certificate is its own CA: a client that trusts certFile() trusts them all.

#include <QString>

struct TestCertificate
{
    QString certFile; // PEM certificate, also the CA file a client is given
    QString keyFile;  // PEM private key without a passphrase
    QString error;    // why openssl could not make them; empty when it did
};

const TestCertificate& SharedTestCertificate();
// A certificate, its own CA likewise, that names only "andere.example": trusted, it
// still belongs to another host than any test server's address.
const TestCertificate& OtherHostTestCertificate();
// A certificate, its own CA likewise, with this common name and these subject
// alternative names ("DNS:localhost,IP:127.0.0.1"; none when empty), made once per
// pair in this process.
const TestCertificate& TestCertificateNaming(const QString& commonName, const QString& alternativeNames);

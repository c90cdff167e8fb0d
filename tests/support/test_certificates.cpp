/*
 * Makes a throwaway certificate authority and a loopback server certificate signed by it, by
 * running the openssl tool in a temporary folder. The first call of shared() does the work and
 * later calls get the same result. A failure is not thrown but described in `error`, which callers
 * have to look at before using the paths.
 */
#include "support/test_certificates.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <mutex>

namespace app::testing {

namespace {

bool runOpenssl(const QString& folder, const QStringList& arguments, std::string& error) {
  QProcess openssl;
  // The steps name their files without a folder, so each step finds what the previous ones wrote
  // here.
  openssl.setWorkingDirectory(folder);
  openssl.start(QStringLiteral("openssl"), arguments);
  // Also false when openssl is missing and never started; the message then has the command but
  // nothing from standard error.
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
    error = "openssl " + arguments.join(QLatin1Char(' ')).toStdString() + ": " + openssl.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

TestCertificates makeCertificates() {
  TestCertificates made;
  // Kept for the whole process: servers and clients read the files while tests run.
  static QTemporaryDir* const folder = new QTemporaryDir();
  if (!folder->isValid()) {
    made.error = "no temporary folder for the test certificates";
    return made;
  }
  const QString root = folder->path();
  QFile extensions(QDir(root).filePath(QStringLiteral("server.ext")));
  if (!extensions.open(QIODevice::WriteOnly) ||
      extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                       "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n") < 0) {
    made.error = "the certificate extensions could not be written";
    return made;
  }
  // Flushes the text to disk before openssl, a separate process, reads it in the last step.
  extensions.close();
  // The order matters: first the self-signed authority, then the server's key and signing request,
  // then the certificate, which needs the files of both earlier steps. -nodes leaves the keys
  // without a passphrase, so nothing stops to ask for one.
  const QStringList steps[] = {
      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
       QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
       QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"),
       QStringLiteral("/CN=Loopback test CA"), QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
       QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
      {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
       QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
      {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-CA"),
       QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
       QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("3"),
       QStringLiteral("-extfile"), QStringLiteral("server.ext")},
  };
  for (const QStringList& step : steps) {
    // Stops at the first failed step with the three paths still empty, since the later steps would
    // lack their input.
    if (!runOpenssl(root, step, made.error)) return made;
  }
  made.caFile = QDir(root).filePath(QStringLiteral("ca.pem"));
  made.certificateFile = QDir(root).filePath(QStringLiteral("server.pem"));
  made.keyFile = QDir(root).filePath(QStringLiteral("server.key"));
  return made;
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  static std::once_flag once;
  static TestCertificates certificates;
  // Threads that arrive during the first call wait for it to finish. A failed result is kept as
  // well, so openssl is not tried again in this process.
  std::call_once(once, [] { certificates = makeCertificates(); });
  return certificates;
}

}  // namespace app::testing

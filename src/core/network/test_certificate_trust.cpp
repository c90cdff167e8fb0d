/*
 * Adds the certificates of a PEM file named in the environment to the list HttpClient trusts, when
 * APP_TEST_CERTIFICATE_TRUST is defined.
 */
#include "core/network/test_certificate_trust.h"

#include "core/network/http_client.h"

#include <QtCore/QtGlobal>
#include <QtNetwork/QSslCertificate>

namespace app::core {

bool testCertificateTrustBuiltIn() {
#ifdef APP_TEST_CERTIFICATE_TRUST
  return true;
#else
  return false;
#endif
}

bool trustTestCertificateAuthorityFromEnvironment() {
#ifdef APP_TEST_CERTIFICATE_TRUST
  const QString path = qEnvironmentVariable(kTestTrustedCaVariable);
  if (path.isEmpty()) return false;
  const QList<QSslCertificate> authority = QSslCertificate::fromPath(path);
  // A path that yields no certificate leaves the trusted list as it was.
  if (authority.isEmpty()) return false;
  HttpClient::trustAdditionalCertificates(authority);
  return true;
#else
  return false;
#endif
}

}  // namespace app::core

#pragma once

#include <QtCore/QString>

#include <string>

namespace app::testing {

// A certificate authority of this test run and a server certificate it signed for 127.0.0.1 and
// localhost, made once with the openssl tool. Clients trust `caFile` through their test seam;
// nothing turns verification off.
struct TestCertificates {
  QString caFile;
  QString certificateFile;
  QString keyFile;
  std::string error;  // empty when they were made

  bool ok() const { return error.empty(); }
  static const TestCertificates& shared();
};

}  // namespace app::testing

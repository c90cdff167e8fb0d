#pragma once

// Window tests start the real host against loopback servers whose certificates come from the
// tests' own authority. Only a test build (tests on, Debug) can be told to trust it; every other
// build has no such switch and ignores the variable.

namespace app::core {

// The variable that names the PEM file of the tests' authority.
inline constexpr char kTestTrustedCaVariable[] = "APP_TEST_TRUSTED_CA";

// True when this build can trust the tests' authority at all.
bool testCertificateTrustBuiltIn();

// In a test build, trusts the authority named by the variable beside the system's (verification
// itself stays on); true when it did. Elsewhere, and without the variable, nothing and false.
bool trustTestCertificateAuthorityFromEnvironment();

}  // namespace app::core

#pragma once

// The window tests run the real host against a loopback release host whose releases they sign
// with a key pair made in the test. Only a test build (tests on, Debug) can be told to trust such
// a key; every other build has no such switch and ignores the variable, so outside input never
// changes which releases a shipped build installs.

#include <QtCore/QList>

namespace app::core {

struct MinisignPublicKey;

// The variable that names a file of minisign public keys (one base64 line each, comment lines
// allowed).
inline constexpr char kTestReleaseKeysVariable[] = "APP_TEST_RELEASE_PUBLIC_KEYS";

// True when this build can be told to trust test release keys at all.
bool testReleaseKeysBuiltIn();

// In a test build, the keys of the file the variable names; elsewhere, and without the variable,
// none.
QList<MinisignPublicKey> testReleaseKeysFromEnvironment();

}  // namespace app::core

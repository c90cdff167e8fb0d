/*
 * Checks that an error text is sorted into a BinaryUpdateErrorCode, and that codes turn into names
 * and localized hints and names back into codes. The list from values() drives the name and hint
 * loops, so a code added to it is covered there without a new line.
 */
#include "core/tools/binary_update_error_code.h"

#include "tools_test_support.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using Code = BinaryUpdateErrorCode;
using X = BinaryUpdateErrorCodeX;

// The table reaches each of the 13 codes at least once. "Could not check the media tool signature:
// timed out" also holds the words of a timeout, yet gives signatureCheckUnavailable; a timeout
// rule placed ahead of that one would change the result.
TEST(BinaryUpdateErrorCodeTest, ClassifiesByTheFirstMatchingRuleInAnyCase) {
  struct Case {
    const char* text;
    Code expected;
  };
  // Most texts also hold a piece of a later rule: the earlier rule must win.
  const Case cases[] = {
      {"Download failed: HTTP 404", Code::httpError},
      {"DOWNLOAD FAILED: http", Code::httpError},
      {"yt-dlp timed out during verification (timeout 30 s)", Code::runCheckTimedOut},
      {"Checksum manifest is unavailable, could not verify yt-dlp", Code::networkOffline},
      {"HandshakeException: CERTIFICATE_VERIFY_FAILED, connection reset", Code::tlsIntercepted},
      {"Could not check the media tool signature: timed out", Code::signatureCheckUnavailable},
      {"Integrity verification failed after connection closed", Code::verificationFailed},
      {"ENOSPC: no space left on device while the download timed out", Code::diskFull},
      {"SocketException: Failed host lookup (timeout)", Code::networkOffline},
      {"TimeoutException after 0:00:30.000000", Code::networkTimeout},
      {"The tools catalog has no valid entry; permission denied", Code::httpError},
      {"FileSystemException: EACCES, backup failed", Code::permissionDenied},
      {"Backup failed: binary not found", Code::backupFailed},
      {"ffmpeg not found in archive (invalid archive)", Code::extractionFailed},
      {"FormatException: Unable to detect archive type", Code::archiveCorrupt},
      {"", Code::unknown},
      {"Something else went wrong", Code::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(X::classify(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
}

TEST(BinaryUpdateErrorCodeTest, NamesRoundTripCaseSensitively) {
  for (const Code code : X::values()) EXPECT_EQ(X::fromName(name(code)), code) << name(code).toStdString();
  EXPECT_EQ(toString(Code::diskFull), QStringLiteral("BinaryUpdateErrorCode.diskFull"));
  EXPECT_EQ(X::fromName(QStringLiteral("DiskFull")), std::nullopt);
  // A new code has to raise this count and stay ahead of unknown, which is the last value.
  EXPECT_EQ(X::values().size(), 13);
  EXPECT_EQ(X::values().last(), Code::unknown);
}

TEST(BinaryUpdateErrorCodeTest, EveryCodeHasItsOwnLocalizedHint) {
  EXPECT_EQ(X::hintKey(Code::signatureCheckUnavailable), QStringLiteral("binaryUpdate.hintSignatureCheckUnavailable"));
  EXPECT_EQ(X::hintKey(Code::tlsIntercepted), QStringLiteral("binaryUpdate.hintTlsIntercepted"));
  QSet<QString> hints;
  for (const Code code : X::values()) {
    // A hint equal to its key means that no text was found. The set then shows that no two codes
    // share a text, since duplicates would leave it smaller than values().
    const QString hint = X::hint(code);
    EXPECT_NE(hint, X::hintKey(code)) << "no text for " << name(code).toStdString();
    hints.insert(hint);
  }
  EXPECT_EQ(hints.size(), X::values().size());
}

}  // namespace
}  // namespace app::core

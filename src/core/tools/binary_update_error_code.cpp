/*
 * Reduces a finished failure text to one error code and turns that code into a stored name, a log
 * text or a localized hint. Classification lowers the text and walks an ordered table of wordings,
 * where the first hit decides. The names are the base of the rest: reading back, logging and hint
 * keys all go through the same name lookup, so renaming a code changes stored data and translation
 * keys together.
 */
#include "core/tools/binary_update_error_code.h"

#include "core/l10n/localization_layer.h"

#include <QtCore/QLatin1String>

#include <array>
#include <vector>

namespace app::core {

namespace {

// One hit among the pieces is enough to choose the code. The pieces must be lower case, because
// only the failure text is lowered before the comparison.
struct UpdateFailureRule {
  std::vector<const char*> pieces;
  BinaryUpdateErrorCode code;
};

// Order matters: the narrow wordings of our own installer come before the broad network and
// time-out words they may also contain.
const std::array<UpdateFailureRule, 13>& updateFailureRules() {
  using C = BinaryUpdateErrorCode;
  // The first hit wins, so "timed out during verification" has to stand before the plain "timed
  // out", or a slow run check would read as a network time-out. In the same way "Network error
  // downloading x: timed out" gives networkOffline, since that rule comes before the time-out
  // rule. "HTTP 404" lowers to "http 404" and matches "http 4". The array size must grow with the
  // table, as surplus rules do not compile.
  static const std::array<UpdateFailureRule, 13> rules{{
      {{"certificate_verify_failed", "handshakeexception", "tlsexception", "bad certificate",
        "ssl certificate verification failed"},
       C::tlsIntercepted},
      {{"could not check the media tool signature"}, C::signatureCheckUnavailable},
      {{"timed out during verification"}, C::runCheckTimedOut},
      {{"checksum manifest is unavailable"}, C::networkOffline},
      {{"integrity verification failed", "size verification failed", "could not verify", "authenticode signature",
        "signature verification"},
       C::verificationFailed},
      {{"enospc", "no space left", "disk full", "not enough space on the disk", "not enough disk space"}, C::diskFull},
      {{"socketexception", "no internet", "network is unreachable", "failed host lookup", "network error downloading",
        "could not reach the tools server", "connection refused", "connection reset", "connection closed",
        "clientexception"},
       C::networkOffline},
      {{"timeoutexception", "timed out", "timeout"}, C::networkTimeout},
      {{"the tools catalog has no valid", "http 4", "http 5", "download failed: http"}, C::httpError},
      {{"eacces", "permission denied", "access is denied"}, C::permissionDenied},
      {{"backup failed"}, C::backupFailed},
      {{"not found in archive", "binary not found"}, C::extractionFailed},
      {{"unable to detect archive", "invalid archive", "archive corrupt", "formatexception"}, C::archiveCorrupt},
  }};
  return rules;
}

}  // namespace

QString name(BinaryUpdateErrorCode code) {
  switch (code) {
    case BinaryUpdateErrorCode::networkOffline: return QStringLiteral("networkOffline");
    case BinaryUpdateErrorCode::networkTimeout: return QStringLiteral("networkTimeout");
    case BinaryUpdateErrorCode::httpError: return QStringLiteral("httpError");
    case BinaryUpdateErrorCode::permissionDenied: return QStringLiteral("permissionDenied");
    case BinaryUpdateErrorCode::diskFull: return QStringLiteral("diskFull");
    case BinaryUpdateErrorCode::backupFailed: return QStringLiteral("backupFailed");
    case BinaryUpdateErrorCode::extractionFailed: return QStringLiteral("extractionFailed");
    case BinaryUpdateErrorCode::archiveCorrupt: return QStringLiteral("archiveCorrupt");
    case BinaryUpdateErrorCode::tlsIntercepted: return QStringLiteral("tlsIntercepted");
    case BinaryUpdateErrorCode::verificationFailed: return QStringLiteral("verificationFailed");
    case BinaryUpdateErrorCode::signatureCheckUnavailable: return QStringLiteral("signatureCheckUnavailable");
    case BinaryUpdateErrorCode::runCheckTimedOut: return QStringLiteral("runCheckTimedOut");
    case BinaryUpdateErrorCode::unknown: return QStringLiteral("unknown");
  }
  // A value outside the enum still gets a text, so callers that need at least one character can
  // rely on it.
  return QStringLiteral("unknown");
}

// For logs only: fromName compares with the bare name and does not accept this prefixed form.
QString toString(BinaryUpdateErrorCode code) { return QStringLiteral("BinaryUpdateErrorCode.") + name(code); }

const QList<BinaryUpdateErrorCode>& BinaryUpdateErrorCodeX::values() {
  using C = BinaryUpdateErrorCode;
  // A new code must be entered here as well as in the enum and in name(), because fromName can
  // only find codes in this list.
  static const QList<C> all{C::networkOffline,   C::networkTimeout,     C::httpError,
                            C::permissionDenied, C::diskFull,           C::backupFailed,
                            C::extractionFailed, C::archiveCorrupt,     C::tlsIntercepted,
                            C::verificationFailed, C::signatureCheckUnavailable, C::runCheckTimedOut,
                            C::unknown};
  return all;
}

// Case counts: "diskFull" is found, "DiskFull" is not. The caller decides what an unfamiliar name
// means; the update history takes it as unknown.
std::optional<BinaryUpdateErrorCode> BinaryUpdateErrorCodeX::fromName(const QString& text) {
  for (const BinaryUpdateErrorCode code : values()) {
    if (name(code) == text) return code;
  }
  return std::nullopt;
}

BinaryUpdateErrorCode BinaryUpdateErrorCodeX::classify(const QString& failureText) {
  // Lowered once for the whole table. An empty text contains none of the pieces and ends as
  // unknown.
  const QString lowered = failureText.toLower();
  for (const UpdateFailureRule& rule : updateFailureRules()) {
    for (const char* piece : rule.pieces) {
      if (lowered.contains(QLatin1String(piece))) return rule.code;
    }
  }
  return BinaryUpdateErrorCode::unknown;
}

QString BinaryUpdateErrorCodeX::hintKey(BinaryUpdateErrorCode code) {
  QString codeName = name(code);
  // Indexing the first character needs a text that is not empty, which name() provides for every
  // value. Thus diskFull becomes "DiskFull" and the key "binaryUpdate.hintDiskFull".
  codeName[0] = codeName[0].toUpper();
  return QStringLiteral("binaryUpdate.hint") + codeName;
}

QString BinaryUpdateErrorCodeX::hint(BinaryUpdateErrorCode code) { return l10n::translate(hintKey(code)); }

}  // namespace app::core

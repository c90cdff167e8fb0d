#pragma once

// Why a tool install or update failed, reduced to one kind. Installation reports its failures as
// finished English texts; the kind is read from their wording, and it chooses the hint the user
// sees and what the update reports.

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::core {

// Stored and reported by name; the names and their order must not change.
enum class BinaryUpdateErrorCode {
  networkOffline,
  networkTimeout,
  httpError,
  permissionDenied,
  diskFull,
  backupFailed,
  extractionFailed,
  archiveCorrupt,
  tlsIntercepted,
  verificationFailed,
  signatureCheckUnavailable,
  runCheckTimedOut,
  unknown,
};

// The stored name ("diskFull").
QString name(BinaryUpdateErrorCode code);
// "BinaryUpdateErrorCode.diskFull", for logs.
QString toString(BinaryUpdateErrorCode code);

struct BinaryUpdateErrorCodeX final {
  BinaryUpdateErrorCodeX() = delete;

  // Every code in declaration order.
  static const QList<BinaryUpdateErrorCode>& values();
  // The code whose name equals `text` exactly, or nothing.
  static std::optional<BinaryUpdateErrorCode> fromName(const QString& text);

  // The kind of a failure text, by the first wording rule that matches (case-insensitive);
  // unknown when none does. Never fails.
  static BinaryUpdateErrorCode classify(const QString& failureText);

  // "binaryUpdate.hint<Name>" and its localized text.
  static QString hintKey(BinaryUpdateErrorCode code);
  static QString hint(BinaryUpdateErrorCode code);
};

}  // namespace app::core

#pragma once

// A stable identity for this machine that reveals nothing about it: a hardware fingerprint from the
// machine id (/etc/machine-id) salted with the brand, and a legacy fingerprint from the host name
// and the OS version, which is only ever sent hashed.

#include "core/utils/task_forward.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::backend {

class HardwareFingerprintService final {
 public:
  // Fixed for good: a changed suffix changes every machine's fingerprint.
  static constexpr char kSaltSuffix[] = ":desk-id.v1";

  // "desktop_v2_" and 16 hex digits; none when the machine id cannot be read. Never fails.
  static QCoro::Task<std::optional<QString>> generateFingerprint();
  // From a given machine id (empty: none) and brand word.
  static std::optional<QString> fingerprintOf(const QByteArray& machineId, const QString& brandWord);
  // "desktop_", 8 hex digits of a 31-multiplier hash over UTF-16 units, "_" and the host name.
  static QString generateLegacyFingerprint();
  static QString legacyFingerprintOf(const QString& hostName, const QString& osVersion);
  // "desktop_lh_" and the SHA-256 of the legacy fingerprint in hex.
  static QString hashLegacyFingerprint(const QString& legacy);
  static QString generateHashedLegacyFingerprint() { return hashLegacyFingerprint(generateLegacyFingerprint()); }

  // Where the machine id comes from; tests replace it (empty: unreadable).
  static void setMachineIdSource(std::function<QByteArray()> source);
};

}  // namespace app::backend

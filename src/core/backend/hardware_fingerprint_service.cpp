/*
 * Derives machine identifiers by hashing. The current one reads the machine id on a worker thread,
 * salts it with the brand word and keeps part of a SHA-256 digest. The legacy one is computed from
 * host name, platform and OS version, and can be hashed again for sending.
 */
#include "core/backend/hardware_fingerprint_service.h"

#include "core/backend/api_key_step.h"
#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCryptographicHash>
#include <QtCore/QSysInfo>

namespace app::backend {

namespace {

std::function<QByteArray()>& machineIdSource() {
  static std::function<QByteArray()> source = [] { return QSysInfo::machineUniqueId(); };
  return source;
}

}  // namespace

void HardwareFingerprintService::setMachineIdSource(std::function<QByteArray()> source) {
  // An empty function restores the system source.
  machineIdSource() = source ? std::move(source) : [] { return QSysInfo::machineUniqueId(); };
}

std::optional<QString> HardwareFingerprintService::fingerprintOf(const QByteArray& machineId, const QString& brandWord) {
  // Trimming keeps a trailing newline in the id from changing the fingerprint; an id of whitespace
  // alone counts as none.
  const QByteArray id = machineId.trimmed();
  if (id.isEmpty()) return std::nullopt;
  const QByteArray salted = (brandWord + QString::fromLatin1(kSaltSuffix)).toUtf8() + ':' + id;
  const QByteArray digest = QCryptographicHash::hash(salted, QCryptographicHash::Sha256).toHex();
  // The first 16 hex digits are 64 of the digest's 256 bits. The prefix, salt layout and length
  // all shape the result, so changing one gives every machine a new fingerprint.
  return QStringLiteral("desktop_v2_") + QString::fromLatin1(digest.left(16));
}

QCoro::Task<std::optional<QString>> HardwareFingerprintService::generateFingerprint() {
  try {
    // A file read: off the UI thread.
    const std::function<QByteArray()> source = machineIdSource();
    const QByteArray id = co_await QtConcurrent::run([source] { return source(); });
    std::optional<QString> fingerprint = fingerprintOf(id, core::BrandConfig::current().brandWord());
    if (!fingerprint) core::appLogger.warning(QStringLiteral("Machine id extraction returned empty"));
    co_return fingerprint;
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Hardware fingerprint generation failed: "), core::exceptionFromCurrent());
    co_return std::nullopt;
  }
}

QString HardwareFingerprintService::legacyFingerprintOf(const QString& hostName, const QString& osVersion) {
  const QString text = hostName + QLatin1Char('-') + QString::fromLatin1(kDevicePlatform) + QLatin1Char('-') + osVersion;
  quint32 hash = 0;
  // Unsigned arithmetic wraps modulo 2^32. The text "ab" would give 97, then 97 * 31 + 98 = 3105,
  // written as "00000c21".
  for (const QChar unit : text) hash = hash * 31u + unit.unicode();
  // The host name is appended after `arg`, so a "%1" inside it is not taken for a placeholder.
  return QStringLiteral("desktop_%1_").arg(hash, 8, 16, QLatin1Char('0')) + hostName;
}

QString HardwareFingerprintService::generateLegacyFingerprint() {
  return legacyFingerprintOf(QSysInfo::machineHostName(), QSysInfo::productVersion());
}

QString HardwareFingerprintService::hashLegacyFingerprint(const QString& legacy) {
  return QStringLiteral("desktop_lh_") +
         QString::fromLatin1(QCryptographicHash::hash(legacy.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace app::backend

/*
 * Works out the release host and the set of trusted keys from the preferences and the build. A
 * host setting that can't be used falls back to the default host, and a key that can't be read is
 * left out, so neither stops the caller. The key ring starts from the built-in keys, adds test
 * keys where the build has them, and then the successors stored in the preferences.
 */
#include "core/update/release_settings.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/update/release_signature.h"
#include "core/update/release_trust.h"
#include "core/update/test_release_keys.h"

#include <QtCore/QRegularExpression>

#ifndef APP_RELEASE_PUBLIC_KEYS_TEXT
#define APP_RELEASE_PUBLIC_KEYS_TEXT ""
#endif

namespace app::core {

QUrl defaultReleaseEndpointRoot() { return QUrl(QStringLiteral("https://releases.tarnu.app")); }

QUrl releaseEndpointRoot(const preferences::PreferenceStore* preferences) {
  if (preferences == nullptr) return defaultReleaseEndpointRoot();
  QString root =
      preferences->getString(QString::fromLatin1(kReleaseEndpointRootKey)).dataOrNull().value_or(QString()).trimmed();
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  // A missing or blank setting is the normal case and takes the default without a warning.
  if (root.isEmpty()) return defaultReleaseEndpointRoot();
  const QUrl origin(root, QUrl::StrictMode);
  if (origin.isValid() && origin.scheme() == QLatin1String("https") && !origin.host().isEmpty() &&
      origin.userInfo().isEmpty() && origin.path().isEmpty() && !origin.hasQuery() && !origin.hasFragment()) {
    return origin;
  }
  appLogger.warning(QStringLiteral("[Updates] the release host is not an https origin; using the default"));
  return defaultReleaseEndpointRoot();
}

QList<MinisignPublicKey> builtInReleaseKeys() {
  QList<MinisignPublicKey> keys;
  // Separated by semicolons or white space, as a CMake list gives them.
  static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
  // One unreadable entry costs only itself: it is logged and the remaining keys still count.
  for (const QString& line : QString::fromLatin1(APP_RELEASE_PUBLIC_KEYS_TEXT).split(separators, Qt::SkipEmptyParts)) {
    auto key = MinisignPublicKey::parse(line);
    if (key.isSuccess()) {
      keys.push_back(key.dataOrThrow());
    } else {
      appLogger.warning(QStringLiteral("[Updates] a built-in release key does not read as a key: ") + line);
    }
  }
  return keys;
}

// Each call builds a new ring. A successor accepted later lives only in that ring until the caller
// stores its acceptedTexts() under kAcceptedReleaseKeysKey.
std::shared_ptr<ReleaseKeyRing> releaseKeyRing(const preferences::PreferenceStore* preferences) {
  QStringList accepted;
  if (preferences != nullptr) {
    accepted = preferences->getStringList(QString::fromLatin1(kAcceptedReleaseKeysKey)).dataOrNull().value_or(QStringList());
  }
  // A test build may also trust the keys its tests made; no other build reads them.
  QList<MinisignPublicKey> anchors = builtInReleaseKeys();
  anchors.append(testReleaseKeysFromEnvironment());
  return std::make_shared<ReleaseKeyRing>(std::move(anchors), accepted);
}

}  // namespace app::core

#pragma once

// Where the app's releases come from and which keys they must be signed by: the release host is a
// setting (https only, so tests serve releases from loopback); the keys are those this build was
// made with plus the successors that trusted releases announced, kept in the preferences.

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::core {

struct MinisignPublicKey;
class ReleaseKeyRing;

// The preference that holds the release host's origin ("https://host[:port]").
inline constexpr char kReleaseEndpointRootKey[] = "release_endpoint_root";
// The successor keys that releases signed by a trusted key named, as their base64 lines.
inline constexpr char kAcceptedReleaseKeysKey[] = "release_accepted_keys";

// The setting when it is an https origin, else the one release host of every brand.
QUrl releaseEndpointRoot(const preferences::PreferenceStore* preferences);
QUrl defaultReleaseEndpointRoot();

// The keys this build was made with (the APP_RELEASE_PUBLIC_KEYS build setting); lines that do not
// read as keys are left out.
QList<MinisignPublicKey> builtInReleaseKeys();
// The built-in keys and the accepted successors.
std::shared_ptr<ReleaseKeyRing> releaseKeyRing(const preferences::PreferenceStore* preferences);

}  // namespace app::core

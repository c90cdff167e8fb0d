/*
 * Turns the bytes of a version.json body into a ReleaseManifest, or into a failure with a readable
 * reason. The body is parsed without exceptions, then its fields are read through small lookup
 * helpers that treat a missing key and a null alike. A value of the wrong type is thrown as
 * WrongType and becomes the failure result in one place. No signature is checked here, so the
 * caller has to do that first.
 */
#include "core/update/release_manifest.h"

#include "core/errors/exception.h"
#include "core/update/update_check_rules.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace app::core {

namespace {

using Json = nlohmann::ordered_json;

// Thrown inside this file only; parseReleaseManifest catches it and puts the key into its message.
struct WrongType {
  std::string key;
};

// The pointer leads into `object`, so it is valid only while the parsed document lives.
const Json* memberOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<QString> optionalText(const Json& object, const char* key) {
  const Json* value = memberOf(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw WrongType{key};
  return QString::fromStdString(value->get<std::string>());
}

// The platform's member of an object of members by platform.
const Json* platformValue(const Json& object, const char* key, const std::string& member) {
  // With "downloads": {"linux-x86_64": "a"}, the member "linux-x86_64" gives "a" and any other
  // member gives nullptr, which leaves the field unset instead of failing.
  const Json* table = memberOf(object, key);
  if (table == nullptr) return nullptr;
  if (!table->is_object()) throw WrongType{key};
  return memberOf(*table, member.c_str());
}

}  // namespace

QString releaseManifestPath(const QString& brandWord) {
  return QStringLiteral("/releases/") + brandWord + QStringLiteral("/stable/version.json");
}

QString releasePlatformMember() {
  // An empty "APPIMAGE" counts as unset.
  return qEnvironmentVariableIsEmpty("APPIMAGE") ? QStringLiteral("linux-x86_64") : QStringLiteral("linux-x86_64-appimage");
}

Result<ReleaseManifest> parseReleaseManifest(const QByteArray& body, const QString& member) {
  const std::string platform = member.toStdString();
  if (body.size() > kMaxReleaseManifestBytes) {
    return Result<ReleaseManifest>::failure(PlainException(QStringLiteral("manifest too large")));
  }
  // The false turns parse exceptions off: bad JSON comes back as a discarded value, which the next
  // check refuses.
  const Json json = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return Result<ReleaseManifest>::failure(PlainException(QStringLiteral("manifest is not a JSON object")));
  }
  try {
    ReleaseManifest manifest;
    const Json* version = memberOf(json, "version");
    if (version == nullptr) return Result<ReleaseManifest>::failure(PlainException(QStringLiteral("no version field")));
    if (!version->is_string()) throw WrongType{"version"};
    manifest.version = QString::fromStdString(version->get<std::string>());
    if (const Json* address = platformValue(json, "downloads", platform)) {
      if (!address->is_string()) throw WrongType{"downloads"};
      manifest.downloadUrl = QString::fromStdString(address->get<std::string>());
    }
    if (const Json* mandatory = memberOf(json, "mandatory")) {
      if (!mandatory->is_boolean()) throw WrongType{"mandatory"};
      manifest.mandatory = mandatory->get<bool>();
    }
    manifest.changelog = optionalText(json, "changelog");
    // Looked up with find and not memberOf, so an explicit null reaches parseChangelogs too.
    if (const auto found = json.find("changelogs"); found != json.end()) manifest.changelogs = parseChangelogs(*found);
    if (const Json* checksum = platformValue(json, "checksums", platform)) {
      if (!checksum->is_string()) throw WrongType{"checksums"};
      manifest.checksum = QString::fromStdString(checksum->get<std::string>());
    }
    if (const Json* size = platformValue(json, "file_sizes", platform)) {
      if (!size->is_number()) throw WrongType{"file_sizes"};
      const double bytes = size->get<double>();
      // Truncated to whole bytes; a size no file can have is no size.
      if (!std::isfinite(bytes) || bytes < 0 || bytes >= 9.0e18) throw WrongType{"file_sizes"};
      // An integer is read directly, because a double would round 9007199254740993 to
      // 9007199254740992. A fraction such as 1536.7 becomes 1536. The bound above lies below the
      // qint64 maximum of about 9.22e18, so neither conversion can overflow.
      manifest.fileSize = size->is_number_integer() ? size->get<qint64>() : static_cast<qint64>(std::trunc(bytes));
    }
    return Result<ReleaseManifest>::success(std::move(manifest));
  } catch (const WrongType& wrong) {
    return Result<ReleaseManifest>::failure(
        PlainException(QStringLiteral("wrong type of \"") + QString::fromStdString(wrong.key) + QLatin1Char('"')));
  }
}

}  // namespace app::core

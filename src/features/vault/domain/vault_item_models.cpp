/*
 * Converts vault metadata and its object manifest to JSON and reads the manifest part back. The
 * single-entry document and the "objects" array share entryJson, so an entry has the same shape in
 * both. The enum names defined here are part of that format: the writer stores the role name and
 * the reader looks it up again through the same function.
 */
#include "features/vault/domain/vault_item_models.h"

#include <nlohmann/json.hpp>

namespace app::vault {

using Json = nlohmann::ordered_json;

namespace {

// An absent value is written as null rather than leaving out the key, which the reader relies on:
// it demands that "mimeType" exists even when it has no value.
Json text(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }
Json number(const std::optional<qint64>& value) { return value ? Json(*value) : Json(nullptr); }
Json texts(const QStringList& values) {
  // Starts as an explicit array because a default Json is null; an empty list must come out as []
  // and not as null.
  Json list = Json::array();
  for (const QString& value : values) list.push_back(value.toStdString());
  return list;
}

Json entryJson(const VaultObjectManifestEntry& entry) {
  // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
  // the order in the output. Moving a line changes the bytes.
  Json json;
  json["objectId"] = entry.objectId.toStdString();
  json["role"] = vaultObjectRoleName(entry.role).toStdString();
  json["restoreName"] = entry.restoreName.toStdString();
  json["mimeType"] = text(entry.mimeType);
  json["plainSizeBytes"] = entry.plainSizeBytes;
  json["sha256"] = entry.sha256.toStdString();
  return json;
}

}  // namespace

// The switch has no default label, so a compiler can warn when a new enumerator is not handled. A
// value outside the enum, such as a cast integer, falls through to "active".
QString vaultItemStatusName(VaultItemStatus status) {
  switch (status) {
    case VaultItemStatus::active: return QStringLiteral("active");
    case VaultItemStatus::publicCopyDeleteFailed: return QStringLiteral("publicCopyDeleteFailed");
    case VaultItemStatus::restoreInterrupted: return QStringLiteral("restoreInterrupted");
  }
  return QStringLiteral("active");
}

// These names are written into the manifest and matched when it is read. Renaming one would make
// vaultManifestFromMetadataJson reject documents that hold the old name.
QString vaultObjectRoleName(VaultObjectRole role) {
  switch (role) {
    case VaultObjectRole::primary: return QStringLiteral("primary");
    case VaultObjectRole::sidecar: return QStringLiteral("sidecar");
    case VaultObjectRole::subtitle: return QStringLiteral("subtitle");
    case VaultObjectRole::thumbnail: return QStringLiteral("thumbnail");
  }
  return QStringLiteral("primary");
}

QString vaultOperationPhaseName(VaultOperationPhase phase) {
  switch (phase) {
    case VaultOperationPhase::prepared: return QStringLiteral("prepared");
    case VaultOperationPhase::objectsVerified: return QStringLiteral("objectsVerified");
    case VaultOperationPhase::commitStarted: return QStringLiteral("commitStarted");
    case VaultOperationPhase::committed: return QStringLiteral("committed");
    case VaultOperationPhase::needsAttention: return QStringLiteral("needsAttention");
    case VaultOperationPhase::failedBeforeCommit: return QStringLiteral("failedBeforeCommit");
  }
  return QStringLiteral("prepared");
}

QByteArray vaultManifestEntryJson(const VaultObjectManifestEntry& entry) { return QByteArray::fromStdString(entryJson(entry).dump()); }

QByteArray vaultMetadataJson(const VaultMetadata& m) {
  Json json;
  json["displayName"] = m.displayName.toStdString();
  json["extension"] = m.extension.toStdString();
  json["mimeType"] = text(m.mimeType);
  json["originalDirectory"] = m.originalDirectory.toStdString();
  json["url"] = m.url.toStdString();
  json["sourceUrl"] = m.sourceUrl.toStdString();
  json["sourceKind"] = text(m.sourceKind);
  json["sourceId"] = text(m.sourceId);
  json["sourceSelectionId"] = text(m.sourceSelectionId);
  json["sourceCollectionUrl"] = text(m.sourceCollectionUrl);
  json["title"] = text(m.title);
  json["description"] = text(m.description);
  json["uploader"] = text(m.uploader);
  json["thumbnailUrl"] = text(m.thumbnailUrl);
  json["platform"] = m.platform.toStdString();
  json["userNote"] = m.userNote.toStdString();
  json["tags"] = texts(m.tags);
  json["playlistId"] = text(m.playlistId);
  json["playlistTitle"] = text(m.playlistTitle);
  json["playlistIndex"] = number(m.playlistIndex);
  json["chaptersJson"] = text(m.chaptersJson);
  json["duration"] = number(m.duration);
  json["viewCount"] = number(m.viewCount);
  json["uploadDate"] = text(m.uploadDate);
  json["userPlaylistIds"] = texts(m.userPlaylistIds);
  json["sha256Primary"] = m.sha256Primary.toStdString();
  Json objects = Json::array();
  for (const auto& entry : m.objects) objects.push_back(entryJson(entry));
  json["objects"] = std::move(objects);
  return QByteArray::fromStdString(json.dump());
}

std::optional<std::vector<VaultObjectManifestEntry>> vaultManifestFromMetadataJson(const QByteArray& json) {
  // With exceptions turned off, malformed input yields a discarded value, which is not an object
  // and so fails the next test instead of throwing.
  const Json document = Json::parse(json.constBegin(), json.constEnd(), nullptr, false);
  // contains() has to come before the lookup: operator[] on a const Json must not be used with a
  // missing key.
  if (!document.is_object() || !document.contains("objects") || !document["objects"].is_array()) return std::nullopt;
  std::vector<VaultObjectManifestEntry> entries;
  try {
    for (const Json& object : document["objects"]) {
      // A missing key or a value of the wrong type throws from at() or get(), and the catch below
      // turns it into nullopt. One bad entry therefore discards the whole manifest, not just
      // itself. An empty "objects" array is valid and gives an empty vector, which callers must
      // tell apart from nullopt.
      VaultObjectManifestEntry entry;
      entry.objectId = QString::fromStdString(object.at("objectId").get<std::string>());
      const QString role = QString::fromStdString(object.at("role").get<std::string>());
      bool known = false;
      // A new role has to be added to this list as well as to vaultObjectRoleName; otherwise it
      // can be written but its documents are refused on reading.
      for (const auto candidate : {VaultObjectRole::primary, VaultObjectRole::sidecar, VaultObjectRole::subtitle, VaultObjectRole::thumbnail}) {
        if (vaultObjectRoleName(candidate) == role) {
          entry.role = candidate;
          known = true;
        }
      }
      if (!known) return std::nullopt;
      entry.restoreName = QString::fromStdString(object.at("restoreName").get<std::string>());
      if (!object.at("mimeType").is_null()) entry.mimeType = QString::fromStdString(object.at("mimeType").get<std::string>());
      entry.plainSizeBytes = object.at("plainSizeBytes").get<qint64>();
      entry.sha256 = QString::fromStdString(object.at("sha256").get<std::string>());
      entries.push_back(std::move(entry));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return entries;
}

}  // namespace app::vault

#pragma once

// An item in the vault as the database knows it, and the clear-text description sealed into it.

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace app::vault {

enum class VaultItemStatus { active, publicCopyDeleteFailed, restoreInterrupted };
enum class VaultObjectRole { primary, sidecar, subtitle, thumbnail };
enum class VaultOperationPhase { prepared, objectsVerified, commitStarted, committed, needsAttention, failedBeforeCommit };

QString vaultItemStatusName(VaultItemStatus status);
QString vaultObjectRoleName(VaultObjectRole role);
QString vaultOperationPhaseName(VaultOperationPhase phase);

struct VaultObjectManifestEntry {
  QString objectId;
  VaultObjectRole role = VaultObjectRole::primary;
  QString restoreName;
  std::optional<QString> mimeType;
  qint64 plainSizeBytes = 0;
  QString sha256;
  bool operator==(const VaultObjectManifestEntry&) const = default;
};

struct VaultMetadata {
  QString displayName;
  QString extension;
  std::optional<QString> mimeType;
  QString originalDirectory;
  QString url;
  QString sourceUrl;
  std::optional<QString> sourceKind;
  std::optional<QString> sourceId;
  std::optional<QString> sourceSelectionId;
  std::optional<QString> sourceCollectionUrl;
  std::optional<QString> title;
  std::optional<QString> description;
  std::optional<QString> uploader;
  std::optional<QString> thumbnailUrl;
  QString platform;
  QString userNote;
  QStringList tags;
  std::optional<QString> playlistId;
  std::optional<QString> playlistTitle;
  std::optional<qint64> playlistIndex;
  std::optional<QString> chaptersJson;
  std::optional<qint64> duration;
  std::optional<qint64> viewCount;
  std::optional<QString> uploadDate;
  QStringList userPlaylistIds;
  QString sha256Primary;
  std::vector<VaultObjectManifestEntry> objects;
  bool operator==(const VaultMetadata&) const = default;
};

struct VaultItemEntity {
  QString id;
  qint64 downloadId = 0;
  qint64 totalSizeBytes = 0;
  qint64 objectCount = 0;
  VaultItemStatus status = VaultItemStatus::active;
  QDateTime createdAt;
  QDateTime vaultedAt;
  std::optional<QDateTime> lastOpenedAt;
  bool operator==(const VaultItemEntity&) const = default;
};

// Compact UTF-8 JSON with every key in its fixed order, nulls written.
QByteArray vaultMetadataJson(const VaultMetadata& metadata);
QByteArray vaultManifestEntryJson(const VaultObjectManifestEntry& entry);
// The "objects" of a metadata document; nothing when it is not one or an entry lacks a field.
std::optional<std::vector<VaultObjectManifestEntry>> vaultManifestFromMetadataJson(const QByteArray& json);

}  // namespace app::vault

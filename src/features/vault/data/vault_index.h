#pragma once

// The authenticated index, "Vault/index.kvi": per item, its objects with role, both sizes and
// both SHA-256s (plaintext, and the object file's bytes), plus the hash of each file's headers,
// under a generation counter. It is sealed with a key derived from the master key, so what it
// says cannot be forged without the key, and the database keeps the generation it must reach, so
// an index copied back from an earlier state shows as rolled back. verifyVault compares the
// objects on disk with it: quickly by sizes and headers, or fully by hashing every file.

#include "core/errors/result.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/domain/vault_item_models.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

inline constexpr char kVaultIndexGenerationSetting[] = "vault_index_generation";

struct VaultIndexObject {
  QString objectId;
  QString role;
  qint64 plainSizeBytes = 0;
  qint64 cipherSizeBytes = 0;
  QString plainSha256;
  QString cipherSha256;
  QString headerSha256;  // of the file's first 72 bytes: object header and stream header
  bool operator==(const VaultIndexObject&) const = default;
};

struct VaultIndexItem {
  QString itemId;
  std::vector<VaultIndexObject> objects;
  bool operator==(const VaultIndexItem&) const = default;
};

struct VaultIndexDocument {
  qint64 generation = 0;
  std::vector<VaultIndexItem> items;
  bool operator==(const VaultIndexDocument&) const = default;
};

// Nothing when there is no index yet; "bad_format" or "wrong_key" for one that is not ours.
core::Result<std::optional<VaultIndexDocument>> readVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey);
// Replaced whole: temporary file, flush, rename, folder flush.
core::Result<void> writeVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey, const VaultIndexDocument& index);
// The entry of an item whose object files are in place, hashed from those files.
core::Result<VaultIndexItem> indexItemFor(const VaultPathResolver& paths, const QString& itemId,
                                          const std::vector<VaultObjectManifestEntry>& manifest);

enum class VaultItemHealth { intact, missingObject, truncated, altered, swapped };
QString vaultItemHealthName(VaultItemHealth health);

struct VaultItemReport {
  QString itemId;
  VaultItemHealth health = VaultItemHealth::intact;
  QString objectId;  // the first damaged object; empty when intact
  bool operator==(const VaultItemReport&) const = default;
};

struct VaultVerifyReport {
  std::vector<VaultItemReport> items;
  QStringList unknownObjectFiles;  // names in objects/ that no entry owns
  QStringList unindexedItems;      // items the database holds that the index does not list
  bool indexMissing = false;
  bool rolledBack = false;  // the index's generation is below the one the database holds
  qint64 indexGeneration = 0;
};

// `expectedGeneration` is the highest generation the database (or keychain) holds;
// `knownItemIds` the items the database holds.
core::Result<VaultVerifyReport> verifyVault(const VaultPathResolver& paths, const SecretBytes& masterKey,
                                            qint64 expectedGeneration, bool full, const QStringList& knownItemIds = {});

// The same on a worker, with its own copy of the key ("vault_locked" for none or a zeroed one).
QCoro::Task<core::Result<VaultVerifyReport>> verifyVaultInWorker(VaultPathResolver paths, MasterKey masterKey,
                                                                  qint64 expectedGeneration, bool full,
                                                                  QStringList knownItemIds = {});

// An item as the database holds it: its id and its sealed metadata, whose manifest names its objects.
struct VaultSealedItem {
  QString itemId;
  QByteArray encryptedMetadata;
};

struct VaultIndexRepair {
  QStringList added;                     // now listed, every object verified against the sealed manifest
  std::vector<VaultItemReport> refused;  // still unlisted: an object or the metadata did not verify
  qint64 generation = 0;                 // of the index as it now stands
};

// Lists each of `items` the index lacks once every object its sealed manifest names decrypts
// whole to that manifest's size and SHA-256; `committed` (hashed by the caller from objects it
// has just verified) is listed as it is. The index reaches `expectedGeneration` only when nothing
// was refused, so a refused item keeps the vault reading as rolled back until it is dealt with.
core::Result<VaultIndexRepair> repairVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey,
                                                const std::vector<VaultSealedItem>& items, qint64 expectedGeneration,
                                                const std::optional<VaultIndexItem>& committed = std::nullopt);
// The same on a worker; with `committedManifest`, the item `committedItemId` is listed as it is:
// with `committedObjects` when they are the manifest's objects in its order (hashed by the
// caller as it wrote them), otherwise hashed from its object files there.
QCoro::Task<core::Result<VaultIndexRepair>> repairVaultIndexInWorker(
    VaultPathResolver paths, MasterKey masterKey, std::vector<VaultSealedItem> items, qint64 expectedGeneration,
    QString committedItemId = {}, std::vector<VaultObjectManifestEntry> committedManifest = {},
    std::vector<VaultIndexObject> committedObjects = {});

}  // namespace app::vault

/*
 * Keeps a sealed list of the vault's items with the sizes and SHA-256 digests of their objects,
 * and compares the object files on disk with it. Reading and writing go through one JSON form,
 * sealed with a key derived from the master key. Verification only reads and reports, while repair
 * adds unlisted items and then replaces the whole index file. The generation number, compared with
 * the one the caller expects, reveals an older index put back in place. The worker variants run
 * the same functions on a pool thread with their own copy of the key.
 */
#include "features/vault/data/vault_index.h"

#include "core/crypto/crypto_calls.h"
#include "core/files/file_system_exception.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/public/domain/vault_error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app::vault {

using namespace core::crypto;
using core::FileSystemException;
using core::OsError;
using core::Result;
using Json = nlohmann::ordered_json;

namespace {

// Sealing and opening both pass this label, so it has to stay the same for an index already on
// disk to open.
QByteArray vaultIndexLabel() { return QByteArrayLiteral("tarnu.vault.index.v2"); }
// How much of each file goes into headerSha256. Stored digests were made with this length, so
// another value would make unchanged files look altered.
constexpr qint64 kHeadBytes = 72;
// 256 MiB, tested before the file is read, so an oversized one is refused instead of being loaded
// into memory.
constexpr qint64 kMaxIndexBytes = 256LL * 1024 * 1024;

// `sha256` stays empty when only the head was read; `size` comes from the file's metadata, not
// from the bytes counted.
struct FileDigest {
  qint64 size = 0;
  QString sha256;
  QString headSha256;
};

// Ends the hash, so the context can take no more data afterwards. The text is lower-case hex, 64
// characters for SHA-256, and digests are compared as such strings.
QString hexOf(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

// One read of the file: the hash of its head and, when `whole`, of all of it.
Result<FileDigest> digestFile(const QString& path, bool whole) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
  // hanging on a pipe that has no writer.
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Result<FileDigest>::failure(FileSystemException(QStringLiteral("Cannot open file"), path, OsError::fromErrno(errno)));
  struct stat info {};
  FileDigest digest;
  // The check is made on the open descriptor, so the file tested is the one read even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Result<FileDigest>::failure(FileSystemException(QStringLiteral("Not a file"), path, OsError::fromErrno(EINVAL)));
  }
  digest.size = info.st_size;
  void (*const freeContext)(EVP_MD_CTX*) = [](EVP_MD_CTX* context) { EVP_MD_CTX_free(context); };
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> all(EVP_MD_CTX_new(), freeContext);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> head(EVP_MD_CTX_new(), freeContext);
  EVP_DigestInit_ex(all.get(), EVP_sha256(), nullptr);
  EVP_DigestInit_ex(head.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  qint64 offset = 0;
  for (;;) {
    // Without `whole`, only the missing part of the head is asked for: 72 bytes at first, 22 after
    // a short read of 50, then 0, which ends the loop. A file shorter than the head ends at end of
    // file, and its head hash covers what there is.
    const std::size_t want = whole ? buffer.size() : std::size_t(std::max<qint64>(kHeadBytes - offset, 0));
    if (want == 0) break;
    const ssize_t got = ::read(fd, buffer.data(), want);
    if (got < 0) {
      // A signal interrupted the read before any data came; the offset has not moved, so the same
      // read is simply repeated.
      if (errno == EINTR) continue;
      // Saved at once, because close() may set errno anew.
      const int code = errno;
      ::close(fd);
      return Result<FileDigest>::failure(FileSystemException(QStringLiteral("Read failed"), path, OsError::fromErrno(code)));
    }
    if (got == 0) break;
    // Only bytes before offset 72 reach the head hash. If a first read gives 1 MiB, 72 bytes of it
    // are used and later reads add nothing.
    if (offset < kHeadBytes) EVP_DigestUpdate(head.get(), buffer.data(), std::size_t(std::min<qint64>(got, kHeadBytes - offset)));
    if (whole) EVP_DigestUpdate(all.get(), buffer.data(), std::size_t(got));
    offset += got;
  }
  ::close(fd);
  digest.headSha256 = hexOf(head.get());
  if (whole) digest.sha256 = hexOf(all.get());
  return Result<FileDigest>::success(digest);
}

QString objectFileName(const QString& objectId) { return objectId + QStringLiteral(".vlt"); }

std::optional<VaultIndexDocument> fromJson(const Json& json) {
  // The object test comes first because a failed parse gives a discarded value, which is no object
  // and so ends here too.
  if (!json.is_object() || json.value("v", 0) != 2 || !json.contains("generation") || !json["generation"].is_number_integer() ||
      !json.contains("items") || !json["items"].is_array()) {
    return std::nullopt;
  }
  VaultIndexDocument index;
  index.generation = json["generation"].get<qint64>();
  // at() throws for a missing field and get() for one of the wrong type. One bad entry rejects the
  // whole document, so no partly filled index gets out.
  try {
    for (const Json& item : json["items"]) {
      VaultIndexItem entry{QString::fromStdString(item.at("itemId").get<std::string>()), {}};
      for (const Json& object : item.at("objects")) {
        entry.objects.push_back(VaultIndexObject{
            QString::fromStdString(object.at("objectId").get<std::string>()), QString::fromStdString(object.at("role").get<std::string>()),
            object.at("plainSizeBytes").get<qint64>(), object.at("cipherSizeBytes").get<qint64>(),
            QString::fromStdString(object.at("plainSha256").get<std::string>()),
            QString::fromStdString(object.at("cipherSha256").get<std::string>()),
            QString::fromStdString(object.at("headerSha256").get<std::string>())});
      }
      index.items.push_back(std::move(entry));
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return index;
}

// The counterpart of fromJson: field names and the version must match on both sides, or an index
// just written could not be read back.
Json toJson(const VaultIndexDocument& index) {
  Json json;
  json["v"] = 2;
  json["generation"] = index.generation;
  Json items = Json::array();
  for (const auto& item : index.items) {
    Json objects = Json::array();
    for (const auto& o : item.objects) {
      Json object;
      object["objectId"] = o.objectId.toStdString();
      object["role"] = o.role.toStdString();
      object["plainSizeBytes"] = o.plainSizeBytes;
      object["cipherSizeBytes"] = o.cipherSizeBytes;
      object["plainSha256"] = o.plainSha256.toStdString();
      object["cipherSha256"] = o.cipherSha256.toStdString();
      object["headerSha256"] = o.headerSha256.toStdString();
      objects.push_back(std::move(object));
    }
    Json entry;
    entry["itemId"] = item.itemId.toStdString();
    entry["objects"] = std::move(objects);
    items.push_back(std::move(entry));
  }
  json["items"] = std::move(items);
  return json;
}

}  // namespace

QString vaultItemHealthName(VaultItemHealth health) {
  switch (health) {
    case VaultItemHealth::intact: return QStringLiteral("intact");
    case VaultItemHealth::missingObject: return QStringLiteral("missing_object");
    case VaultItemHealth::truncated: return QStringLiteral("truncated");
    case VaultItemHealth::altered: return QStringLiteral("altered");
    case VaultItemHealth::swapped: return QStringLiteral("swapped");
  }
  // Reached only for a value outside the enum; it is named as damage so that it cannot pass for
  // intact.
  return QStringLiteral("altered");
}

// A missing file is a success without a document, while one that cannot be opened, decrypted or
// parsed is a failure. Callers rely on the difference: only a missing index may be treated as
// empty and built anew.
Result<std::optional<VaultIndexDocument>> readVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey) {
  QFile file(paths.indexFile());
  if (!file.exists()) return Result<std::optional<VaultIndexDocument>>::success(std::nullopt);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxIndexBytes) {
    return Result<std::optional<VaultIndexDocument>>::failure(VaultCryptoException(QStringLiteral("bad_format")));
  }
  const auto opened = openWithDerivedKey(masterKey, vaultIndexLabel(), file.readAll());
  if (opened.isFailure()) return Result<std::optional<VaultIndexDocument>>::failure(opened.exceptionOrNull());
  const QByteArray& plain = opened.dataOrThrow();
  // Exceptions are switched off for the parse; bad text gives a discarded value, which fromJson
  // turns into an empty result.
  const auto index = fromJson(Json::parse(plain.constBegin(), plain.constEnd(), nullptr, false));
  if (!index) return Result<std::optional<VaultIndexDocument>>::failure(VaultCryptoException(QStringLiteral("bad_format")));
  return Result<std::optional<VaultIndexDocument>>::success(index);
}

// Seals the document and writes it beside the old index, then renames it over that one. Until the
// rename the old index stays whole, so an interrupted write loses only the new version.
Result<void> writeVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey, const VaultIndexDocument& index) {
  const auto sealed = sealWithDerivedKey(masterKey, vaultIndexLabel(), QByteArray::fromStdString(toJson(index).dump()));
  if (sealed.isFailure()) return Result<void>::failure(sealed.exceptionOrNull());
  // In the same folder as the index, so the rename stays on one file system and replaces the file
  // in a single step.
  const QByteArray temporary = (paths.root() + QStringLiteral("/.index.kvi.tmp")).toLocal8Bit();
  const auto failed = [&] {
    // Read before the unlink, which may set errno itself.
    const int code = errno;
    ::unlink(temporary.constData());
    return Result<void>::failure(FileSystemException(QStringLiteral("Index write failed"), paths.indexFile(), OsError::fromErrno(code)));
  };
  ::unlink(temporary.constData());
  // O_EXCL insists on a new file, which is why a leftover of an interrupted run is unlinked first.
  // Mode 0600 keeps it to this user.
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed();
  const QByteArray& bytes = sealed.dataOrThrow();
  // The data must be on disk before the rename; otherwise a power cut could leave the index name
  // pointing to incomplete contents.
  const bool written = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.constData(), paths.indexFile().toLocal8Bit().constData()) != 0) return failed();
  // The rename is a change to the folder, so the folder is synced as well. A failure from here on
  // comes after the rename: the caller gets an error although the new index may already be in
  // place.
  const int folder = ::open(paths.root().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return failed();
  const bool synced = ::fsync(folder) == 0;
  ::close(folder);
  if (!synced) return failed();
  return Result<void>::success();
}

// Builds an index entry by reading each object file in full. It records the bytes it finds without
// judging them, so repairVaultIndex lets refusalOf check an unlisted item before calling it.
Result<VaultIndexItem> indexItemFor(const VaultPathResolver& paths, const QString& itemId,
                                    const std::vector<VaultObjectManifestEntry>& manifest) {
  VaultIndexItem item{itemId, {}};
  for (const auto& entry : manifest) {
    const auto path = paths.objectFile(entry.objectId);
    if (path.isFailure()) return Result<VaultIndexItem>::failure(path.exceptionOrNull());
    const auto digest = digestFile(path.dataOrThrow(), true);
    if (digest.isFailure()) return Result<VaultIndexItem>::failure(digest.exceptionOrNull());
    const FileDigest& d = digest.dataOrThrow();
    // Two sources meet here: the plain size and plain hash come from the manifest, the cipher size
    // and both file digests from the disk.
    item.objects.push_back(VaultIndexObject{entry.objectId, vaultObjectRoleName(entry.role), entry.plainSizeBytes, d.size,
                                            entry.sha256, d.sha256, d.headSha256});
  }
  return Result<VaultIndexItem>::success(item);
}

// Compares each listed object with its file, then looks for items and files the index does not
// know. Damage goes into the report; a failure means that the index or an object file could not be
// read, and then there is no report at all.
Result<VaultVerifyReport> verifyVault(const VaultPathResolver& paths, const SecretBytes& masterKey, qint64 expectedGeneration,
                                      bool full, const QStringList& knownItemIds) {
  VaultVerifyReport report;
  const auto read = readVaultIndex(paths, masterKey);
  if (read.isFailure()) return Result<VaultVerifyReport>::failure(read.exceptionOrNull());
  // A missing index counts as an empty one of default generation, so the known items all turn up
  // as unindexed.
  const VaultIndexDocument index = read.dataOrThrow().value_or(VaultIndexDocument{});
  report.indexMissing = !read.dataOrThrow().has_value();
  report.indexGeneration = index.generation;
  // With 7 expected, an index at 5 is rolled back, while 7 or 8 is not: being ahead of the
  // expected number is accepted.
  report.rolledBack = index.generation < expectedGeneration;

  // Which entry a header or a whole file belongs to, to tell a swap from damage.
  QHash<QString, QString> ownerOfHead;
  QHash<QString, QString> ownerOfCipher;
  QSet<QString> known;
  QSet<QString> listed;
  for (const auto& item : index.items) {
    listed.insert(item.itemId);
    for (const auto& object : item.objects) {
      ownerOfHead.insert(object.headerSha256, object.objectId);
      ownerOfCipher.insert(object.cipherSha256, object.objectId);
      known.insert(objectFileName(object.objectId));
    }
  }
  for (const auto& item : index.items) {
    VaultItemReport itemReport{item.itemId, VaultItemHealth::intact, {}};
    for (const auto& object : item.objects) {
      const auto path = paths.objectFile(object.objectId);
      VaultItemHealth health = VaultItemHealth::intact;
      // An object id for which no path can be made is reported like a file that is not there.
      if (path.isFailure() || !QFile::exists(path.dataOrThrow())) {
        health = VaultItemHealth::missingObject;
      } else {
        // Without `full` just the head is read, so a change further in that keeps the file size is
        // found only by a full check.
        const auto digest = digestFile(path.dataOrThrow(), full);
        if (digest.isFailure()) return Result<VaultVerifyReport>::failure(digest.exceptionOrNull());
        const FileDigest& d = digest.dataOrThrow();
        // Asked before the sizes are compared, so a file carrying another entry's head is called
        // swapped even if its length differs too. An empty owner means that no listed object has
        // this head.
        const QString headOwner = ownerOfHead.value(d.headSha256);
        if (!headOwner.isEmpty() && headOwner != object.objectId) {
          health = VaultItemHealth::swapped;
        } else if (full && d.sha256 != object.cipherSha256) {
          const QString owner = ownerOfCipher.value(d.sha256);
          // Another entry's whole-file hash means a swap. Otherwise the size decides: 900 bytes
          // where 1000 are recorded is truncated, 1000 or more with a wrong hash is altered.
          health = !owner.isEmpty() && owner != object.objectId ? VaultItemHealth::swapped
                   : d.size < object.cipherSizeBytes            ? VaultItemHealth::truncated
                                                                : VaultItemHealth::altered;
        } else if (d.size < object.cipherSizeBytes) {
          health = VaultItemHealth::truncated;
        } else if (d.size > object.cipherSizeBytes || d.headSha256 != object.headerSha256) {
          // The file is longer than recorded, or has the right length but an unknown head.
          health = VaultItemHealth::altered;
        }
      }
      if (health != VaultItemHealth::intact) {
        // The first damaged object stands for the item; its later objects are not looked at.
        itemReport = VaultItemReport{item.itemId, health, object.objectId};
        break;
      }
    }
    report.items.push_back(itemReport);
  }
  for (const QString& itemId : knownItemIds) {
    if (!listed.contains(itemId)) report.unindexedItems.append(itemId);
  }
  // Hidden entries, folders and special files are listed too, so that whatever does not belong to
  // an indexed object shows up. The System filter also brings in broken links.
  const QStringList present = QDir(paths.objectsDir()).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& name : present) {
    if (!known.contains(name)) report.unknownObjectFiles.append(name);
  }
  return Result<VaultVerifyReport>::success(report);
}

namespace {

// What stands between an unlisted item and the index: its first object that does not verify.
std::optional<VaultItemReport> refusalOf(const VaultPathResolver& paths, const SecretBytes& masterKey, const VaultSealedItem& item,
                                         std::vector<VaultObjectManifestEntry>& manifest) {
  // No object is named, because the list of objects is in the metadata that could not be read.
  const VaultItemReport unreadable{item.itemId, VaultItemHealth::altered, {}};
  const auto opened = openMetadata(masterKey, item.encryptedMetadata);
  if (opened.isFailure()) return unreadable;
  auto entries = vaultManifestFromMetadataJson(opened.dataOrThrow());
  if (!entries) return unreadable;
  for (const auto& entry : *entries) {
    const auto path = paths.objectFile(entry.objectId);
    if (path.isFailure() || !QFileInfo::exists(path.dataOrThrow())) return VaultItemReport{item.itemId, VaultItemHealth::missingObject, entry.objectId};
    const auto verdict = verifyObject(path.dataOrThrow(), masterKey, entry.objectId, entry.sha256);
    // The starting value also covers a check that failed outright and an object that is undamaged
    // but whose plain size differs from the manifest.
    VaultItemHealth health = VaultItemHealth::altered;
    if (verdict.isSuccess()) {
      const VaultObjectVerdict& v = verdict.dataOrThrow();
      // Both must hold to go on to the next object: 500 plain bytes where the manifest says 600 is
      // refused as altered.
      if (v.damage == VaultObjectDamage::none && v.content.plainSizeBytes == entry.plainSizeBytes) continue;
      if (v.damage == VaultObjectDamage::truncated) health = VaultItemHealth::truncated;
      if (v.damage == VaultObjectDamage::foreign) health = VaultItemHealth::swapped;
    }
    return VaultItemReport{item.itemId, health, entry.objectId};
  }
  // Handed over only after every object has passed, so the caller's list stays untouched for a
  // refused item.
  manifest = std::move(*entries);
  return std::nullopt;
}

// The objects the caller hashed are the manifest's, one for one, each with both digests.
bool describesManifest(const std::vector<VaultIndexObject>& objects, const std::vector<VaultObjectManifestEntry>& manifest) {
  // An empty list does not count as a description, even for an empty manifest; the caller then
  // builds the entry from the files.
  if (objects.empty() || objects.size() != manifest.size()) return false;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const VaultIndexObject& o = objects[i];
    const VaultObjectManifestEntry& m = manifest[i];
    // Compared position by position: the same objects in another order do not match.
    if (o.objectId != m.objectId || o.role != vaultObjectRoleName(m.role) || o.plainSizeBytes != m.plainSizeBytes ||
        o.plainSha256 != m.sha256 || o.cipherSha256.isEmpty() || o.headerSha256.isEmpty() || o.cipherSizeBytes <= 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Brings the index up to the items the vault holds. It adds the committed item and then the
// unlisted ones that verify, and raises the generation if none was refused. All changes are made
// in memory and written once at the end, so a failure on the way leaves the old index as it was.
Result<VaultIndexRepair> repairVaultIndex(const VaultPathResolver& paths, const SecretBytes& masterKey,
                                          const std::vector<VaultSealedItem>& items, qint64 expectedGeneration,
                                          const std::optional<VaultIndexItem>& committed) {
  const auto read = readVaultIndex(paths, masterKey);
  // An index that exists but does not open stops the repair, so it is not overwritten with a
  // shorter list.
  if (read.isFailure()) return Result<VaultIndexRepair>::failure(read.exceptionOrNull());
  const bool existed = read.dataOrThrow().has_value();
  VaultIndexDocument document = read.dataOrThrow().value_or(VaultIndexDocument{});
  const qint64 before = document.generation;
  QSet<QString> listed;
  for (const auto& item : document.items) listed.insert(item.itemId);

  VaultIndexRepair repair;
  if (committed) {
    // An older entry of the same item is dropped first, so that the item is listed once and with
    // its new digests.
    std::erase_if(document.items, [&](const VaultIndexItem& known) { return known.itemId == committed->itemId; });
    document.items.push_back(*committed);
    listed.insert(committed->itemId);
    repair.added.append(committed->itemId);
  }
  for (const auto& item : items) {
    // Since added ids join `listed`, an item given twice, or one just committed, is not added
    // again. Entries already listed are not checked here; that is left to verifyVault.
    if (listed.contains(item.itemId)) continue;
    std::vector<VaultObjectManifestEntry> manifest;
    if (auto refused = refusalOf(paths, masterKey, item, manifest)) {
      repair.refused.push_back(*refused);
      // One refused item does not keep the others from being added.
      continue;
    }
    const auto entry = indexItemFor(paths, item.itemId, manifest);
    if (entry.isFailure()) return Result<VaultIndexRepair>::failure(entry.exceptionOrNull());
    document.items.push_back(entry.dataOrThrow());
    listed.insert(item.itemId);
    repair.added.append(item.itemId);
  }
  // With the index at 5 and 7 expected, a repair without refusals lifts it to 7. One refusal
  // leaves it at 5, so verifyVault goes on reporting a rollback. An index already at 9 is not
  // lowered.
  if (repair.refused.empty()) document.generation = std::max(document.generation, expectedGeneration);
  repair.generation = document.generation;
  // A missing index is written even if nothing was added, so that the next check finds one.
  if (existed && repair.added.isEmpty() && document.generation == before) return Result<VaultIndexRepair>::success(repair);
  if (auto written = writeVaultIndex(paths, masterKey, document); written.isFailure()) {
    return Result<VaultIndexRepair>::failure(written.exceptionOrNull());
  }
  return Result<VaultIndexRepair>::success(repair);
}

QCoro::Task<Result<VaultVerifyReport>> verifyVaultInWorker(VaultPathResolver paths, MasterKey masterKey, qint64 expectedGeneration,
                                                            bool full, QStringList knownItemIds) {
  // The worker gets its own copy of the key, and this coroutine lets go of the one passed in
  // before it waits for the thread.
  MasterKey copy = copyForWorker(masterKey);
  masterKey.reset();
  co_return co_await QtConcurrent::run([paths, copy, expectedGeneration, full, knownItemIds]() -> Result<VaultVerifyReport> {
    // Without a key the task answers with a failure on the worker and reads no file.
    if (!copy) return Result<VaultVerifyReport>::failure(VaultException(QStringLiteral("vault_locked")));
    return verifyVault(paths, *copy, expectedGeneration, full, knownItemIds);
  });
}

// Settles how the committed item is described before it calls repairVaultIndex. All inputs are
// moved or copied into the worker's function, which therefore does not depend on the caller's
// data.
QCoro::Task<Result<VaultIndexRepair>> repairVaultIndexInWorker(VaultPathResolver paths, MasterKey masterKey,
                                                                std::vector<VaultSealedItem> items, qint64 expectedGeneration,
                                                                QString committedItemId,
                                                                std::vector<VaultObjectManifestEntry> committedManifest,
                                                                std::vector<VaultIndexObject> committedObjects) {
  MasterKey copy = copyForWorker(masterKey);
  masterKey.reset();
  co_return co_await QtConcurrent::run([paths, copy, items = std::move(items), expectedGeneration, committedItemId,
                                        committedManifest = std::move(committedManifest),
                                        committedObjects = std::move(committedObjects)]() -> Result<VaultIndexRepair> {
    if (!copy) return Result<VaultIndexRepair>::failure(VaultException(QStringLiteral("vault_locked")));
    std::optional<VaultIndexItem> committed;
    // Digests the caller already has are used when they fit the manifest one for one, which saves
    // reading large files again. With an empty id there is no committed item and only the unlisted
    // ones are handled.
    if (!committedItemId.isEmpty() && describesManifest(committedObjects, committedManifest)) {
      committed = VaultIndexItem{committedItemId, committedObjects};
    } else if (!committedItemId.isEmpty()) {
      // The digests given do not fit or are absent, so they are taken from the files; if one
      // cannot be read, the index is not changed.
      auto entry = indexItemFor(paths, committedItemId, committedManifest);
      if (entry.isFailure()) return Result<VaultIndexRepair>::failure(entry.exceptionOrNull());
      committed = entry.dataOrThrow();
    }
    return repairVaultIndex(paths, *copy, items, expectedGeneration, committed);
  });
}

}  // namespace app::vault

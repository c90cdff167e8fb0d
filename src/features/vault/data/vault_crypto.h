#pragma once

// The vault's file formats and their one writer and reader.
//
// Object file (format version 2): a 48-byte header ("KVLT", 2, 1, 0, 0, LE32 message size, 16-byte
// key salt, first 16 bytes of SHA-256 of the object id, 4 zero bytes) followed by one libsodium
// XChaCha20-Poly1305 secret stream: its 24-byte header, then 1 MiB messages, the last one tagged
// FINAL (an empty source is one empty FINAL message). The 48 header bytes are the additional data
// of every message, so header, order, truncation and tail are all authenticated. The stream key
// is HKDF-SHA256 of the master key with the header's salt.
//
// Metadata blob ("KVMD", 2, 16-byte salt, 24-byte nonce, XChaCha20-Poly1305 ciphertext and tag)
// and the wrapped master key (Argon2id, then XChaCha20-Poly1305, as ordered JSON with "v" 2).

#include "core/errors/exception.h"
#include "core/errors/result.h"
#include "features/vault/domain/vault_secret.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace app::vault {

inline constexpr int kVaultMessageBytes = 1 << 20;
inline constexpr int kVaultObjectHeaderBytes = 48;
inline constexpr int kVaultMasterKeyBytes = 32;

// "bad_format", "wrong_key", or an object's damage ("object_truncated", "object_altered",
// "object_extended", "object_foreign", "object_digest_mismatch").
class VaultCryptoException final : public core::Exception {
 public:
  explicit VaultCryptoException(QString code);
  const QString& code() const { return code_; }
  QString typeName() const override { return QStringLiteral("VaultCryptoException"); }
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

struct VaultKdfParams {
  int m = 19456;
  int t = 2;
  int p = 1;
  bool operator==(const VaultKdfParams&) const = default;
};

// What an encryption wrote, hashed as it was written: the SHA-256 of the whole object file and
// of its first 72 bytes (object header and stream header), as the index lists them.
struct VaultObjectFileDigest {
  QString sha256;
  QString headerSha256;
  bool operator==(const VaultObjectFileDigest&) const = default;
};

struct VaultEncryptResult {
  std::int64_t plainSizeBytes = 0;
  std::int64_t encryptedSizeBytes = 0;
  QString sha256;
  // Only an encryption fills it (empty from a read): the same content read back compares equal.
  VaultObjectFileDigest objectFile;
  bool operator==(const VaultEncryptResult& other) const {
    return plainSizeBytes == other.plainSizeBytes && encryptedSizeBytes == other.encryptedSizeBytes && sha256 == other.sha256;
  }
};

// What a full read of an object file found.
enum class VaultObjectDamage {
  none,
  truncated,       // ends at a message boundary without its FINAL message, or inside its headers
  altered,         // a message fails authentication: a changed byte, header or order
  extended,        // bytes after a FINAL message that fills its block (after a shorter one they
                   // read as altered: only the index's sizes tell the two apart)
  foreign,         // a sound object file of another object id
  digestMismatch,  // authentic, but its plaintext is not the one the manifest names
};
QString vaultObjectDamageName(VaultObjectDamage damage);

struct VaultObjectVerdict {
  VaultObjectDamage damage = VaultObjectDamage::none;
  VaultEncryptResult content;  // sizes and digest of what authenticated (when intact)
  bool operator==(const VaultObjectVerdict&) const = default;
};

MasterKey generateMasterKey();
// A worker's own copy of the key; none when there is none or a lock zeroed it (work under a
// zeroed key would encrypt under zeros).
MasterKey copyForWorker(const MasterKey& masterKey);

// The object file at `destination`, created new (never over an existing file) and fsynced, with
// its folder. The source must be a regular file that does not change while it is read; the
// SHA-256 of its plaintext is computed in the same pass. On failure the destination is removed.
// `progress` hears the plaintext bytes sealed so far after each message is written.
core::Result<VaultEncryptResult> encryptFile(const QString& source, const QString& destination,
                                             const SecretBytes& masterKey, const QString& objectId,
                                             const std::function<void(std::int64_t)>& progress = {});
// The same on a worker, with its own copy of the key; "vault_locked" for a key lock zeroed.
QCoro::Task<core::Result<VaultEncryptResult>> encryptFileInWorker(QString source, QString destination,
                                                                   MasterKey masterKey, QString objectId);

// Authenticates every message of the object file in order, requires FINAL at the end and
// nothing after it, and compares the plaintext SHA-256 with `expectedSha256` when given. A
// failure is only for what cannot be read (a missing file is "not_found" once scrubbed).
core::Result<VaultObjectVerdict> verifyObject(const QString& path, const SecretBytes& masterKey,
                                              const QString& objectId,
                                              const std::optional<QString>& expectedSha256 = std::nullopt);
// Decrypts into `destination`, a new file (never replacing one); removed again unless the whole
// object authenticated (and matched `expectedSha256`). Damage fails with its
// VaultCryptoException code.
core::Result<VaultEncryptResult> decryptObject(const QString& path, const SecretBytes& masterKey,
                                               const QString& objectId, const QString& destination,
                                               const std::optional<QString>& expectedSha256 = std::nullopt);

// The two above on a worker, with its own copy of the key; "vault_locked" for a key lock zeroed.
QCoro::Task<core::Result<VaultObjectVerdict>> verifyObjectInWorker(QString path, MasterKey masterKey, QString objectId,
                                                                   std::optional<QString> expectedSha256 = std::nullopt);
QCoro::Task<core::Result<VaultEncryptResult>> decryptObjectInWorker(QString path, MasterKey masterKey, QString objectId,
                                                                    QString destination,
                                                                    std::optional<QString> expectedSha256 = std::nullopt);

core::Result<QByteArray> encryptMetadata(const SecretBytes& masterKey, const QByteArray& plaintext);
// "bad_format" for a blob that is not one, "wrong_key" when it does not authenticate.
core::Result<QByteArray> openMetadata(const SecretBytes& masterKey, const QByteArray& blob);

// A sealed document under a key derived from the master key with `label` (the vault index).
core::Result<QByteArray> sealWithDerivedKey(const SecretBytes& masterKey, const QByteArray& label,
                                            const QByteArray& plaintext);
core::Result<QByteArray> openWithDerivedKey(const SecretBytes& masterKey, const QByteArray& label,
                                            const QByteArray& sealed);

// Compact ordered JSON {"v","kdf","m","t","p","salt","nonce","wrapped"}. Runs Argon2id: call it
// on a worker.
core::Result<QByteArray> wrapMasterKey(const SecretBytes& masterKey, const VaultKdfParams& params,
                                       const QByteArray& secret);
// "bad_format" for a document that is not one (also for m above 1 GiB, t above 16 or p other
// than 1), "wrong_key" when the secret does not open it. Runs Argon2id: call it on a worker.
core::Result<MasterKey> unwrapMasterKey(const QByteArray& secret, const QByteArray& document);

QCoro::Task<core::Result<QByteArray>> wrapMasterKeyInWorker(MasterKey masterKey, VaultKdfParams params,
                                                            QByteArray secret);
QCoro::Task<core::Result<MasterKey>> unwrapMasterKeyInWorker(QByteArray secret, QByteArray document);

}  // namespace app::vault

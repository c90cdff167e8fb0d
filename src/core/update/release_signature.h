#pragma once

// Detached minisign signatures of release files: Ed25519 over the BLAKE2b-512 of the file, with a
// signed trusted comment. Nothing of a release file is read before its signature verifies against
// a key this build trusts. A trusted comment may name the next key ("next_key:<public key>"), so
// a release signed by a trusted key can hand trust on to its successor.

#include "core/errors/result.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <memory>
#include <optional>

// libsodium's hash state, kept out of this header.
struct crypto_generichash_blake2b_state;

namespace app::core {

struct MinisignPublicKey {
  QByteArray keyId;  // 8 bytes
  QByteArray key;    // 32 bytes

  // The key's base64 line, alone or as the second line of a public key file.
  static Result<MinisignPublicKey> parse(const QString& text);
  // The base64 line that parse reads back.
  QString toText() const;
  bool operator==(const MinisignPublicKey&) const = default;
};

struct VerifiedSignature {
  MinisignPublicKey signer;
  QString trustedComment;
  // The successor the signer named, when it named one that reads as a key.
  std::optional<MinisignPublicKey> nextKey;
  bool operator==(const VerifiedSignature&) const = default;
};

// A signature file larger than this is refused unread.
inline constexpr qsizetype kMaxSignatureFileBytes = 4096;

// Fails when the signature file is malformed, uses any algorithm but the hashed one, is made by
// none of the trusted keys, or does not verify over the data and the trusted comment.
Result<VerifiedSignature> verifyMinisign(const QByteArray& data, const QByteArray& signatureFile,
                                         const QList<MinisignPublicKey>& trusted);

// The BLAKE2b-512 that a signature covers, fed in pieces: a large file is signed-checked as it is
// read, never held whole.
class MinisignHasher {
 public:
  MinisignHasher();
  ~MinisignHasher();
  Q_DISABLE_COPY_MOVE(MinisignHasher)
  void add(QByteArrayView bytes);
  // Once, after the last piece.
  QByteArray digest();

 private:
  std::unique_ptr<crypto_generichash_blake2b_state> state_;
};

// As verifyMinisign, over the digest of the data.
Result<VerifiedSignature> verifyMinisignDigest(const QByteArray& blake2b512, const QByteArray& signatureFile,
                                               const QList<MinisignPublicKey>& trusted);

}  // namespace app::core

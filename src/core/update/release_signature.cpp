/*
 * Reads minisign public keys and signature files and checks them with libsodium. Data is hashed
 * first, either whole by verifyMinisign or in pieces through MinisignHasher, and both ways end in
 * verifyMinisignDigest. That function parses the four lines of the signature file, picks the
 * trusted key by its id, and then verifies two signatures: one over the digest and one that ties
 * the trusted comment to it. Only after both hold is the comment searched for a successor key.
 */
#include "core/update/release_signature.h"

#include "core/errors/exception.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <sodium.h>

namespace app::core {

namespace {

constexpr qsizetype kKeyIdBytes = 8;
constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
constexpr qsizetype kHashBytes = 64;

template <typename T>
Result<T> refused(const QString& why) {
  return Result<T>::failure(PlainException(QStringLiteral("Release signature refused: ") + why));
}

// Any character outside the alphabet or wrong padding gives nullopt, where Qt's lenient decoding
// would skip over it. Only white space around the text, such as a trailing carriage return, is
// allowed.
std::optional<QByteArray> strictBase64(QByteArrayView text) {
  auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// libsodium gets no length for the signature and the key and reads 64 and 32 bytes, so callers
// must have checked those sizes.
bool verifyEd25519(const QByteArray& signature, const QByteArray& message, const QByteArray& key) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     static_cast<unsigned long long>(message.size()),
                                     reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

// In "file:a next_key:K" the second token yields K. A token whose key does not parse is passed
// over, and the first that does wins.
std::optional<MinisignPublicKey> nextKeyIn(const QString& trustedComment) {
  static const QLatin1String prefix("next_key:");
  for (const QString& token : trustedComment.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    if (!token.startsWith(prefix)) continue;
    auto key = MinisignPublicKey::parse(token.mid(prefix.size()));
    if (key.isSuccess()) return key.dataOrThrow();
  }
  return std::nullopt;
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("untrusted comment:"))) lines.removeFirst();
  if (lines.size() != 1) return refused<MinisignPublicKey>(QStringLiteral("a public key is one base64 line"));
  const auto bytes = strictBase64(lines.first().toLatin1());
  // "Ed" marks a public key; the signature line below must start with "ED", the hashed form.
  if (!bytes || bytes->size() != 2 + kKeyIdBytes + kPublicKeyBytes || !bytes->startsWith("Ed")) {
    return refused<MinisignPublicKey>(QStringLiteral("not an Ed25519 public key"));
  }
  // Bytes 2 to 9 are the key id, bytes 10 to 41 the key.
  return Result<MinisignPublicKey>::success({bytes->mid(2, kKeyIdBytes), bytes->mid(2 + kKeyIdBytes)});
}

QString MinisignPublicKey::toText() const { return QString::fromLatin1((QByteArray("Ed") + keyId + key).toBase64()); }

Result<VerifiedSignature> verifyMinisign(const QByteArray& data, const QByteArray& signatureFile,
                                         const QList<MinisignPublicKey>& trusted) {
  MinisignHasher hasher;
  hasher.add(data);
  return verifyMinisignDigest(hasher.digest(), signatureFile, trusted);
}

MinisignHasher::MinisignHasher() : state_(std::make_unique<crypto_generichash_state>()) {
  // sodium_init may be called repeatedly: it returns 1 when the library is already set up, and
  // only a negative value is a failure.
  if (sodium_init() < 0) return;
  // No key, so this is plain BLAKE2b. The output length is part of the hash's parameters, so
  // digest() has to ask for the same 64 bytes.
  crypto_generichash_init(state_.get(), nullptr, 0, kHashBytes);
}

// Defined here because unique_ptr needs the complete state type, which the header only declares.
MinisignHasher::~MinisignHasher() = default;

void MinisignHasher::add(QByteArrayView bytes) {
  crypto_generichash_update(state_.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long long>(bytes.size()));
}

QByteArray MinisignHasher::digest() {
  QByteArray hash(kHashBytes, '\0');
  crypto_generichash_final(state_.get(), reinterpret_cast<unsigned char*>(hash.data()), kHashBytes);
  return hash;
}

Result<VerifiedSignature> verifyMinisignDigest(const QByteArray& hash, const QByteArray& signatureFile,
                                               const QList<MinisignPublicKey>& trusted) {
  if (sodium_init() < 0) return refused<VerifiedSignature>(QStringLiteral("no cryptography"));
  if (signatureFile.size() > kMaxSignatureFileBytes) return refused<VerifiedSignature>(QStringLiteral("too large"));
  QList<QByteArray> lines = signatureFile.split('\n');
  // The carriage return must go, because the rest of the trusted comment line is signed byte for
  // byte.
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
  }
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  static const QByteArray trustedPrefix("trusted comment: ");
  // The first line is checked for its prefix alone: no signature covers its text, so nothing may
  // be taken from it.
  if (lines.size() != 4 || !lines[0].startsWith("untrusted comment:") || !lines[2].startsWith(trustedPrefix)) {
    return refused<VerifiedSignature>(QStringLiteral("malformed"));
  }
  const auto signatureLine = strictBase64(lines[1]);
  const auto globalSignature = strictBase64(lines[3]);
  if (!signatureLine || signatureLine->size() != 2 + kKeyIdBytes + kSignatureBytes || !globalSignature ||
      globalSignature->size() != kSignatureBytes) {
    return refused<VerifiedSignature>(QStringLiteral("malformed"));
  }
  // Only the hashed form: the legacy one signs the file itself.
  if (!signatureLine->startsWith("ED")) return refused<VerifiedSignature>(QStringLiteral("unsupported algorithm"));
  const QByteArray keyId = signatureLine->mid(2, kKeyIdBytes);
  const QByteArray signature = signatureLine->mid(2 + kKeyIdBytes);
  const MinisignPublicKey* signer = nullptr;
  // The id only selects which key to try and proves nothing by itself; the two verifications below
  // decide.
  for (const MinisignPublicKey& key : trusted) {
    if (key.keyId == keyId) signer = &key;
  }
  if (signer == nullptr) {
    return refused<VerifiedSignature>(QStringLiteral("signed by an unknown key ") +
                                      QString::fromLatin1(keyId.toHex().toUpper()));
  }
  // The digest comes from the caller, so its length is checked before it is used as the signed
  // message.
  if (hash.size() != kHashBytes) return refused<VerifiedSignature>(QStringLiteral("no digest"));
  if (!verifyEd25519(signature, hash, signer->key)) return refused<VerifiedSignature>(QStringLiteral("bad signature"));
  const QByteArray trustedComment = lines[2].mid(trustedPrefix.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This keeps a comment, and any next key in it, from being moved to another release's
  // signature.
  if (!verifyEd25519(*globalSignature, signature + trustedComment, signer->key)) {
    return refused<VerifiedSignature>(QStringLiteral("bad trusted comment signature"));
  }
  VerifiedSignature verified{*signer, QString::fromUtf8(trustedComment), std::nullopt};
  verified.nextKey = nextKeyIn(verified.trustedComment);
  return Result<VerifiedSignature>::success(std::move(verified));
}

}  // namespace app::core

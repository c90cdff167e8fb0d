/*
 * Keeps the trusted keys in memory and turns a signed manifest into an update offer. The ring
 * holds built-in and accepted keys apart, so that only the accepted ones are given back for
 * storing. offerFromSignedManifest verifies against the ring, parses, lets the ring take on a
 * named successor, and compares versions last.
 */
#include "core/update/release_trust.h"

#include "core/update/release_manifest.h"
#include "core/update/update_check_rules.h"

namespace app::core {

ReleaseKeyRing::ReleaseKeyRing(QList<MinisignPublicKey> builtIn, const QStringList& acceptedTexts)
    : builtIn_(std::move(builtIn)) {
  for (const QString& text : acceptedTexts) {
    auto key = MinisignPublicKey::parse(text);
    // trusted() already includes the texts accepted so far, so duplicates are dropped, as is a
    // stored successor that is now built in.
    if (key.isSuccess() && !trusted().contains(key.dataOrThrow())) accepted_.push_back(key.dataOrThrow());
  }
}

QList<MinisignPublicKey> ReleaseKeyRing::trusted() const { return builtIn_ + accepted_; }

bool ReleaseKeyRing::acceptSuccessor(const VerifiedSignature& verified) {
  // Keys are compared by id and key bytes together. False means that nothing changed and there is
  // nothing new to store.
  if (!verified.nextKey || trusted().contains(*verified.nextKey)) return false;
  accepted_.push_back(*verified.nextKey);
  return true;
}

QStringList ReleaseKeyRing::acceptedTexts() const {
  QStringList texts;
  for (const MinisignPublicKey& key : accepted_) texts.push_back(key.toText());
  return texts;
}

Result<std::optional<UpdateCheckResponse>> offerFromSignedManifest(const QByteArray& manifest,
                                                                   const QByteArray& signature, ReleaseKeyRing& keys,
                                                                   const QString& installedVersion) {
  using Answer = Result<std::optional<UpdateCheckResponse>>;
  if (manifest.size() > kMaxReleaseManifestBytes) {
    return Answer::failure(PlainException(QStringLiteral("manifest too large")));
  }
  auto verified = verifyMinisign(manifest, signature, keys.trusted());
  if (verified.isFailure()) return Answer::failure(verified.exceptionOrNull());
  // Without a member argument, the artifact is the one for the way this copy runs.
  auto parsed = parseReleaseManifest(manifest);
  if (parsed.isFailure()) return Answer::failure(parsed.exceptionOrNull());
  // Done before the version check, so that an installation that is already up to date still learns
  // the successor. A manifest that fails to parse adds no key.
  keys.acceptSuccessor(verified.dataOrThrow());
  const ReleaseManifest& release = parsed.dataOrThrow();
  // Being up to date is a success without an offer, which callers can tell apart from a failed
  // check.
  if (!isNewerVersion(release.version, installedVersion)) return Answer::success(std::nullopt);
  UpdateCheckResponse offer;
  offer.update_available = true;
  offer.authoritative = false;
  offer.version = release.version;
  offer.current_version = installedVersion;
  offer.is_mandatory = release.mandatory.value_or(false);
  offer.release_notes = release.changelog.value_or(QString());
  offer.changelogs = release.changelogs.value_or(QMap<QString, QString>());
  // Absent fields become an empty text or 0 here, so the offer no longer shows whether the
  // manifest gave them.
  offer.download_url = release.downloadUrl.value_or(QString());
  offer.file_size = release.fileSize.value_or(0);
  offer.checksum = release.checksum.value_or(QString());
  return Answer::success(std::move(offer));
}

}  // namespace app::core

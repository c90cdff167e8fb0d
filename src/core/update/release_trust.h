#pragma once

// The keys the app's releases are checked against: those built into the app, and the successors
// that releases signed by a trusted key named, which the caller keeps in the preferences. Keys so
// rotate without a release that no installed build could verify.

#include "core/errors/result.h"
#include "core/update/release_signature.h"
#include "core/update/update_check_response.h"

#include <QtCore/QStringList>

#include <optional>

namespace app::core {

class ReleaseKeyRing {
 public:
  // Stored texts that do not read as keys are skipped.
  ReleaseKeyRing(QList<MinisignPublicKey> builtIn, const QStringList& acceptedTexts);

  QList<MinisignPublicKey> trusted() const;
  // Takes on the successor a verified release named; true when it was not trusted yet.
  bool acceptSuccessor(const VerifiedSignature& verified);
  // The accepted successors, as stored.
  QStringList acceptedTexts() const;

 private:
  QList<MinisignPublicKey> builtIn_;
  QList<MinisignPublicKey> accepted_;
};

// Verifies the manifest against the ring before reading any of it, then takes on a successor the
// signature names. None when the manifest's version is not newer than the installed one (never a
// downgrade); otherwise the offer it makes, not authoritative.
Result<std::optional<UpdateCheckResponse>> offerFromSignedManifest(const QByteArray& manifest,
                                                                   const QByteArray& signature, ReleaseKeyRing& keys,
                                                                   const QString& installedVersion);

}  // namespace app::core

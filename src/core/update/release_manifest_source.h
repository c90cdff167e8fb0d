#pragma once

// Fetches the release manifest and its detached signature from the release host, over https only
// (redirects too, at most 5), each answer within 10 seconds and under a size cap, and reads it
// through the key ring: nothing unsigned becomes an offer.

#include "core/errors/result.h"
#include "core/update/release_trust.h"
#include "core/utils/task_forward.h"

#include <QtCore/QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace app::core {

class HttpClient;

// One small file of the release host: https only, redirects too (at most
// ReleaseManifestSource::kMaxRedirects, followed here because the client would follow them to http),
// within `limit` and under `cap` bytes; another status than 200 fails with "HTTP <status>".
QCoro::Task<Result<QByteArray>> fetchReleaseFile(HttpClient& http, QUrl url, qint64 cap,
                                                 std::chrono::milliseconds limit);

class ReleaseManifestSource {
 public:
  static constexpr std::chrono::milliseconds kAnswerLimit{10000};
  static constexpr int kMaxRedirects = 5;

  // `root` is the release host's https address; the brand word names the manifest's path.
  ReleaseManifestSource(std::shared_ptr<HttpClient> http, QUrl root, QString brandWord);

  QUrl manifestUrl() const;
  // As offerFromSignedManifest. No answer in time, or another status than 200, fails with a
  // NetworkException (with the status when there was one, its text "HTTP <status>").
  QCoro::Task<Result<std::optional<UpdateCheckResponse>>> fetch(ReleaseKeyRing& keys, QString installedVersion);

 private:
  std::shared_ptr<HttpClient> http_;
  QUrl root_;
  QString brandWord_;
};

}  // namespace app::core

/*
 * Keeps what was captured for a submitted link until its analysis returns, keyed by the normalised
 * link so that spellings which normalise alike meet in one entry. An entry is captured first, may
 * be looked at through isBackground, and leaves the store when it is taken or discarded. The free
 * functions below hold no state: they fit an analysis result, the settings or the link field to
 * the request, and word links for analytics and logs.
 */
#include "features/intake/public/submission_snapshots.h"

#include "core/links/url_normalizer.h"
#include "features/intake/public/link_field.h"

#include <QtCore/QUrl>

#include <array>
#include <utility>

namespace app::intake {

namespace {

// No link gives the empty key, so callers can look up an optional request link without a test of
// their own.
QString submissionKeyOf(const std::optional<QString>& link) {
  return link ? core::UrlNormalizer::normalize(*link) : QString();
}

}  // namespace

// A second capture under the same key replaces the first.
void SubmissionSnapshots::capture(const QString& link, SubmissionSnapshot snapshot) {
  byLink_.insert(submissionKeyOf(link), std::move(snapshot));
}

void SubmissionSnapshots::discard(const QString& link) { byLink_.remove(submissionKeyOf(link)); }

bool SubmissionSnapshots::contains(const QString& link) const { return byLink_.contains(submissionKeyOf(link)); }

// Hands the snapshot out once: a second call for the same submission finds nothing unless it was
// captured again.
std::optional<SubmissionSnapshot> SubmissionSnapshots::take(const downloads::VideoInfo& info,
                                                            const std::optional<QString>& requestUrl) {
  // The request link goes first because the analysis may report another address in info.url; that
  // one is only the fallback.
  for (const QString& key : {submissionKeyOf(requestUrl), submissionKeyOf(info.url)}) {
    const auto found = byLink_.find(key);
    if (found == byLink_.end()) continue;
    // Moved out before the erase, which destroys the stored value and ends the iterator.
    SubmissionSnapshot snapshot = std::move(found.value());
    byLink_.erase(found);
    return snapshot;
  }
  return std::nullopt;
}

bool SubmissionSnapshots::isBackground(const downloads::VideoInfo& info,
                                       const std::optional<QString>& requestUrl) const {
  for (const QString& key : {submissionKeyOf(requestUrl), submissionKeyOf(info.url)}) {
    const auto found = byLink_.constFind(key);
    // The first key found decides, even when its flag is false; the entry stays for a later take.
    if (found != byLink_.constEnd()) return found->suppressInteractiveFallback;
  }
  return false;
}

downloads::VideoInfo bindVideoInfoToDownloadRequest(const downloads::VideoInfo& info,
                                                    const std::optional<QString>& requestUrl) {
  const QString request = requestUrl ? requestUrl->trimmed() : QString();
  if (request.isEmpty() || request == info.url) return info;
  const QUrl parsed(request, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty()) {
    return info;
  }
  downloads::VideoInfo bound = info;
  bound.url = request;
  // The engine falls back to the request link.
  bound.resolvedMediaUrl.reset();
  return bound;
}

settings::SettingsState downloadStartSettingsForOrigin(const settings::SettingsState& settings, bool popupOriginated) {
  if (!popupOriginated || settings.autoStartDownloads) return settings;
  // Changed on a copy, so automatic starting holds for this start and the caller's settings keep
  // their value.
  settings::SettingsState started = settings;
  started.autoStartDownloads = true;
  return started;
}

bool clearUrlInputForCompletedRequest(LinkField& field, const QString& link) {
  // Text that no longer matches the finished link stays in the field, and the result is false.
  if (!core::UrlNormalizer::same(field.text(), link)) return false;
  field.clear();
  return true;
}

QString analyticsPlatformOf(const QString& link) {
  static const std::array<std::pair<QStringList, const char*>, 10> kSubmissionPlatformHosts{{
      {{QStringLiteral("youtube.com"), QStringLiteral("youtu.be")}, "youtube"},
      {{QStringLiteral("tiktok.com")}, "tiktok"},
      {{QStringLiteral("instagram.com")}, "instagram"},
      {{QStringLiteral("facebook.com"), QStringLiteral("fb.watch")}, "facebook"},
      {{QStringLiteral("twitter.com"), QStringLiteral("x.com")}, "twitter"},
      {{QStringLiteral("reddit.com")}, "reddit"},
      {{QStringLiteral("vimeo.com")}, "vimeo"},
      {{QStringLiteral("twitch.tv")}, "twitch"},
      {{QStringLiteral("pinterest.com")}, "pinterest"},
      {{QStringLiteral("soundcloud.com")}, "soundcloud"},
  }};
  const QString lower = link.toLower();
  for (const auto& [hosts, word] : kSubmissionPlatformHosts) {
    for (const QString& host : hosts) {
      if (lower.contains(host)) return QString::fromLatin1(word);
    }
  }
  return QStringLiteral("other");
}

QString linkForLog(const QString& link) {
  const QUrl url(link);
  if (!url.isValid() || url.userInfo().isEmpty()) return link;
  return url.toString(QUrl::RemoveUserInfo);
}

}  // namespace app::intake

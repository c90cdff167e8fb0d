/*
 * Builds browse rows from listed videos and from the details of one extracted link. The two list
 * mappers drop videos without a usable web link and pass the rest to a shared row builder, while
 * the single-item mapper fills its row directly. Both routes read availability, live status and
 * tag through the same helpers. The live-watch tests then work on finished rows, since they rely
 * on the kind and availability set here.
 */
#include "features/browse/domain/source_entry_mapping.h"

#include "core/platform/platform_detector.h"
#include "features/downloads/records/video_info.h"

#include <QtCore/QDate>
#include <QtCore/QUrl>

namespace app::browse {

bool isBrowsableWebLink(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as "example.com/x", parses as a bare path, so the empty host
  // rejects it.
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == u"http" || scheme == u"https";
}

std::optional<QString> trimmedNonBlank(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  // Blank text becomes none, so callers need only one test for a missing value.
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::optional<QDateTime> parseUploadDate(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.size() != 8) return std::nullopt;
  bool okYear = false;
  bool okMonth = false;
  bool okDay = false;
  const int year = trimmed.left(4).toInt(&okYear);
  const int month = trimmed.mid(4, 2).toInt(&okMonth);
  const int day = trimmed.mid(6, 2).toInt(&okDay);
  if (!okYear || !okMonth || !okDay) return std::nullopt;
  const QDate date(year, month, day);
  // Eight digits can still name no real day: "20240230" splits into 2024, 2 and 30, which QDate
  // marks invalid.
  if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day) return std::nullopt;
  return QDateTime(date, QTime(0, 0));
}

// Case and outer spaces are ignored. A missing or blank tag counts as available, and an
// unrecognised one gives unknown rather than unavailable, so a new tag does not block a row by
// itself.
SourceEntryAvailability entryAvailability(const std::optional<QString>& tag) {
  if (!tag) return SourceEntryAvailability::available;
  const QString value = tag->trimmed().toLower();
  if (value.isEmpty() || value == u"public" || value == u"unlisted") return SourceEntryAvailability::available;
  if (value == u"private" || value == u"premium_only" || value == u"subscriber_only" || value == u"needs_auth" ||
      value == u"unavailable" || value == u"removed") {
    return SourceEntryAvailability::unavailable;
  }
  return SourceEntryAvailability::unknown;
}

std::optional<QString> unavailableReason(const std::optional<QString>& tag) {
  if (entryAvailability(tag) != SourceEntryAvailability::unavailable) return std::nullopt;
  // The tag holds a value here, because a missing one counts as available and has already
  // returned. Its letter case is kept: " Private " gives "Private".
  return tag->trimmed();
}

bool supportsLiveWatch(const SourceBrowseEntry& entry) {
  // Only a definite unavailable blocks the row; unknown availability still passes.
  if (entry.kind != SourceEntryKind::media || entry.availability == SourceEntryAvailability::unavailable) return false;
  if (!entry.liveStatus) return false;
  const QString status = entry.liveStatus->trimmed().toLower();
  return status == u"is_upcoming" || status == u"post_live";
}

bool anySupportsLiveWatch(const QList<SourceBrowseEntry>& entries) {
  for (const SourceBrowseEntry& entry : entries) {
    if (supportsLiveWatch(entry)) return true;
  }
  return false;
}

namespace {

SourceBrowseEntry sourceEntryOfVideo(const PlaylistVideo& video, int index, core::VideoPlatform platform,
                                     const std::optional<SourcePublisher>& publisher) {
  SourceBrowseEntry entry;
  entry.platform = platform;
  entry.kind = SourceEntryKind::media;
  entry.id = video.id;
  entry.rawUrl = video.url;
  entry.canonicalUrl = video.url;
  entry.title = video.title;
  entry.thumbnail = video.thumbnail;
  // A publisher given for the whole list wins over the channel named by the single video.
  if (publisher) {
    entry.publisher = publisher;
  } else if (video.channel && !video.channel->isEmpty()) {
    entry.publisher = SourcePublisher{*video.channel};
  }
  entry.uploadDate = parseUploadDate(video.uploadDate);
  entry.index = index;
  // These fields share one source text but differ in result: "unlisted" gives available, no reason
  // and the tag "unlisted", while "private" gives unavailable with "private" as both reason and
  // tag.
  entry.availability = entryAvailability(video.availability);
  entry.unavailableReason = unavailableReason(video.availability);
  entry.liveStatus = trimmedNonBlank(video.liveStatus);
  entry.releaseTimestamp = video.releaseTimestamp;
  entry.availabilityTag = trimmedNonBlank(video.availability);
  return entry;
}

}  // namespace

QList<SourceBrowseEntry> mapVideos(const QList<PlaylistVideo>& videos, int firstIndex, core::VideoPlatform platform,
                                   const std::optional<SourcePublisher>& publisher) {
  QList<SourceBrowseEntry> entries;
  entries.reserve(videos.size());
  for (qsizetype i = 0; i < videos.size(); ++i) {
    if (!isBrowsableWebLink(videos.at(i).url)) continue;
    // The index counts skipped videos too, so rows keep their source places: with firstIndex 21
    // and a bad second link, three videos give rows 21 and 23.
    entries.append(sourceEntryOfVideo(videos.at(i), firstIndex + static_cast<int>(i), platform, publisher));
  }
  return entries;
}

QList<SourceBrowseEntry> mapPositionedVideos(const QList<PositionedValue<PlaylistVideo>>& values,
                                             const std::optional<SourcePublisher>& publisher,
                                             core::VideoPlatform platform) {
  QList<SourceBrowseEntry> entries;
  entries.reserve(values.size());
  for (const PositionedValue<PlaylistVideo>& value : values) {
    if (!isBrowsableWebLink(value.value.url)) continue;
    // The index comes from the stored position, not from the place in this list, and rows stay in
    // input order.
    entries.append(sourceEntryOfVideo(value.value, value.position, platform, publisher));
  }
  return entries;
}

SourceBrowseEntry mapDirectInfo(const downloads::VideoInfo& info, const QString& url, int index) {
  SourceBrowseEntry entry;
  const QString webpage = info.url.trimmed();
  entry.canonicalUrl = webpage.isEmpty() ? url : webpage;
  // Detection reads the canonical link, so that must be set first. An undetected platform falls
  // back to youtube, so the row never carries unknown.
  entry.platform = core::PlatformDetector::detectPlatform(entry.canonicalUrl);
  if (entry.platform == core::VideoPlatform::unknown) entry.platform = core::VideoPlatform::youtube;
  entry.kind = SourceEntryKind::media;
  entry.id = info.mediaId.value_or(QString());
  entry.rawUrl = url;
  entry.title = info.title;
  entry.thumbnail = info.thumbnail;
  if (const std::optional<QString> uploader = trimmedNonBlank(info.uploader)) {
    entry.publisher = SourcePublisher{*uploader};
  } else if (info.author && !info.author->username.trimmed().isEmpty()) {
    entry.publisher = SourcePublisher{info.author->fullName.value_or(info.author->username)};
  }
  entry.index = index;
  entry.availability = entryAvailability(info.availability);
  entry.unavailableReason = unavailableReason(info.availability);
  entry.liveStatus = trimmedNonBlank(info.liveStatus);
  entry.releaseTimestamp = info.releaseTimestamp;
  entry.availabilityTag = trimmedNonBlank(info.availability);
  return entry;
}

}  // namespace app::browse

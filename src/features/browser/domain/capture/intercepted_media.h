#pragma once

// The media a page's scripts and the request observer find, and the rows of the media panel made
// from it. Plain immutable values: a change is a new value.

#include "core/platform/video_platform.h"

#include <QtCore/QDateTime>
#include <QtCore/QHashFunctions>
#include <QtCore/QString>

#include <optional>

namespace app::browser {

// Which layer saw the request; the values' names are the reports' wire texts.
enum class InterceptionSource { performance, fetch, xhr, dom, mediaSource, structured };
enum class MediaCategory { video, audio, hlsStream, dashStream, streamSegment, unknown };
// In this order the panel sorts its rows.
enum class MediaItemType { videoPageLink, directMediaFile, hlsManifest, streamingSignal, undownloadable };

QString name(MediaCategory category);
QString name(MediaItemType type);

struct InterceptedMedia {
  QString url;
  std::optional<QString> mimeType;
  std::optional<qint64> size;
  InterceptionSource source = InterceptionSource::performance;
  MediaCategory category = MediaCategory::unknown;
  QString domain;
  std::optional<QString> filename;
  std::optional<bool> acceptsRanges;
  std::optional<QString> pageTitle;
  std::optional<QString> pageUrl;
  std::optional<QString> pageThumb;
  QDateTime detectedAt;
  bool isPrimary = false;
  bool isDecorative = false;
  std::optional<double> declaredDuration;

  // The request's identity: scheme, host, path and only the parameters that pick a rendition, so
  // that signatures and expiry times do not make one file two.
  QString deduplicationKey() const;
  bool operator==(const InterceptedMedia& other) const { return deduplicationKey() == other.deduplicationKey(); }
  // Every field equal, not just the identity.
  bool sameFields(const InterceptedMedia& other) const;

  static std::optional<double> parseDeclaredDuration(const std::optional<QString>& text);
  static std::optional<QString> extractFilename(const QString& url);
  static QString extractDomain(const QString& url);
};

struct UnifiedMediaItem {
  QString url;
  std::optional<QString> downloadUrl;
  std::optional<QString> pageUrl;
  MediaItemType type = MediaItemType::undownloadable;
  QString title;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  std::optional<qint64> size;
  std::optional<QString> mimeType;
  QString domain;
  std::optional<bool> acceptsRanges;
  std::optional<MediaCategory> category;
  std::optional<QString> thumbnailUrl;
  bool isPrimary = false;
  bool isDecorative = false;
  std::optional<double> duration;

  // "page:" + the page address when there is one, else "url:" + the row's URL.
  QString deduplicationKey() const;
  bool operator==(const UnifiedMediaItem& other) const { return deduplicationKey() == other.deduplicationKey(); }
  bool sameFields(const UnifiedMediaItem& other) const;
};

inline size_t qHash(const InterceptedMedia& media, size_t seed = 0) { return ::qHash(media.deduplicationKey(), seed); }
inline size_t qHash(const UnifiedMediaItem& item, size_t seed = 0) { return ::qHash(item.deduplicationKey(), seed); }

}  // namespace app::browser

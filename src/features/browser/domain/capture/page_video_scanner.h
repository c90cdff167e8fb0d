#pragma once

// Links to videos of known sites found in a page (anchors, video sources, frames, video meta tags)
// by a script run in the page, and two small pieces of page knowledge: which background work a
// page gets, and whether an address lists many items rather than showing one.

#include "core/platform/video_platform.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace app::browser {

struct DetectedVideoLink {
  QString url;
  QString title;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  bool operator==(const DetectedVideoLink& other) const { return url == other.url; }
  QString toString() const;
};

class PageVideoScannerService final {
 public:
  PageVideoScannerService() = delete;
  // An expression whose value is the JSON text of the links found.
  static QString generateScanScript();
  // Never fails: anything malformed gives the empty list.
  static QList<DetectedVideoLink> parseResults(const QString& raw);
  static core::VideoPlatform detectPlatform(const QString& url);
  static core::VideoPlatform toPlatform(const QString& key);
  // Null when a percent escape of the path does not decode.
  static std::optional<QString> titleFromUrl(const QString& url);
  // All the table's patterns joined, as the page's script uses them.
  static QString combinedPattern();
};

struct BrowserPageWorkPolicy {
  bool hideAds = true;
  bool seedMediaAgentCatalog = true;
  bool scanPageVideos = true;
  bool operator==(const BrowserPageWorkPolicy&) const = default;
  // None of it on YouTube pages, all of it elsewhere.
  static BrowserPageWorkPolicy forUrl(const QString& url);
};

class FeedUrlRules final {
 public:
  FeedUrlRules() = delete;
  static bool isFeedOrProfileRoot(const QString& url);
};

}  // namespace app::browser

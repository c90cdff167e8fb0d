#pragma once

// The single files the in-page agent asks for: one image, a batch of images, a mixed collection of
// images, videos and audio files, and a subtitle. Every payload is checked strictly before
// anything is stored or started; a refusal is a FormatException whose message is its code.

#include "core/errors/result.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::browser {

struct BrowserImageDownloadRequest {
  // Without a fragment.
  QString pageUrl;
  QString sourceUrl;
  QString title;
  QString label;
  // Lower case.
  QString extension;
  int sourceIndex = 0;
  std::optional<QString> userAgent;

  bool operator==(const BrowserImageDownloadRequest&) const = default;

  static core::Result<BrowserImageDownloadRequest> fromJson(const nlohmann::ordered_json& map);
};

struct BrowserImageBatchDownloadRequest {
  QString pageUrl;
  QString title;
  QList<BrowserImageDownloadRequest> images;
  std::optional<QString> userAgent;

  bool operator==(const BrowserImageBatchDownloadRequest&) const = default;

  static constexpr int kMinImages = 2;
  static constexpr int kMaxImages = 96;
  static core::Result<BrowserImageBatchDownloadRequest> fromJson(const nlohmann::ordered_json& map);
};

enum class BrowserMediaCollectionKind { image, video, audio };

struct BrowserMediaCollectionItem {
  QString sourceUrl;
  QString label;
  QString extension;
  BrowserMediaCollectionKind kind = BrowserMediaCollectionKind::image;

  bool operator==(const BrowserMediaCollectionItem&) const = default;
};

struct BrowserMediaCollectionDownloadRequest {
  QString pageUrl;
  QString title;
  QList<BrowserMediaCollectionItem> items;
  std::optional<QString> userAgent;

  bool operator==(const BrowserMediaCollectionDownloadRequest&) const = default;

  // Video when any item is one, else audio when any item is one, else image.
  BrowserMediaCollectionKind primaryKind() const;

  static constexpr int kMinItems = 2;
  static constexpr int kMaxItems = 96;
  static core::Result<BrowserMediaCollectionDownloadRequest> fromJson(const nlohmann::ordered_json& map);
  // Whether the extension and MIME type (both lower case) are an accepted pair for the kind.
  static bool formatMatches(BrowserMediaCollectionKind kind, const QString& extension, const QString& mimeType);
};

struct BrowserSubtitleDownloadRequest {
  QString url;
  QString pageUrl;
  QString frameUrl;
  // Trimmed.
  QString title;
  // Trimmed, lower case.
  QString extension;

  bool operator==(const BrowserSubtitleDownloadRequest&) const = default;

  static core::Result<BrowserSubtitleDownloadRequest> fromJson(const nlohmann::ordered_json& map);
  // "<stem>.<extension>": the title without one trailing subtitle extension, "subtitle" when
  // nothing is left.
  QString fileTitle() const;
};

}  // namespace app::browser

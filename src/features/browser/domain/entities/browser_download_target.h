#pragma once

// What the browser is asked to download, whoever asked: the in-page agent's gesture, a row of the
// media panel, the toolbar button or the page menu. It names what to analyse, the page it was found
// on (the Referer of a direct media URL) and what is already known of it. The agent's message is
// read strictly: a refusal is a FormatException whose message is one short code the page gets back.

#include "core/errors/result.h"

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>

namespace app::browser {

struct BrowserDownloadTarget {
  QString url;
  QString pageUrl;
  std::optional<QString> title;
  std::optional<QString> thumbnail;
  bool isDirectMedia = false;
  bool isHlsManifest = false;

  bool operator==(const BrowserDownloadTarget&) const = default;

  static constexpr qsizetype kMaxMessageLength = 32768;
  static constexpr qsizetype kMaxTextLength = 512;
  static constexpr qsizetype kMaxUrlLength = 8192;

  // The agent's "open-download-options" message: (request id, target), or one of the codes
  // "request_size_invalid", "request_invalid", "request_id_invalid", "request_page_mismatch" and
  // "selected_media_unavailable".
  static core::Result<std::pair<QString, BrowserDownloadTarget>> fromMessage(const nlohmann::ordered_json& message,
                                                                             const std::optional<QString>& bridgeToken,
                                                                             const QString& currentPageUrl);

  // The toolbar button and the page menu: the detected content page itself.
  static BrowserDownloadTarget forContentPage(const QString& url);
  // A media panel row, by its kind's name ("videoPageLink", "directMediaFile", "hlsManifest",
  // "streamingSignal"); other kinds, and a row with neither a usable page nor a media URL, give none.
  static std::optional<BrowserDownloadTarget> forPanelRow(QStringView kind, const std::optional<QString>& pageUrl,
                                                          const std::optional<QString>& mediaUrl,
                                                          const std::optional<QString>& title,
                                                          const std::optional<QString>& thumbnail);

  static bool isContentPage(const QString& url);
  // The address of one article: a path ending in ".html"/".htm", or whose last piece has 20 or
  // more characters.
  static bool isSpecificArticlePage(const QString& url);
  // Trimmed, cut to 512 characters; none for anything else or an empty text.
  static std::optional<QString> text(const nlohmann::ordered_json& value);
  // An http(s) URL with a host and no user information, without its fragment; none otherwise.
  static std::optional<QString> httpUrl(const nlohmann::ordered_json& value);
  static std::optional<QString> httpUrl(const QString& value);
};

}  // namespace app::browser

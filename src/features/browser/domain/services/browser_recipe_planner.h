#pragma once

// What the yt-dlp engine is given for a browser hand-off: the quality key the start routes on, the
// format selector, a more forgiving selector for YouTube retries, the watch page a resolved
// YouTube stream is retried from, and for media the page already resolved an info document that
// yt-dlp loads instead of extracting anything. Everything depends on the envelope alone, so the
// first start and every restart from the journal give the same texts.

#include "core/errors/result.h"

#include <QtCore/QString>

#include <optional>

namespace app::browser {

struct BrowserDownloadEnvelope;

struct BrowserRecipePlanner final {
  BrowserRecipePlanner() = delete;

  // The ids of the formats in a resolved info document.
  static constexpr char kVideoFormatId[] = "tarnu-video";
  static constexpr char kAudioFormatId[] = "tarnu-audio";

  // "ytdlp:raw:<selector>", "ytdlp:rawaudio:<selector>:<container>" or "ytdlp:audio:<container>".
  static QString qualityKey(const BrowserDownloadEnvelope& envelope);
  // The selector inside the quality key; fails with "browser_recipe_not_adaptive" for a key it
  // cannot read.
  static core::Result<QString> formatSelector(const BrowserDownloadEnvelope& envelope);
  static QString retryFormatSelector(const BrowserDownloadEnvelope& envelope);
  // The canonical watch page of a resolved YouTube stream, from its page or its Referer.
  static std::optional<QString> retrySourceUrl(const BrowserDownloadEnvelope& envelope);
  // Compact JSON for "--load-info-json"; only resolved recipes have one.
  static std::optional<QString> resolvedInfoJson(const BrowserDownloadEnvelope& envelope);
  // The height of a YouTube format id, when the id is one of the known video formats.
  static std::optional<int> youtubeHeightForItag(const std::optional<QString>& formatId);
};

}  // namespace app::browser

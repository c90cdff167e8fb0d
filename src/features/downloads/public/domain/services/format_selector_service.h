#pragma once

// The yt-dlp format selectors and sort lists of a start, and the small readers they rest on: the
// height a quality label names, the height filters with their portrait twins and language-tag
// matching. Everything here is pure.
//
// Selectors are written for the oldest yt-dlp we run (Debian's 2023.03.04): "bestvideo" and
// "bestaudio" pick separate streams, "best" a single file, filters are "[field op value]" with
// "~=" for a regular expression, and alternatives are tried left to right, split by "/".

#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>

#include <optional>

namespace app::downloads {

struct Quality;

struct ResolutionFilterUtils final {
  ResolutionFilterUtils() = delete;

  // The selector bounded to a height. Portrait sources carry the wanted size in the width, so each
  // height filter has a width twin: "S[height<=H]/S[width<=H]" ("=" when exact). Without the width
  // axis: "S[width<=H][height>=H]/S[height<=?H]".
  static QString joinSingleFileVariants(std::optional<int> height, const QString& selector, bool exactOnly = false,
                                        bool widthAxis = true);
  // Each height variant of the video selector followed by "+" and the audio selector.
  static QString joinVideoAudioVariants(const QString& audioSelector, std::optional<int> height,
                                        const QString& videoSelector, bool exactOnly = false);
};

struct QualityResolutionParser final {
  QualityResolutionParser() = delete;

  // "1080p60" -> 1080, "1920x1080" -> 1080, "4K" -> 2160; nothing for a blank or other text.
  static std::optional<int> parseHeight(const QString& text);
  // The height a video quality stands for: its label, else a height kind in its key
  // ("ytdlp:720p"); nothing for other media types.
  static std::optional<int> heightForQuality(const Quality& quality);
};

struct LanguageTagMatcher final {
  LanguageTagMatcher() = delete;

  // Equal tags (trimmed, any case), or equal primary subtags when one side has no region part
  // ("en" matches "en-US", "en-GB" does not match "en-US"). An absent or blank wanted tag matches
  // nothing.
  static bool matches(const QString& code, const std::optional<QString>& wanted);
};

struct FormatSelectorService final {
  FormatSelectorService() = delete;

  // The best streams under the bound: preferred codecs first, then any codecs, then a single file
  // and at last anything. The language filter sits on the audio only.
  static QString buildBestFormatSelector(settings::AudioCodecPreference audioCodec,
                                         settings::ContainerFormatPreference container,
                                         std::optional<int> heightBound, settings::VideoCodecPreference videoCodec,
                                         const std::optional<QString>& audioLanguage = std::nullopt);
  // Streams of exactly that height (by the format note first for sources that label their
  // formats, as YouTube does), then the best below it, then anything.
  static QString buildResolutionFormatSelector(settings::AudioCodecPreference audioCodec,
                                               settings::ContainerFormatPreference container, int height,
                                               bool preferFormatNote, settings::VideoCodecPreference videoCodec,
                                               const std::optional<QString>& audioLanguage = std::nullopt);
  // "res" or "res:H", then the frame rate, codec and container preferences ("-S" of yt-dlp).
  static QString buildSortOptions(settings::AudioCodecPreference audioCodec,
                                  settings::ContainerFormatPreference container, settings::FpsPreference fps,
                                  std::optional<int> height, settings::VideoCodecPreference videoCodec,
                                  bool preferKeptVp9 = false);
  // The preference when the container can hold that codec, else auto.
  static settings::VideoCodecPreference normalizeVideoCodecForContainer(settings::VideoCodecPreference codec,
                                                                        settings::ContainerFormatPreference container);
  static settings::AudioCodecPreference normalizeAudioCodecForContainer(settings::AudioCodecPreference codec,
                                                                        settings::ContainerFormatPreference container);
  // mp4 -> "mp4/mkv/webm", webm -> "webm/mkv/mp4", every other container -> "mkv/mp4/webm".
  static QString resolveMergeFormatPriority(settings::ContainerFormatPreference container);
};

}  // namespace app::downloads

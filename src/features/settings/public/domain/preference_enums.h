#pragma once

// The small enumerations of the download preferences and the site-independent quality target.
// Every enumeration is stored by the exact name of its value; a value named "auto" is spelled
// `auto_` in code because `auto` is a keyword.

#include "core/errors/result.h"

#include <QtCore/QString>

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>

namespace app::settings {

enum class ThemeMode { system, light, dark };
// The older single quality choice; only the default download selection is derived from it.
enum class QualityPreference { auto_, best, p1080, p720, p480, audioOnly };
enum class VideoCodecPreference { auto_, h264, h265, vp9, av1 };
enum class AudioCodecPreference { auto_, aac, opus, mp3 };
enum class ContainerFormatPreference { mp4, mkv, webm, avi, mov, m4v, flv };
enum class FpsPreference { auto_, prefer60, prefer30 };
// The settings always hold ytdlpOnly; there is no parse.
enum class DownloadEngine { auto_, ytdlpOnly };
enum class DownloadFileType { video, audio, image, subtitle };
enum class DownloadQualityIntent { recommended, bestAvailable, specific, technicalStream };
enum class ImageSelectionMode { all };
// The kind of a chosen quality; shared with the download records.
enum class MediaType { video, audio, image, subtitle };
// What happens after a download finishes; shared with the download records.
enum class PostDownloadAction { none, openFile, openFolder, moveToFolder, deleteAfterMove };

// Names and fallbacks, one specialisation per enumeration.
template <typename E>
struct EnumInfo;

#define APP_SETTINGS_ENUM_INFO(Type, ...)                                   \
  template <>                                                               \
  struct EnumInfo<Type> {                                                   \
    static constexpr const char* typeName = #Type;                          \
    static constexpr std::array names{__VA_ARGS__};                         \
  };
#define APP_SETTINGS_ENUM_INFO_FALLBACK(Type, Fallback, ...)                \
  template <>                                                               \
  struct EnumInfo<Type> {                                                   \
    static constexpr const char* typeName = #Type;                          \
    static constexpr std::array names{__VA_ARGS__};                         \
    static constexpr Type fallback = Type::Fallback;                        \
  };

APP_SETTINGS_ENUM_INFO(ThemeMode, "system", "light", "dark")
APP_SETTINGS_ENUM_INFO(DownloadEngine, "auto", "ytdlpOnly")
APP_SETTINGS_ENUM_INFO_FALLBACK(QualityPreference, auto_, "auto", "best", "p1080", "p720", "p480", "audioOnly")
APP_SETTINGS_ENUM_INFO_FALLBACK(VideoCodecPreference, auto_, "auto", "h264", "h265", "vp9", "av1")
APP_SETTINGS_ENUM_INFO_FALLBACK(AudioCodecPreference, auto_, "auto", "aac", "opus", "mp3")
APP_SETTINGS_ENUM_INFO_FALLBACK(ContainerFormatPreference, mp4, "mp4", "mkv", "webm", "avi", "mov", "m4v", "flv")
APP_SETTINGS_ENUM_INFO_FALLBACK(FpsPreference, auto_, "auto", "prefer60", "prefer30")
APP_SETTINGS_ENUM_INFO_FALLBACK(DownloadFileType, video, "video", "audio", "image", "subtitle")
APP_SETTINGS_ENUM_INFO_FALLBACK(DownloadQualityIntent, recommended, "recommended", "bestAvailable", "specific",
                                "technicalStream")
APP_SETTINGS_ENUM_INFO_FALLBACK(ImageSelectionMode, all, "all")
APP_SETTINGS_ENUM_INFO_FALLBACK(MediaType, video, "video", "audio", "image", "subtitle")
APP_SETTINGS_ENUM_INFO_FALLBACK(PostDownloadAction, none, "none", "openFile", "openFolder", "moveToFolder",
                                "deleteAfterMove")

#undef APP_SETTINGS_ENUM_INFO
#undef APP_SETTINGS_ENUM_INFO_FALLBACK

template <typename E>
concept SettingsEnum = std::is_enum_v<E> && requires { EnumInfo<E>::names; };

template <typename E>
concept ParsableSettingsEnum = SettingsEnum<E> && requires { EnumInfo<E>::fallback; };

// Every value in declaration order.
template <SettingsEnum E>
constexpr std::array<E, EnumInfo<E>::names.size()> enumValues() {
  std::array<E, EnumInfo<E>::names.size()> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<E>(i);
  return values;
}

// The stored name ("h264").
template <SettingsEnum E>
QString name(E value) {
  return QString::fromLatin1(EnumInfo<E>::names[static_cast<std::size_t>(value)]);
}

// "VideoCodecPreference.h264".
template <SettingsEnum E>
QString toString(E value) {
  return QString::fromLatin1(EnumInfo<E>::typeName) + QLatin1Char('.') + name(value);
}

// The first value whose name equals the text exactly (case sensitive), or nothing.
template <SettingsEnum E>
std::optional<E> enumFromName(const QString& text) {
  for (const E value : enumValues<E>()) {
    if (text == QLatin1String(EnumInfo<E>::names[static_cast<std::size_t>(value)])) return value;
  }
  return std::nullopt;
}

// The value named by the text, else the enumeration's fallback.
template <ParsableSettingsEnum E>
E fromDbString(const QString& text) {
  return enumFromName<E>(text).value_or(EnumInfo<E>::fallback);
}

// Localized display texts.
QString displayName(VideoCodecPreference value);
QString displayName(AudioCodecPreference value);
QString displayName(ContainerFormatPreference value);
QString displayName(FpsPreference value);
QString displayName(DownloadEngine value);

// The container named by a file name or an extension ("clip.MKV", "webm"); only the part after
// the last point counts.
std::optional<ContainerFormatPreference> containerFormatFromExtension(const QString& text);

// A quality target that does not depend on one site's format list. A target sets only the fields
// of its file type.
struct PortableQualityTarget {
  DownloadFileType fileType = DownloadFileType::video;
  std::optional<qint64> targetHeight;       // video, pixels
  std::optional<qint64> targetFpsCap;       // video
  std::optional<QString> outputFormat;      // audio
  std::optional<qint64> targetBitrateKbps;  // audio
  std::optional<QString> languageCode;      // subtitle
  std::optional<bool> isAutoGenerated;      // subtitle
  std::optional<QString> subtitleFormat;    // subtitle
  std::optional<ImageSelectionMode> imageSelectionMode;  // image

  bool operator==(const PortableQualityTarget&) const = default;
  std::size_t hash() const;

  // A video target of the given height and nothing else.
  static PortableQualityTarget videoOfHeight(qint64 height);

  // "fileType" first, then every set field in field order.
  nlohmann::ordered_json toJson() const;
  // Reads only the members of the object's file type, with their defaults; a member of the wrong
  // JSON type (a text height, a fractional number) fails the whole read.
  static core::Result<PortableQualityTarget> fromJson(const nlohmann::ordered_json& object);
};

}  // namespace app::settings

#pragma once

// A format preset: a named, complete description of how one download is fetched and produced.
// The list of presets is stored as one JSON array under "format_presets"; each element is the
// JSON object of toJson (schema version 4), and older shapes still read.

#include "core/errors/result.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace app::settings {

enum class AudioQualityIntent { boundedAutomatic, explicitBitrate, bestAvailable };
enum class FormatPresetFallback { nearest, higher, block };
enum class LanguagePreferencePolicy { sourceDefault, preferredIfAvailable };
enum class AudioTrackFallback { original, any, block };
enum class SubtitleTrackFallback { skip, automatic, block };
enum class ConversionFallback { compatible, block };
enum class PlaybackPlatformTarget { windows, macos, ios, android };

// The playback target a fresh video preset starts with on this desktop: none, so its format reads
// "Auto"; each of the four targets stays a choice, and a stored preset keeps the one it holds.
inline constexpr std::optional<PlaybackPlatformTarget> kDesktopPlaybackTarget = std::nullopt;

// Stored names; the audio intent has no fixed fallback (it depends on the bitrate) and the
// playback target is optional, so neither has one here.
template <>
struct EnumInfo<AudioQualityIntent> {
  static constexpr const char* typeName = "AudioQualityIntent";
  static constexpr std::array names{"boundedAutomatic", "explicitBitrate", "bestAvailable"};
};
template <>
struct EnumInfo<FormatPresetFallback> {
  static constexpr const char* typeName = "FormatPresetFallback";
  static constexpr std::array names{"nearest", "higher", "block"};
  static constexpr FormatPresetFallback fallback = FormatPresetFallback::nearest;
};
template <>
struct EnumInfo<LanguagePreferencePolicy> {
  static constexpr const char* typeName = "LanguagePreferencePolicy";
  static constexpr std::array names{"sourceDefault", "preferredIfAvailable"};
  static constexpr LanguagePreferencePolicy fallback = LanguagePreferencePolicy::sourceDefault;
};
template <>
struct EnumInfo<AudioTrackFallback> {
  static constexpr const char* typeName = "AudioTrackFallback";
  static constexpr std::array names{"original", "any", "block"};
  static constexpr AudioTrackFallback fallback = AudioTrackFallback::original;
};
template <>
struct EnumInfo<SubtitleTrackFallback> {
  static constexpr const char* typeName = "SubtitleTrackFallback";
  static constexpr std::array names{"skip", "automatic", "block"};
  static constexpr SubtitleTrackFallback fallback = SubtitleTrackFallback::skip;
};
template <>
struct EnumInfo<ConversionFallback> {
  static constexpr const char* typeName = "ConversionFallback";
  static constexpr std::array names{"compatible", "block"};
  static constexpr ConversionFallback fallback = ConversionFallback::compatible;
};
template <>
struct EnumInfo<PlaybackPlatformTarget> {
  static constexpr const char* typeName = "PlaybackPlatformTarget";
  static constexpr std::array names{"windows", "macos", "ios", "android"};
};

// The bitrate that the bounded automatic intent always carries.
inline constexpr qint64 kBoundedAutomaticBitrateKbps = 128;

// The containers that make a preset audio-only: "mp3", "m4a", "opus", "wav", "flac".
const QStringList& audioContainerFormats();

// The exact-name readers of a JSON value: anything that is not one of the names (also a value
// that is not text) reads as the enumeration's default.
template <ParsableSettingsEnum E>
E enumFromJson(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return EnumInfo<E>::fallback;
  return fromDbString<E>(QString::fromStdString(value.get<std::string>()));
}
// The named intent, else: bounded automatic without a positive bitrate, explicit with one.
AudioQualityIntent audioQualityIntentFromJson(const nlohmann::ordered_json& value, std::optional<qint64> bitrate);
// Absent for anything that names no target.
std::optional<PlaybackPlatformTarget> playbackTargetFromJson(const nlohmann::ordered_json& value);
// "platform:ios" gives ios; any other text (also the prefix alone) gives none.
std::optional<PlaybackPlatformTarget> playbackTargetFromFormatChoice(const QString& text);

// An audio quality option of the download option dialogs: bounded automatic carries 128 kbps,
// best available no bitrate, an explicit bitrate its value.
struct AudioQualityChoice {
  AudioQualityIntent intent = AudioQualityIntent::boundedAutomatic;
  std::optional<qint64> bitrateKbps = kBoundedAutomaticBitrateKbps;

  bool operator==(const AudioQualityChoice&) const = default;
};

// A copyWith argument that can also clear its field: not given (the field stays), given as
// absent (std::nullopt: the field is cleared) or given a value.
template <typename T>
class Clearable {
 public:
  Clearable() = default;
  Clearable(std::nullopt_t) : given_(true) {}  // NOLINT: implicit on purpose
  Clearable(T value) : given_(true), value_(std::move(value)) {}  // NOLINT
  Clearable(std::optional<T> value) : given_(true), value_(std::move(value)) {}  // NOLINT

  bool given() const { return given_; }
  const std::optional<T>& value() const { return value_; }

 private:
  bool given_ = false;
  std::optional<T> value_;
};

struct FormatPresetChanges;

// The record keeps this rule about its audio pair (fromJson and copyWith apply it): bounded
// automatic carries 128 kbps, best available no bitrate, an explicit bitrate its own value.
struct FormatPresetExtended {
  static constexpr qint64 kCurrentSchemaVersion = 4;

  QString id;
  QString name = QStringLiteral("Untitled");
  bool isBuiltIn = false;
  // Target height in pixels; 0 means the highest available.
  qint64 maxResolution = 0;
  QString videoCodec = QStringLiteral("auto");
  QString audioCodec = QStringLiteral("auto");
  QString containerFormat = QStringLiteral("mp4");
  QString fpsPreference = QStringLiteral("auto");
  bool audioOnly = false;
  std::optional<qint64> audioBitrate = kBoundedAutomaticBitrateKbps;
  AudioQualityIntent audioQualityIntent = AudioQualityIntent::boundedAutomatic;
  FormatPresetFallback fallbackBehavior = FormatPresetFallback::nearest;
  bool autoUseMkvForHighResolution = false;
  LanguagePreferencePolicy audioLanguagePolicy = LanguagePreferencePolicy::sourceDefault;
  QString preferredAudioLanguage = QStringLiteral("vi");
  AudioTrackFallback audioTrackFallback = AudioTrackFallback::original;
  // Absent: the usual download destination applies.
  std::optional<QString> saveLocation;
  bool saveToVault = false;
  std::optional<bool> subtitlesEnabled;
  LanguagePreferencePolicy subtitleLanguagePolicy = LanguagePreferencePolicy::sourceDefault;
  QString preferredSubtitleLanguage = QStringLiteral("vi");
  bool preferredSubtitleIsAutoGenerated = false;
  std::optional<QString> subtitlesFormat;
  std::optional<bool> includeAutoSubtitles;
  SubtitleTrackFallback subtitleTrackFallback = SubtitleTrackFallback::skip;
  ConversionFallback conversionFallback = ConversionFallback::compatible;
  std::optional<PlaybackPlatformTarget> playbackTarget;
  std::optional<bool> embedThumbnail;
  std::optional<bool> embedMetadata;
  std::optional<bool> embedChapters;
  // Stored name of the one site the preset is limited to; absent or empty means every site.
  std::optional<QString> platformScope;
  qint64 schemaVersion = kCurrentSchemaVersion;
  QDateTime createdAt = QDateTime::currentDateTime();

  bool operator==(const FormatPresetExtended&) const = default;

  // Fails when a member holds a JSON value of the wrong type (a number as "name", a text as
  // "audioOnly"); a missing or null member takes its default, an unknown enumeration name the
  // enumeration's default, an unreadable "createdAt" the current time.
  static core::Result<FormatPresetExtended> fromJson(const nlohmann::ordered_json& object);
  // The 33 members in field order; absent optionals as null, "createdAt" as ISO-8601 text.
  nlohmann::ordered_json toJson() const;

  // Every field may be replaced except createdAt. Without an intent, a given bitrate decides it
  // (absent: bounded automatic, a value: explicit); then the audio rule applies.
  FormatPresetExtended copyWith(const FormatPresetChanges& changes) const;

  AudioQualityChoice audioQualityChoice() const;
  FormatPresetExtended copyWithAudioQuality(const AudioQualityChoice& choice) const;

  // Applies the audio rule to intent and bitrate.
  void normalizeAudio();
};

struct FormatPresetChanges {
  std::optional<QString> id;
  std::optional<QString> name;
  std::optional<bool> isBuiltIn;
  std::optional<qint64> maxResolution;
  std::optional<QString> videoCodec;
  std::optional<QString> audioCodec;
  std::optional<QString> containerFormat;
  std::optional<QString> fpsPreference;
  std::optional<bool> audioOnly;
  Clearable<qint64> audioBitrate;
  std::optional<AudioQualityIntent> audioQualityIntent;
  std::optional<FormatPresetFallback> fallbackBehavior;
  std::optional<bool> autoUseMkvForHighResolution;
  std::optional<LanguagePreferencePolicy> audioLanguagePolicy;
  std::optional<QString> preferredAudioLanguage;
  std::optional<AudioTrackFallback> audioTrackFallback;
  Clearable<QString> saveLocation;
  std::optional<bool> saveToVault;
  Clearable<bool> subtitlesEnabled;
  std::optional<LanguagePreferencePolicy> subtitleLanguagePolicy;
  std::optional<QString> preferredSubtitleLanguage;
  std::optional<bool> preferredSubtitleIsAutoGenerated;
  Clearable<QString> subtitlesFormat;
  Clearable<bool> includeAutoSubtitles;
  std::optional<SubtitleTrackFallback> subtitleTrackFallback;
  std::optional<ConversionFallback> conversionFallback;
  Clearable<PlaybackPlatformTarget> playbackTarget;
  Clearable<bool> embedThumbnail;
  Clearable<bool> embedMetadata;
  Clearable<bool> embedChapters;
  Clearable<QString> platformScope;
  std::optional<qint64> schemaVersion;
};

// Reads "createdAt": an ISO-8601 date-time (a "Z" or offset is honoured) or a date alone
// (midnight, local time); a missing, non-text or unreadable value gives the current local time.
QDateTime presetTimeFromJson(const nlohmann::ordered_json& value);
// ISO-8601 with milliseconds; a UTC time ends in "Z".
QString presetTimeToJson(const QDateTime& time);

// The legacy seven-field record that older versions stored under "format_presets".
struct FormatPreset {
  QString name;
  qint64 maxResolution = 0;
  QString videoCodec;
  QString audioCodec;
  QString containerFormat;
  QString fpsPreference;
  QDateTime createdAt;

  bool operator==(const FormatPreset&) const = default;

  // Requires all seven members with their exact JSON types; "createdAt" must be ISO-8601.
  static core::Result<FormatPreset> fromJson(const nlohmann::ordered_json& object);
  nlohmann::ordered_json toJson() const;
};

}  // namespace app::settings

/*
 * Converts presets to and from JSON, applies changes to them, and keeps audio intent and bitrate
 * in agreement. The extended preset is read leniently, with fallbacks for many members, and both
 * reading and copyWith end in normalizeAudio, which settles the bitrate from the intent. The
 * legacy FormatPreset is read strictly and needs every member. Both share the time parser and
 * writer here, which keep local times without a suffix and mark the others as UTC.
 */
#include "features/settings/public/presets/format_preset_extended.h"

#include "core/errors/app_exception.h"
#include "features/settings/presets/preset_json.h"

#include <QtCore/QRegularExpression>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;
using presetjson::FieldReader;

std::string str(const QString& text) { return text.toStdString(); }

// An empty optional becomes JSON null, so toJson writes the key either way. QString needs a branch
// of its own because it has to become a std::string first.
template <typename T>
Json optionalJson(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, QString>) {
    return str(*value);
  } else {
    return *value;
  }
}

// Lets the converters take a reference whether or not the member exists. The null is static, so
// that reference outlives the call; a found member is valid only as long as the object being read.
const Json& memberOrNull(const FieldReader& reader, const char* key) {
  static const Json null;
  const Json* value = reader.member(key);
  return value != nullptr ? *value : null;
}

// Year, month, day, then optionally hours, minutes, seconds, a fraction and a zone.
const QRegularExpression& isoPattern() {
  // Groups 1 to 3 are the date, 4 and 5 hours and minutes, 6 the seconds, 7 the fraction, 8 the
  // zone. Hours need minutes, a fraction needs seconds, and a zone needs a time.
  static const QRegularExpression pattern(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})"
      "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
  return pattern;
}

// Answers nothing for a text that does not match or that names an impossible date or time, such as
// 30 February or 25:00. The pattern only checks digits; QDate and QTime check the ranges.
std::optional<QDateTime> parseIso(const QString& text) {
  const QRegularExpressionMatch match = isoPattern().match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  if (!date.isValid()) return std::nullopt;
  // A date alone means midnight in local time.
  if (match.captured(4).isEmpty()) return QDateTime(date, QTime(0, 0));
  int milliseconds = 0;
  if (const QString fraction = match.captured(7); !fraction.isEmpty()) {
    // Pads, then cuts to milliseconds without rounding: "5" becomes "500" and gives 500, "05"
    // becomes "0500" and gives 50, "123456" gives 123.
    milliseconds = (fraction + QStringLiteral("00")).left(3).toInt();
  }
  const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                   match.captured(6).isEmpty() ? 0 : match.captured(6).toInt(), milliseconds);
  if (!time.isValid()) return std::nullopt;
  const QString zone = match.captured(8);
  // Without a zone the clock reading is local time, which is how presetTimeToJson writes local
  // times.
  if (zone.isEmpty()) return QDateTime(date, time);
  // The reading is first taken as if it were UTC and corrected by the offset below.
  QDateTime utc(date, time, Qt::UTC);
  if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) == 0) return utc;
  // Without the colon, "+07:00" and "+0700" are the same text, with the minutes at position 3;
  // "+07" has three characters and so gets 0 minutes.
  const QString digits = QString(zone).remove(QLatin1Char(':'));
  const int hours = digits.mid(1, 2).toInt();
  const int minutes = digits.size() > 3 ? digits.mid(3, 2).toInt() : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  // The sign applies to hours and minutes together: "-05:30" gives -19800 seconds, not -5 hours
  // plus 30 minutes.
  const int offset = (hours * 3600 + minutes * 60) * (digits.startsWith(QLatin1Char('-')) ? -1 : 1);
  // UTC is the reading minus the offset: 10:30+07:00 has an offset of 25200 seconds and gives
  // 03:30 UTC.
  return utc.addSecs(-offset);
}

}  // namespace

const QStringList& audioContainerFormats() {
  static const QStringList formats{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                   QStringLiteral("wav"), QStringLiteral("flac")};
  return formats;
}

// Chooses an intent that fits the bitrate. A stored bestAvailable wins over a bitrate, and
// boundedAutomatic applies when named or when there is no bitrate. Everything else with a bitrate
// is explicit, so a record with 192 and no readable intent becomes explicitBitrate.
AudioQualityIntent audioQualityIntentFromJson(const Json& value, std::optional<qint64> bitrate) {
  std::optional<AudioQualityIntent> named;
  if (value.is_string()) named = enumFromName<AudioQualityIntent>(QString::fromStdString(value.get<std::string>()));
  if (named == AudioQualityIntent::bestAvailable) return AudioQualityIntent::bestAvailable;
  if (named == AudioQualityIntent::boundedAutomatic || !bitrate) return AudioQualityIntent::boundedAutomatic;
  return AudioQualityIntent::explicitBitrate;
}

std::optional<PlaybackPlatformTarget> playbackTargetFromJson(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return enumFromName<PlaybackPlatformTarget>(QString::fromStdString(value.get<std::string>()));
}

// The prefix match is case-sensitive, and only what follows "platform:" is looked up as a name.
// Any other choice answers nothing.
std::optional<PlaybackPlatformTarget> playbackTargetFromFormatChoice(const QString& text) {
  static const QLatin1String prefix("platform:");
  if (!text.startsWith(prefix)) return std::nullopt;
  return enumFromName<PlaybackPlatformTarget>(text.mid(prefix.size()));
}

// Never fails: a missing, non-text or unreadable time becomes the current time, so reading such a
// record twice can give two different times.
QDateTime presetTimeFromJson(const Json& value) {
  if (value.is_string()) {
    if (auto parsed = parseIso(QString::fromStdString(value.get<std::string>()))) return *parsed;
  }
  return QDateTime::currentDateTime();
}

// Counterpart of parseIso. A local time is written without a suffix and read back as local; any
// other is converted to UTC and marked with Z, so 10:30 at +07:00 is written as 03:30:00.000Z.
QString presetTimeToJson(const QDateTime& time) {
  static const QString format = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");
  if (time.timeSpec() == Qt::LocalTime) return time.toString(format);
  return time.toUTC().toString(format) + QLatin1Char('Z');
}

// Only a value that is not an object fails at once. The reader's error is looked at after all
// members have been read, so the preset must not be used before that check.
core::Result<FormatPresetExtended> FormatPresetExtended::fromJson(const Json& object) {
  using R = core::Result<FormatPresetExtended>;
  if (!object.is_object()) return R::failure(core::AppException::validation(QStringLiteral("A preset must be a JSON object")));
  FieldReader read(object);
  FormatPresetExtended preset;
  preset.id = read.text("id", QString());
  preset.name = read.text("name", QStringLiteral("Untitled"));
  preset.isBuiltIn = read.boolean("isBuiltIn", false);
  preset.maxResolution = read.integer("maxResolution", 0);
  preset.videoCodec = read.text("videoCodec", QStringLiteral("auto"));
  preset.audioCodec = read.text("audioCodec", QStringLiteral("auto"));
  preset.containerFormat = read.text("containerFormat", QStringLiteral("mp4"));
  preset.fpsPreference = read.text("fpsPreference", QStringLiteral("auto"));
  preset.audioOnly = read.boolean("audioOnly", false);
  std::optional<qint64> bitrate = read.optionalInteger("audioBitrate");
  // Must come before the intent is chosen: a stored 0 counts as no bitrate, so even a stored
  // explicitBitrate then turns into boundedAutomatic.
  if (bitrate && *bitrate < 1) bitrate.reset();
  preset.audioBitrate = bitrate;
  preset.audioQualityIntent = audioQualityIntentFromJson(memberOrNull(read, "audioQualityIntent"), bitrate);
  preset.fallbackBehavior = enumFromJson<FormatPresetFallback>(memberOrNull(read, "fallbackBehavior"));
  preset.autoUseMkvForHighResolution = read.boolean("autoUseMkvForHighResolution", false);
  preset.audioLanguagePolicy = enumFromJson<LanguagePreferencePolicy>(memberOrNull(read, "audioLanguagePolicy"));
  preset.preferredAudioLanguage = read.text("preferredAudioLanguage", QStringLiteral("vi"));
  preset.audioTrackFallback = enumFromJson<AudioTrackFallback>(memberOrNull(read, "audioTrackFallback"));
  preset.saveLocation = read.optionalText("saveLocation");
  preset.saveToVault = read.boolean("saveToVault", false);
  preset.subtitlesEnabled = read.optionalBool("subtitlesEnabled");
  preset.subtitleLanguagePolicy = enumFromJson<LanguagePreferencePolicy>(memberOrNull(read, "subtitleLanguagePolicy"));
  preset.preferredSubtitleLanguage = read.text("preferredSubtitleLanguage", QStringLiteral("vi"));
  preset.preferredSubtitleIsAutoGenerated = read.boolean("preferredSubtitleIsAutoGenerated", false);
  preset.subtitlesFormat = read.optionalText("subtitlesFormat");
  preset.includeAutoSubtitles = read.optionalBool("includeAutoSubtitles");
  preset.subtitleTrackFallback = enumFromJson<SubtitleTrackFallback>(memberOrNull(read, "subtitleTrackFallback"));
  preset.conversionFallback = enumFromJson<ConversionFallback>(memberOrNull(read, "conversionFallback"));
  preset.playbackTarget = playbackTargetFromJson(memberOrNull(read, "playbackTarget"));
  preset.embedThumbnail = read.optionalBool("embedThumbnail");
  preset.embedMetadata = read.optionalBool("embedMetadata");
  preset.embedChapters = read.optionalBool("embedChapters");
  preset.platformScope = read.optionalText("platformScope");
  preset.schemaVersion = read.integer("schemaVersion", kCurrentSchemaVersion);
  preset.createdAt = presetTimeFromJson(memberOrNull(read, "createdAt"));
  if (read.error()) return R::failure(read.error());
  // Settles the bitrate last, so a stored 192 under boundedAutomatic is replaced by the fixed
  // value.
  preset.normalizeAudio();
  return R::success(std::move(preset));
}

// Writes every key, with null for an unset optional, in a fixed order.
Json FormatPresetExtended::toJson() const {
  Json json = Json::object();
  json["id"] = str(id);
  json["name"] = str(name);
  json["isBuiltIn"] = isBuiltIn;
  json["maxResolution"] = maxResolution;
  json["videoCodec"] = str(videoCodec);
  json["audioCodec"] = str(audioCodec);
  json["containerFormat"] = str(containerFormat);
  json["fpsPreference"] = str(fpsPreference);
  json["audioOnly"] = audioOnly;
  json["audioBitrate"] = optionalJson(audioBitrate);
  // The namespace is needed: inside the class, plain name means the preset's own name member.
  json["audioQualityIntent"] = str(settings::name(audioQualityIntent));
  json["fallbackBehavior"] = str(settings::name(fallbackBehavior));
  json["autoUseMkvForHighResolution"] = autoUseMkvForHighResolution;
  json["audioLanguagePolicy"] = str(settings::name(audioLanguagePolicy));
  json["preferredAudioLanguage"] = str(preferredAudioLanguage);
  json["audioTrackFallback"] = str(settings::name(audioTrackFallback));
  json["saveLocation"] = optionalJson(saveLocation);
  json["saveToVault"] = saveToVault;
  json["subtitlesEnabled"] = optionalJson(subtitlesEnabled);
  json["subtitleLanguagePolicy"] = str(settings::name(subtitleLanguagePolicy));
  json["preferredSubtitleLanguage"] = str(preferredSubtitleLanguage);
  json["preferredSubtitleIsAutoGenerated"] = preferredSubtitleIsAutoGenerated;
  json["subtitlesFormat"] = optionalJson(subtitlesFormat);
  json["includeAutoSubtitles"] = optionalJson(includeAutoSubtitles);
  json["subtitleTrackFallback"] = str(settings::name(subtitleTrackFallback));
  json["conversionFallback"] = str(settings::name(conversionFallback));
  // Both branches are made Json so that the conditional has one type.
  json["playbackTarget"] = playbackTarget ? Json(str(settings::name(*playbackTarget))) : Json(nullptr);
  json["embedThumbnail"] = optionalJson(embedThumbnail);
  json["embedMetadata"] = optionalJson(embedMetadata);
  json["embedChapters"] = optionalJson(embedChapters);
  json["platformScope"] = optionalJson(platformScope);
  json["schemaVersion"] = schemaVersion;
  json["createdAt"] = str(presetTimeToJson(createdAt));
  return json;
}

// Makes the bitrate follow the intent: a fixed value for boundedAutomatic, none for bestAvailable.
// An explicit bitrate is left as it is, even when unset. Code that sets either field directly has
// to call this to restore the agreement.
void FormatPresetExtended::normalizeAudio() {
  switch (audioQualityIntent) {
    case AudioQualityIntent::boundedAutomatic:
      audioBitrate = kBoundedAutomaticBitrateKbps;
      break;
    case AudioQualityIntent::bestAvailable:
      audioBitrate.reset();
      break;
    case AudioQualityIntent::explicitBitrate:
      break;
  }
}

// Plain optionals in the changes can only set a value. Those with given() can also carry an empty
// one, which clears the member, so for them "not given" and "given as empty" differ.
FormatPresetExtended FormatPresetExtended::copyWith(const FormatPresetChanges& c) const {
  FormatPresetExtended copy = *this;
  if (c.id) copy.id = *c.id;
  if (c.name) copy.name = *c.name;
  if (c.isBuiltIn) copy.isBuiltIn = *c.isBuiltIn;
  if (c.maxResolution) copy.maxResolution = *c.maxResolution;
  if (c.videoCodec) copy.videoCodec = *c.videoCodec;
  if (c.audioCodec) copy.audioCodec = *c.audioCodec;
  if (c.containerFormat) copy.containerFormat = *c.containerFormat;
  if (c.fpsPreference) copy.fpsPreference = *c.fpsPreference;
  if (c.audioOnly) copy.audioOnly = *c.audioOnly;
  // An intent in the changes decides. Without one, a given bitrate implies it: 192 makes the
  // preset explicit, and an empty bitrate makes it boundedAutomatic, after which normalizeAudio
  // fills in the fixed value.
  if (c.audioQualityIntent) {
    copy.audioQualityIntent = *c.audioQualityIntent;
  } else if (c.audioBitrate.given()) {
    copy.audioQualityIntent =
        c.audioBitrate.value() ? AudioQualityIntent::explicitBitrate : AudioQualityIntent::boundedAutomatic;
  }
  if (c.audioBitrate.given()) copy.audioBitrate = c.audioBitrate.value();
  if (c.fallbackBehavior) copy.fallbackBehavior = *c.fallbackBehavior;
  if (c.autoUseMkvForHighResolution) copy.autoUseMkvForHighResolution = *c.autoUseMkvForHighResolution;
  if (c.audioLanguagePolicy) copy.audioLanguagePolicy = *c.audioLanguagePolicy;
  if (c.preferredAudioLanguage) copy.preferredAudioLanguage = *c.preferredAudioLanguage;
  if (c.audioTrackFallback) copy.audioTrackFallback = *c.audioTrackFallback;
  if (c.saveLocation.given()) copy.saveLocation = c.saveLocation.value();
  if (c.saveToVault) copy.saveToVault = *c.saveToVault;
  if (c.subtitlesEnabled.given()) copy.subtitlesEnabled = c.subtitlesEnabled.value();
  if (c.subtitleLanguagePolicy) copy.subtitleLanguagePolicy = *c.subtitleLanguagePolicy;
  if (c.preferredSubtitleLanguage) copy.preferredSubtitleLanguage = *c.preferredSubtitleLanguage;
  if (c.preferredSubtitleIsAutoGenerated) copy.preferredSubtitleIsAutoGenerated = *c.preferredSubtitleIsAutoGenerated;
  if (c.subtitlesFormat.given()) copy.subtitlesFormat = c.subtitlesFormat.value();
  if (c.includeAutoSubtitles.given()) copy.includeAutoSubtitles = c.includeAutoSubtitles.value();
  if (c.subtitleTrackFallback) copy.subtitleTrackFallback = *c.subtitleTrackFallback;
  if (c.conversionFallback) copy.conversionFallback = *c.conversionFallback;
  if (c.playbackTarget.given()) copy.playbackTarget = c.playbackTarget.value();
  if (c.embedThumbnail.given()) copy.embedThumbnail = c.embedThumbnail.value();
  if (c.embedMetadata.given()) copy.embedMetadata = c.embedMetadata.value();
  if (c.embedChapters.given()) copy.embedChapters = c.embedChapters.value();
  if (c.platformScope.given()) copy.platformScope = c.platformScope.value();
  if (c.schemaVersion) copy.schemaVersion = *c.schemaVersion;
  // Has to follow both audio changes. Switching an explicit 320 to boundedAutomatic drops the 320
  // here, and bestAvailable given together with a bitrate ends without one.
  copy.normalizeAudio();
  return copy;
}

// Takes the bitrate from the intent, not from the field, in the two automatic cases, so the answer
// holds even if the field was set without normalizeAudio.
AudioQualityChoice FormatPresetExtended::audioQualityChoice() const {
  switch (audioQualityIntent) {
    case AudioQualityIntent::bestAvailable:
      return {AudioQualityIntent::bestAvailable, std::nullopt};
    case AudioQualityIntent::boundedAutomatic:
      return {AudioQualityIntent::boundedAutomatic, kBoundedAutomaticBitrateKbps};
    case AudioQualityIntent::explicitBitrate:
      break;
  }
  return {AudioQualityIntent::explicitBitrate, audioBitrate};
}

FormatPresetExtended FormatPresetExtended::copyWithAudioQuality(const AudioQualityChoice& choice) const {
  // Passing the intent along keeps copyWith from deriving one from the bitrate. Designated
  // initializers must follow the declaration order of the members.
  return copyWith({.audioBitrate = choice.bitrateKbps, .audioQualityIntent = choice.intent});
}

// Checks the members one after another and returns at the first that is missing or has the wrong
// type; there are no fallbacks, unlike in the extended preset.
core::Result<FormatPreset> FormatPreset::fromJson(const Json& object) {
  using R = core::Result<FormatPreset>;
  const auto fail = [](const char* key) {
    return R::failure(core::AppException::validation(
        QStringLiteral("Legacy preset member \"%1\" is missing or has the wrong type").arg(QLatin1String(key))));
  };
  if (!object.is_object()) return R::failure(core::AppException::validation(QStringLiteral("A preset must be a JSON object")));
  // Null, a number and an absent key all come back as nothing, so they share one error message.
  const auto text = [&](const char* key) -> std::optional<QString> {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
  };
  FormatPreset preset;
  const auto name = text("name");
  if (!name) return fail("name");
  preset.name = *name;
  const auto resolution = object.find("maxResolution");
  // A resolution stored as 1080.0 or as the text "1080" is refused; only a JSON integer goes on to
  // the conversion, which can still answer nothing.
  if (resolution == object.end() || !resolution->is_number_integer()) return fail("maxResolution");
  const auto height = presetjson::truncatedInteger(*resolution);
  if (!height) return fail("maxResolution");
  preset.maxResolution = *height;
  const auto videoCodec = text("videoCodec");
  if (!videoCodec) return fail("videoCodec");
  preset.videoCodec = *videoCodec;
  const auto audioCodec = text("audioCodec");
  if (!audioCodec) return fail("audioCodec");
  preset.audioCodec = *audioCodec;
  const auto container = text("containerFormat");
  if (!container) return fail("containerFormat");
  preset.containerFormat = *container;
  const auto fps = text("fpsPreference");
  if (!fps) return fail("fpsPreference");
  preset.fpsPreference = *fps;
  const auto created = text("createdAt");
  if (!created) return fail("createdAt");
  // An unreadable time is a failure here, not replaced by the current time as in
  // presetTimeFromJson.
  const auto time = parseIso(*created);
  if (!time) {
    return R::failure(core::AppException::validation(QStringLiteral("Legacy preset \"createdAt\" is not an ISO-8601 time")));
  }
  preset.createdAt = *time;
  return R::success(std::move(preset));
}

// Writes exactly the members that fromJson demands, each with the type it checks for; a key
// dropped here would make the stored preset unreadable.
Json FormatPreset::toJson() const {
  Json json = Json::object();
  json["name"] = str(name);
  json["maxResolution"] = maxResolution;
  json["videoCodec"] = str(videoCodec);
  json["audioCodec"] = str(audioCodec);
  json["containerFormat"] = str(containerFormat);
  json["fpsPreference"] = str(fpsPreference);
  json["createdAt"] = str(presetTimeToJson(createdAt));
  return json;
}

}  // namespace app::settings

/*
 * Defines the built-in presets and appends the missing ones to the stored list. Seeding collects
 * the ids already stored, compares them with the canonical list, and writes the whole list back
 * only when something was added. Only ids are compared, so a stored built-in with other values
 * stays as it is.
 */
#include "features/settings/presets/builtin_presets_seeder.h"

#include "features/settings/presets/preset_list.h"

#include <QtCore/QSet>

namespace app::settings {

namespace {

using Json = nlohmann::ordered_json;

// The creation time is a fixed UTC value, so the same preset comes out the same on every call.
FormatPresetExtended builtin(const char* id, const char* name, qint64 maxResolution, const char* videoCodec,
                             const char* audioCodec, const char* container) {
  FormatPresetExtended preset;
  preset.id = QString::fromLatin1(id);
  preset.name = QString::fromLatin1(name);
  preset.isBuiltIn = true;
  preset.maxResolution = maxResolution;
  preset.videoCodec = QString::fromLatin1(videoCodec);
  preset.audioCodec = QString::fromLatin1(audioCodec);
  preset.containerFormat = QString::fromLatin1(container);
  preset.createdAt = QDateTime(QDate(2026, 5, 5), QTime(0, 0), Qt::UTC);
  return preset;
}

}  // namespace

BuiltinPresetsSeeder::BuiltinPresetsSeeder(std::shared_ptr<preferences::PreferenceStore> preferences)
    : preferences_(std::move(preferences)) {}

QList<FormatPresetExtended> BuiltinPresetsSeeder::canonicalBuiltins() {
  FormatPresetExtended audio = builtin("audio_mp3_320", "Audio MP3 320k", 0, "auto", "mp3", "mp3");
  audio.audioOnly = true;
  // The explicit intent is what keeps the 320: normalizeAudio would replace the bitrate under
  // boundedAutomatic and clear it under bestAvailable.
  audio.audioQualityIntent = AudioQualityIntent::explicitBitrate;
  audio.audioBitrate = 320;
  FormatPresetExtended archive = builtin("archive", "Archive", 0, "auto", "auto", "mkv");
  archive.subtitlesEnabled = true;
  archive.embedThumbnail = true;
  archive.embedMetadata = true;
  archive.embedChapters = true;
  return {
      builtin("auto", "Auto (highest)", 0, "auto", "auto", "auto"),
      builtin(kDefaultPresetId, "1080p MP4", 1080, "h264", "aac", "mp4"),
      builtin("720p_compact", "720p data-saver", 720, "h264", "aac", "mp4"),
      audio,
      builtin("4k_max", "4K maximum", 2160, "auto", "auto", "mp4"),
      archive,
  };
}

QCoro::Task<core::Result<int>> BuiltinPresetsSeeder::ensureSeeded() {
  using R = core::Result<int>;
  // The local copy keeps the store alive across the co_await, even if the seeder is destroyed
  // meanwhile.
  const std::shared_ptr<preferences::PreferenceStore> preferences = preferences_;
  StoredPresetRecords stored = readStoredPresetRecords(*preferences);
  QSet<QString> ids;
  for (const Json& record : stored.records) {
    const auto id = record.find("id");
    // A record without a text id blocks no built-in, yet it stays in the list that is written
    // back.
    if (id != record.end() && id->is_string()) ids.insert(QString::fromStdString(id->get<std::string>()));
  }
  std::vector<Json> records = std::move(stored.records);
  int added = 0;
  // With "auto" and "archive" stored, the other four are appended in canonical order and the
  // result is 4.
  for (const FormatPresetExtended& preset : canonicalBuiltins()) {
    if (ids.contains(preset.id)) continue;
    records.push_back(preset.toJson());
    ++added;
  }
  // A complete list returns here without a write, so repeated seeding is cheap.
  if (added == 0) co_return R::success(0);
  const core::Result<void> written = co_await writeStoredPresetRecords(preferences, std::move(records));
  if (written.isFailure()) co_return R::failure(written.exceptionOrNull());
  co_return R::success(added);
}

}  // namespace app::settings

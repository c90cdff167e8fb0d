// What earlier releases stored must read back and write out byte for byte: the preference file
// through the settings repository and the settings backup.

#include "features/settings/backup/settings_backup.h"
#include "features/settings/public/data/settings_keys.h"
#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace app::settings {
namespace {

using Json = nlohmann::ordered_json;
using testing::fileBytes;
using testing::finish;
using testing::openStore;

using Save = std::function<QCoro::Task<bool>(SettingsRepository&, const SettingsState&)>;

// One key of the preference file as a release wrote it, and the save that writes it again from the
// loaded state (none: only read, never written by the settings).
struct StoredKey {
  const char* key;
  Json value;
  Save save;
  // The value never reaches the state (a retired key, or one a newer key takes over).
  bool ignoredOnRead = false;
};

template <typename T>
Save saving(const SettingValue<T>& setting, std::type_identity_t<SettingsField<T>> field) {
  return [&setting, field](SettingsRepository& repository, const SettingsState& state) {
    return repository.save(setting, field.in(state));
  };
}

// The settings written with rules of their own.
template <typename T>
Save saving(QCoro::Task<bool> (SettingsRepository::*save)(T), std::type_identity_t<SettingsField<T>> field) {
  return [save, field](SettingsRepository& repository, const SettingsState& state) {
    return (repository.*save)(field.in(state));
  };
}

QByteArray preferenceFile(const Json& object) {
  const std::string text = object.dump(2, ' ', false, Json::error_handler_t::replace);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size())) + '\n';
}

std::string platformPreferencesText() {
  Json youtube = Json::object();
  youtube["platform"] = "youtube";
  youtube["qualityText"] = "1080p";
  youtube["mediaType"] = "video";
  youtube["savedAt"] = "2025-03-04T05:06:07.089";
  youtube["fileType"] = "video";
  youtube["qualityIntent"] = "specific";
  youtube["qualityTarget"] = PortableQualityTarget::videoOfHeight(1080).toJson();
  youtube["videoCodec"] = "vp9";
  youtube["audioCodec"] = "opus";
  youtube["containerFormat"] = "mkv";
  youtube["fpsPreference"] = "prefer60";
  youtube["maxResolution"] = 1440;
  youtube["subtitlesEnabled"] = true;
  youtube["subtitlesLanguages"] = Json::array({"de", "fr"});
  youtube["subtitlesFormat"] = "vtt";
  youtube["embedSubtitles"] = false;
  youtube["includeAutoSubs"] = true;
  youtube["writeThumbnail"] = true;
  youtube["sponsorBlockEnabled"] = true;
  youtube["sponsorBlockAction"] = "remove";
  youtube["sponsorBlockCategories"] = Json::array({"sponsor", "intro"});
  youtube["forceRemux"] = true;
  youtube["embedThumbnail"] = false;
  youtube["embedMetadata"] = false;
  youtube["embedChapters"] = false;
  Json vimeo = Json::object();
  vimeo["platform"] = "vimeo";
  vimeo["qualityText"] = "Audio";
  vimeo["mediaType"] = "audio";
  vimeo["savedAt"] = "2024-12-31T23:59:59.000";
  vimeo["embedChapters"] = true;
  Json map = Json::object();
  map["youtube"] = youtube;
  map["vimeo"] = vimeo;
  return map.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every settings key with a value other than its default, in the order the keys are declared.
std::vector<StoredKey> releaseSettings() {
  using S = SettingsState;
  using E = MediaExtrasOptions;
  using R = SettingsRepository;
  const std::string downloads = QDir(QDir::homePath()).filePath(QStringLiteral("Videos/tarnu")).toStdString();
  return {
      {"minimize_to_tray", false, saving(table::minimizeToTray, &S::minimizeToTray)},
      {"settings_download_path", downloads, saving(table::downloadPath, &S::downloadPath)},
      {"settings_max_concurrent_downloads", 5, saving(table::maxConcurrentDownloads, &S::maxConcurrentDownloads)},
      {"settings_theme_mode", "dark", saving(table::themeMode, &S::themeMode)},
      {"settings_auto_start_downloads", false, saving(table::autoStartDownloads, &S::autoStartDownloads)},
      {"settings_auto_clipboard_detection", false, saving(table::autoClipboardDetection, &S::autoClipboardDetection)},
      {"settings_use_platform_subfolders", false, saving(table::usePlatformSubfolders, &S::usePlatformSubfolders)},
      {"settings_notifications_enabled", false, saving(table::notificationsEnabled, &S::notificationsEnabled)},
      {"settings_preferred_quality", "p720", {}},
      {"settings_default_download_file_type", "audio",
       saving(table::defaultDownloadFileType, &S::defaultDownloadFileType)},
      {"settings_default_download_quality_intent", "specific",
       saving(table::defaultDownloadQualityIntent, &S::defaultDownloadQualityIntent)},
      {"settings_default_download_quality_target", PortableQualityTarget::videoOfHeight(1080).toJson().dump(),
       saving(&R::saveDefaultDownloadQualityTarget, &S::defaultDownloadQualityTarget)},
      // Written by the site choices (see the platform preferences row of the test below).
      {"settings_platform_preferences", platformPreferencesText(), {}, true},
      {"settings_download_engine", "ytdlpOnly", {}, true},
      {"settings_enable_api_fallback", true, {}},
      {"settings_auto_update_ytdlp", false, {}},
      {"settings_ytdlp_timeout", 45, {}},
      {"settings_show_download_method_badge", false, {}},
      {"settings_video_codec_preference", "vp9", saving(table::videoCodecPreference, &S::videoCodecPreference)},
      {"settings_audio_codec_preference", "opus", saving(table::audioCodecPreference, &S::audioCodecPreference)},
      {"settings_container_format_preference", "mkv",
       saving(table::containerFormatPreference, &S::containerFormatPreference)},
      {"settings_fps_preference", "prefer60", saving(table::fpsPreference, &S::fpsPreference)},
      {"settings_max_resolution", 1080, saving(table::maxResolution, &S::maxResolution)},
      {"settings_subtitles_enabled", true, saving(table::subtitlesEnabled, &E::subtitlesEnabled)},
      {"settings_subtitles_languages", Json::array({"de", "fr"}),
       saving(table::subtitlesLanguages, &E::subtitlesLanguages)},
      {"settings_subtitles_format", "vtt", saving(table::subtitlesFormat, &E::subtitlesFormat)},
      {"settings_embed_subtitles", false, saving(table::embedSubtitles, &E::embedSubtitles)},
      {"settings_include_auto_subs", true, saving(table::includeAutoSubs, &E::includeAutoSubs)},
      {"settings_write_thumbnail", true, saving(table::writeThumbnail, &E::writeThumbnail)},
      {"settings_embed_thumbnail", false, saving(table::embedThumbnail, &E::embedThumbnail)},
      {"settings_embed_metadata", false, saving(table::embedMetadata, &E::embedMetadata)},
      {"settings_embed_chapters", false, saving(table::embedChapters, &E::embedChapters)},
      {"settings_sponsorblock_enabled", true, saving(table::sponsorBlockEnabled, &E::sponsorBlockEnabled)},
      {"settings_sponsorblock_action", "remove", saving(table::sponsorBlockAction, &E::sponsorBlockAction)},
      {"settings_sponsorblock_categories", Json::array({"sponsor", "intro"}),
       saving(table::sponsorBlockCategories, &E::sponsorBlockCategories)},
      {"settings_force_remux", true, saving(table::forceRemux, &E::forceRemux)},
      {"settings_tiktok_remove_watermark", false, saving(table::tiktokRemoveWatermark, &S::tiktokRemoveWatermark)},
      {"settings_proxy_url", "http://127.0.0.1:3128", saving(&R::saveProxyUrl, &S::proxyUrl)},
      {"settings_geo_bypass", true, saving(table::geoBypass, &S::geoBypass)},
      {"settings_geo_bypass_country", "DE", saving(&R::saveGeoBypassCountry, &S::geoBypassCountry)},
      {"settings_archive_enabled", true, {}},
      {"settings_date_after", "20240101", {}},
      {"settings_date_before", "20250101", {}},
      {"settings_min_duration", 30, {}},
      {"settings_max_duration", 600, {}},
      {"settings_socket_timeout", 60, saving(table::socketTimeout, &S::socketTimeout)},
      {"settings_max_retries", 3, saving(table::maxRetries, &S::maxRetries)},
      {"settings_http_chunk_size_mb", 20, saving(table::httpChunkSizeMb, &S::httpChunkSizeMb)},
      {"settings_filename_template", "%(title)s [%(id)s].%(ext)s", {}},
      {"settings_custom_postprocessor_args", "-loglevel quiet", {}, true},
      {"settings_downloads_view_mode", "grid", saving(table::downloadsViewMode, &S::downloadsViewMode)},
      {"settings_proxy_list", "http://127.0.0.1:3128\nsocks5://127.0.0.1:1080",
       saving(&R::saveProxyList, &S::proxyList)},
      {"settings_auto_retry_enabled", false, {}},
      {"max_segments", 8, {}},
      {"settings_background_audio_enabled", false, saving(table::backgroundAudioEnabled, &S::backgroundAudioEnabled)},
      {"settings_system_pip_enabled", false, {}},
      {"system_pip_enabled", true, {}, true},
      {"settings_global_bandwidth_limit", 2048, saving(table::globalBandwidthLimit, &S::globalBandwidthLimit)},
      {"settings_wifi_only_mode", true, saving(table::wifiOnlyMode, &S::wifiOnlyMode)},
      {"settings_auto_throttle", false, {}},
      {"settings_adaptive_segments", false, saving(table::adaptiveSegments, &S::adaptiveSegments)},
      {"settings_network_aware_queue_reorder", true, {}},
      {"settings_quiet_hours_enabled", true, saving(table::quietHoursEnabled, &S::quietHoursEnabled)},
      {"settings_quiet_hours_start", 23, {}, true},
      {"settings_quiet_hours_end", 6, {}, true},
      {"settings_quiet_hours_start_minutes", 1380, saving(table::quietHoursStart, &S::quietHoursStart)},
      {"settings_quiet_hours_end_minutes", 360, saving(table::quietHoursEnd, &S::quietHoursEnd)},
      {"settings_quiet_hours_bandwidth_kbps", 512, saving(table::quietHoursBandwidthKbps, &S::quietHoursBandwidthKbps)},
      {"settings_post_download_action", "openFolder", saving(table::postDownloadAction, &S::postDownloadAction)},
      {"settings_post_download_target_folder", "/srv/media", {}},
  };
}

class StoredFormsTest : public app::testing::TempDirTest {
 protected:
  QString path(const char* name) const { return tempDir().filePath(QString::fromLatin1(name)); }

  std::shared_ptr<preferences::PreferenceStore> storeWith(const char* name, const QByteArray& bytes) {
    testing::writeFile(path(name), bytes);
    return openStore(path(name));
  }

  SettingsState load(const std::shared_ptr<preferences::PreferenceStore>& store) {
    SettingsRepositoryImpl repository(SettingsLocalDatasource::create(store, secrets_), core::Brand::tarnu);
    const auto loaded = finish(repository.loadSettings());
    EXPECT_TRUE(loaded.isSuccess() && loaded.dataOrThrow().has_value());
    return loaded.dataOrNull().value_or(SettingsState());
  }

  std::shared_ptr<core::InMemorySecureStorage> secrets_ = std::make_shared<core::InMemorySecureStorage>();
};

TEST_F(StoredFormsTest, EveryWrittenSettingReadsBackAndIsWrittenAgainByteForByte) {
  const std::vector<StoredKey> rows = releaseSettings();
  Json release = Json::object();
  Json written = Json::object();
  for (const StoredKey& row : rows) {
    release[row.key] = row.value;
    if (row.save) written[row.key] = row.value;
  }
  ASSERT_EQ(release.size(), std::size_t(keys::allSettingsKeys().size()));

  const SettingsState state = load(storeWith("release.json", preferenceFile(release)));
  const std::shared_ptr<preferences::PreferenceStore> fresh = storeWith("fresh.json", "{}");
  const auto datasource = SettingsLocalDatasource::create(fresh, secrets_);
  SettingsRepositoryImpl repository(datasource, core::Brand::tarnu);
  for (const StoredKey& row : rows) {
    if (row.save) EXPECT_TRUE(finish(row.save(repository, state))) << row.key;
  }
  EXPECT_EQ(fileBytes(path("fresh.json")), preferenceFile(written));
}

TEST_F(StoredFormsTest, EveryReadOnlySettingReachesTheState) {
  for (const StoredKey& row : releaseSettings()) {
    if (row.save || row.ignoredOnRead) continue;
    Json one = Json::object();
    one[row.key] = row.value;
    EXPECT_NE(load(storeWith("one.json", preferenceFile(one))), SettingsState::defaults()) << row.key;
  }
}

TEST_F(StoredFormsTest, SiteChoicesAreWrittenAgainByteForByte) {
  const std::string stored = platformPreferencesText();
  Json release = Json::object();
  release["settings_platform_preferences"] = stored;
  const auto source = SettingsLocalDatasource::create(storeWith("release.json", preferenceFile(release)), secrets_);
  const PlatformPreferenceMap map = source->qualityChoices()->getPlatformPreferences();
  ASSERT_EQ(map.size(), 2);

  const auto target = SettingsLocalDatasource::create(storeWith("fresh.json", "{}"), secrets_);
  for (const auto& [site, preference] : map) EXPECT_TRUE(finish(target->qualityChoices()->savePlatformPreference(site, preference)));
  EXPECT_EQ(fileBytes(path("fresh.json")), preferenceFile(release));
}

TEST_F(StoredFormsTest, ABackupOfEveryPortableSettingRestoresAndExportsByteForByte) {
  Json release = Json::object();
  for (const StoredKey& row : releaseSettings()) release[row.key] = row.value;
  const Json exported = SettingsBackup::exportSettings(*storeWith("release.json", preferenceFile(release)));
  Json portable = Json::object();
  for (const auto& item : release.items()) {
    if (SettingsBackup::isPortable(QString::fromStdString(item.key()))) portable[item.key()] = item.value();
  }
  EXPECT_EQ(exported.dump(), portable.dump());

  const QDateTime at(QDate(2025, 1, 2), QTime(3, 4, 5));
  const QByteArray file = SettingsBackup::encodeBackupFile(exported, QStringLiteral("Tarnu"), QStringLiteral("1.0"), at);
  const core::Result<Json> decoded = SettingsBackup::decodeBackupFile(file);
  ASSERT_TRUE(decoded.isSuccess());

  const std::shared_ptr<preferences::PreferenceStore> fresh = storeWith("restored.json", "{}");
  const SettingsRestoreResult result = finish(SettingsBackup::restore(fresh, decoded.dataOrThrow()));
  EXPECT_TRUE(result.skipped.isEmpty()) << result.skipped.first().key.toStdString();
  EXPECT_EQ(fileBytes(path("restored.json")), preferenceFile(portable));
  EXPECT_EQ(SettingsBackup::encodeBackupFile(SettingsBackup::exportSettings(*fresh), QStringLiteral("Tarnu"),
                                             QStringLiteral("1.0"), at),
            file);
}

}  // namespace
}  // namespace app::settings

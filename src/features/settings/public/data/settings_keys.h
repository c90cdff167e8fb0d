#pragma once

// The preference keys of the settings record. The names are stored on disk and in settings
// backups, so they must not change.

#include <QtCore/QStringList>

namespace app::settings::keys {

inline constexpr char minimizeToTray[] = "minimize_to_tray";
inline constexpr char downloadPath[] = "settings_download_path";
inline constexpr char maxConcurrentDownloads[] = "settings_max_concurrent_downloads";
inline constexpr char themeMode[] = "settings_theme_mode";
inline constexpr char autoStartDownloads[] = "settings_auto_start_downloads";
inline constexpr char autoClipboardDetection[] = "settings_auto_clipboard_detection";
inline constexpr char usePlatformSubfolders[] = "settings_use_platform_subfolders";
inline constexpr char notificationsEnabled[] = "settings_notifications_enabled";
inline constexpr char preferredQuality[] = "settings_preferred_quality";
inline constexpr char defaultDownloadFileType[] = "settings_default_download_file_type";
inline constexpr char defaultDownloadQualityIntent[] = "settings_default_download_quality_intent";
inline constexpr char defaultDownloadQualityTarget[] = "settings_default_download_quality_target";
inline constexpr char platformPreferences[] = "settings_platform_preferences";
inline constexpr char downloadEngine[] = "settings_download_engine";
inline constexpr char enableApiFallback[] = "settings_enable_api_fallback";
inline constexpr char autoUpdateYtdlp[] = "settings_auto_update_ytdlp";
inline constexpr char ytdlpTimeout[] = "settings_ytdlp_timeout";
inline constexpr char showDownloadMethodBadge[] = "settings_show_download_method_badge";
inline constexpr char videoCodecPreference[] = "settings_video_codec_preference";
inline constexpr char audioCodecPreference[] = "settings_audio_codec_preference";
inline constexpr char containerFormatPreference[] = "settings_container_format_preference";
inline constexpr char fpsPreference[] = "settings_fps_preference";
inline constexpr char maxResolution[] = "settings_max_resolution";
inline constexpr char subtitlesEnabled[] = "settings_subtitles_enabled";
inline constexpr char subtitlesLanguages[] = "settings_subtitles_languages";
inline constexpr char subtitlesFormat[] = "settings_subtitles_format";
inline constexpr char embedSubtitles[] = "settings_embed_subtitles";
inline constexpr char includeAutoSubs[] = "settings_include_auto_subs";
inline constexpr char writeThumbnail[] = "settings_write_thumbnail";
inline constexpr char embedThumbnail[] = "settings_embed_thumbnail";
inline constexpr char embedMetadata[] = "settings_embed_metadata";
inline constexpr char embedChapters[] = "settings_embed_chapters";
inline constexpr char sponsorBlockEnabled[] = "settings_sponsorblock_enabled";
inline constexpr char sponsorBlockAction[] = "settings_sponsorblock_action";
inline constexpr char sponsorBlockCategories[] = "settings_sponsorblock_categories";
inline constexpr char forceRemux[] = "settings_force_remux";
inline constexpr char tiktokRemoveWatermark[] = "settings_tiktok_remove_watermark";
inline constexpr char proxyUrl[] = "settings_proxy_url";
inline constexpr char geoBypass[] = "settings_geo_bypass";
inline constexpr char geoBypassCountry[] = "settings_geo_bypass_country";
inline constexpr char archiveEnabled[] = "settings_archive_enabled";
inline constexpr char dateAfter[] = "settings_date_after";
inline constexpr char dateBefore[] = "settings_date_before";
inline constexpr char minDuration[] = "settings_min_duration";
inline constexpr char maxDuration[] = "settings_max_duration";
inline constexpr char socketTimeout[] = "settings_socket_timeout";
inline constexpr char maxRetries[] = "settings_max_retries";
inline constexpr char httpChunkSizeMb[] = "settings_http_chunk_size_mb";
inline constexpr char filenameTemplate[] = "settings_filename_template";
inline constexpr char customPostprocessorArgs[] = "settings_custom_postprocessor_args";
inline constexpr char downloadsViewMode[] = "settings_downloads_view_mode";
inline constexpr char proxyList[] = "settings_proxy_list";
inline constexpr char autoRetryEnabled[] = "settings_auto_retry_enabled";
inline constexpr char maxSegments[] = "max_segments";
inline constexpr char backgroundAudioEnabled[] = "settings_background_audio_enabled";
inline constexpr char systemPipEnabled[] = "settings_system_pip_enabled";
inline constexpr char legacySystemPipEnabled[] = "system_pip_enabled";
inline constexpr char globalBandwidthLimit[] = "settings_global_bandwidth_limit";
inline constexpr char wifiOnlyMode[] = "settings_wifi_only_mode";
inline constexpr char autoThrottle[] = "settings_auto_throttle";
inline constexpr char adaptiveSegments[] = "settings_adaptive_segments";
inline constexpr char networkAwareQueueReorder[] = "settings_network_aware_queue_reorder";
inline constexpr char quietHoursEnabled[] = "settings_quiet_hours_enabled";
inline constexpr char legacyQuietHoursStart[] = "settings_quiet_hours_start";
inline constexpr char legacyQuietHoursEnd[] = "settings_quiet_hours_end";
inline constexpr char quietHoursStartMinutes[] = "settings_quiet_hours_start_minutes";
inline constexpr char quietHoursEndMinutes[] = "settings_quiet_hours_end_minutes";
inline constexpr char quietHoursBandwidthKbps[] = "settings_quiet_hours_bandwidth_kbps";
inline constexpr char postDownloadAction[] = "settings_post_download_action";
inline constexpr char postDownloadTargetFolder[] = "settings_post_download_target_folder";

// Written by the localisation layer; read for the default subtitle language.
inline constexpr char locale[] = "locale";

// The 70 settings keys in their fixed order: the keys that tell whether anything is stored and
// that a reset removes.
const QStringList& allSettingsKeys();

}  // namespace app::settings::keys

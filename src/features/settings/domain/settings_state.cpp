/*
 * Provides the default settings and derives a changed record from an existing one. copyWith starts
 * from a full copy and lays over it only the changes that are set, so the source record stays as
 * it was. A setting without a line there would silently keep its old value.
 */
#include "features/settings/public/domain/settings_state.h"

namespace app::settings {

namespace {

// Both arguments share T, so a field that is itself optional needs an optional of an optional as
// its change: an empty outer one keeps the field, a set outer one with an empty inner one clears
// it.
template <typename T>
void take(T& field, const std::optional<T>& change) {
  if (change) field = *change;
}

}  // namespace

// Built once on the first call and shared; the reference stays valid until the program ends.
const SettingsState& SettingsState::defaults() {
  static const SettingsState state;
  return state;
}

SettingsState SettingsState::copyWith(const SettingsChanges& c) const {
  SettingsState next = *this;
  take(next.downloadPath, c.downloadPath);
  take(next.maxConcurrentDownloads, c.maxConcurrentDownloads);
  take(next.themeMode, c.themeMode);
  take(next.autoStartDownloads, c.autoStartDownloads);
  take(next.autoClipboardDetection, c.autoClipboardDetection);
  take(next.usePlatformSubfolders, c.usePlatformSubfolders);
  take(next.notificationsEnabled, c.notificationsEnabled);
  take(next.minimizeToTray, c.minimizeToTray);
  take(next.defaultDownloadFileType, c.defaultDownloadFileType);
  take(next.defaultDownloadQualityIntent, c.defaultDownloadQualityIntent);
  take(next.defaultDownloadQualityTarget, c.defaultDownloadQualityTarget);
  take(next.videoCodecPreference, c.videoCodecPreference);
  take(next.audioCodecPreference, c.audioCodecPreference);
  take(next.containerFormatPreference, c.containerFormatPreference);
  take(next.fpsPreference, c.fpsPreference);
  take(next.maxResolution, c.maxResolution);
  // The extras come as a bundle of changes, so they are merged by their own over, with the current
  // extras as the base, rather than by take.
  next.extras = c.extras.over(next.extras);
  take(next.tiktokRemoveWatermark, c.tiktokRemoveWatermark);
  take(next.proxyUrl, c.proxyUrl);
  take(next.proxyList, c.proxyList);
  take(next.geoBypass, c.geoBypass);
  take(next.geoBypassCountry, c.geoBypassCountry);
  take(next.socketTimeout, c.socketTimeout);
  take(next.maxRetries, c.maxRetries);
  take(next.httpChunkSizeMb, c.httpChunkSizeMb);
  take(next.downloadsViewMode, c.downloadsViewMode);
  take(next.postDownloadAction, c.postDownloadAction);
  take(next.backgroundAudioEnabled, c.backgroundAudioEnabled);
  take(next.globalBandwidthLimit, c.globalBandwidthLimit);
  take(next.wifiOnlyMode, c.wifiOnlyMode);
  take(next.adaptiveSegments, c.adaptiveSegments);
  take(next.quietHoursEnabled, c.quietHoursEnabled);
  take(next.quietHoursStart, c.quietHoursStart);
  take(next.quietHoursEnd, c.quietHoursEnd);
  take(next.quietHoursBandwidthKbps, c.quietHoursBandwidthKbps);
  return next;
}

}  // namespace app::settings

/*
 * Settles the details of starting one chosen quality and packs them into a StartDownloadRequest.
 * The folder rules separate ordinary folders from the vault's marker, and both the vault test and
 * the folder choice build on the same normalisation, so they agree on what counts as an override.
 * Other steps vet the link, judge the network and make failures readable. The request is then
 * assembled from values already resolved for this start, the optional configuration and the
 * settings. Apart from the network query and the translated text, results depend on the arguments
 * alone.
 */
#include "features/intake/quality_start.h"

#include "core/l10n/localization_layer.h"
#include "core/network/connectivity_backend.h"
#include "features/vault/public/domain/vault_download_destination.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkInformation>

namespace app::intake {

// Blank text and the vault marker both count as no override. Trimming serves the tests only: a
// folder given as " /data " comes back with its spaces.
std::optional<QString> QualityStart::normalizeFolderOverride(const std::optional<QString>& folder) {
  if (!folder || folder->trimmed().isEmpty()) return std::nullopt;
  if (vault::VaultDownloadDestination::isMarker(folder->trimmed())) return std::nullopt;
  return folder;
}

bool QualityStart::targetsVault(const std::optional<QString>& configFolder, const std::optional<QString>& baseFolder) {
  const auto isMarker = [](const std::optional<QString>& folder) {
    return folder && vault::VaultDownloadDestination::isMarker(folder->trimmed());
  };
  if (isMarker(configFolder)) return true;
  // An ordinary folder in the configuration outranks a vault marker in the base: "/music" over the
  // marker gives false, while a blank configuration folder lets the marker decide and gives true.
  if (normalizeFolderOverride(configFolder)) return false;
  return isMarker(baseFolder);
}

// The first usable folder wins. A marker in either override is skipped, so a vault start still
// gets an ordinary path here. The last fallback is returned unchecked and may be empty.
QString QualityStart::candidateFolder(const std::optional<QString>& configFolder,
                                      const std::optional<QString>& baseFolder, const QString& settingsFolder,
                                      const QString& systemDownloads, const QString& documents) {
  if (const std::optional<QString> folder = normalizeFolderOverride(configFolder)) return *folder;
  if (const std::optional<QString> folder = normalizeFolderOverride(baseFolder)) return *folder;
  if (!settingsFolder.trimmed().isEmpty()) return settingsFolder;
  if (!systemDownloads.trimmed().isEmpty()) return systemDownloads;
  return documents;
}

// With "/dl", "app" and "_audio" this gives "/dl/.app_archive_audio.txt". The suffix brings its
// own separator.
QString QualityStart::archiveFile(const QString& savePath, const QString& brandWord, const QString& suffix) {
  return savePath + QStringLiteral("/.") + brandWord + QStringLiteral("_archive") + suffix + QStringLiteral(".txt");
}

QString QualityStart::failureMessage(const QString& readable) {
  const QString lower = readable.toLower();
  // The text was lowered first, so these needles must stay lower case. Anything unmatched is
  // returned in its original case.
  if (lower.contains(QLatin1String("sqlite")) || lower.contains(QLatin1String("database is locked")) ||
      lower.contains(QLatin1String("unable to open database file"))) {
    return l10n::translate(QStringLiteral("downloads.databaseUnavailable"));
  }
  return readable;
}

// Ethernet passes too; every other value, including unknown and noBackend, gives false.
bool QualityStart::allowsWifiOnly(NetworkMedium medium) {
  return medium == NetworkMedium::wifi || medium == NetworkMedium::ethernet;
}

NetworkMedium QualityStart::currentNetworkMedium() {
  QNetworkInformation* info = core::connectivityInformation();
  if (!info) return NetworkMedium::noBackend;
  // Tested before the medium, so a disconnected machine reports offline whatever transport is
  // named.
  if (info->reachability() == QNetworkInformation::Reachability::Disconnected) return NetworkMedium::offline;
  switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return NetworkMedium::wifi;
    case QNetworkInformation::TransportMedium::Ethernet: return NetworkMedium::ethernet;
    case QNetworkInformation::TransportMedium::Cellular: return NetworkMedium::cellular;
    case QNetworkInformation::TransportMedium::Bluetooth: return NetworkMedium::bluetooth;
    case QNetworkInformation::TransportMedium::Unknown: return NetworkMedium::unknown;
  }
  return NetworkMedium::other;
}

bool QualityStart::isStartableLink(const QString& url) {
  // The empty test must come first, because at(0) needs a character.
  if (url.isEmpty() || url.at(0).isSpace() || url.startsWith(QLatin1Char('-'))) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString scheme = parsed.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

downloads::StartDownloadRequest QualityStart::buildRequest(const RequestInputs& inputs,
                                                           const std::optional<downloads::DownloadConfig>& config,
                                                           const settings::SettingsState& settings) {
  const downloads::DownloadConfig* c = config ? &*config : nullptr;
  // The configuration's value where it has one, else the settings'.
  const auto pick = [c](auto member, const auto& fallback) {
    using Value = std::decay_t<decltype(fallback)>;
    // The member is a pointer to an optional field, and an engaged optional wins even if its
    // content is empty. Both returns build the fallback's type, which the deduced return type
    // requires.
    if (c && (c->*member)) return Value(*(c->*member));
    return Value(fallback);
  };

  downloads::StartDownloadRequest r;
  r.info = inputs.info;
  r.quality = inputs.quality;
  r.savePath = inputs.savePath;
  // Either reason is enough: a forced pause holds even when automatic starts are on.
  r.queueOnly = inputs.forceStartPaused || !settings.autoStartDownloads;
  r.proxyUrl = inputs.transfer.proxyUrl;
  r.geoBypass = settings.geoBypass;
  r.geoBypassCountry = settings.geoBypassCountry;

  r.vaultReservationId = inputs.vaultReservationId;
  r.describedByRun = inputs.describedByRun;
  r.keepDuplicate = inputs.keepDuplicate;
  r.requireProcessTreeContainment = true;
  r.speedLimitBytes = inputs.transfer.speedLimitBytes;
  r.cookiesFile = inputs.cookies.file;
  // The browser's own cookie import only stands in when there is no exported file.
  r.cookiesFromBrowser = inputs.cookies.file ? std::nullopt : inputs.cookies.fromBrowser;
  r.cookiesFromBrowserFallbackChain = inputs.cookies.fromBrowserFallbackChain;
  r.onContainerChangeWarning = inputs.onContainerChangeWarning;

  r.videoCodecPreference = pick(&downloads::DownloadConfig::videoCodecOverride, settings.videoCodecPreference);
  r.audioCodecPreference = pick(&downloads::DownloadConfig::audioCodecOverride, settings.audioCodecPreference);
  // No settings fallback here: without a quality target the format stays unset.
  r.audioOutputFormat = c && c->qualityTarget ? c->qualityTarget->outputFormat : std::nullopt;
  r.audioBitrateKbps = c ? c->audioBitrateKbpsFor(inputs.quality) : std::nullopt;
  r.containerFormatPreference =
      pick(&downloads::DownloadConfig::containerFormatOverride, settings.containerFormatPreference);
  // The preference above merges both sources, so this flag records that the container came from
  // the configuration: "mp4" from the settings alone leaves it false.
  r.preserveExplicitContainer = c && c->containerFormatOverride.has_value();
  r.enforceUniversalPlaybackProfile = c && c->enforceUniversalPlaybackProfile;
  r.playbackTarget = c ? c->playbackTarget : std::nullopt;
  r.fpsPreference = pick(&downloads::DownloadConfig::fpsOverride, settings.fpsPreference);
  r.audioLanguage = c ? c->audioLanguage : std::nullopt;

  // The archive is on exactly when there is an archive file.
  r.extras = c ? c->extras.over(settings.extras) : settings.extras;
  // Must follow the assignment of extras, which would otherwise overwrite the flag with the merged
  // value.
  r.extras.archiveEnabled = inputs.archiveFile.has_value();
  r.archiveFile = inputs.archiveFile;
  r.autoSubsOnly = c && c->subtitleIsAutoGenerated.value_or(false);
  r.requireSubtitles = c && c->requiresSubtitles(settings);
  r.tiktokRemoveWatermark = settings.tiktokRemoveWatermark;
  r.socketTimeout = settings.socketTimeout;
  r.maxRetries = settings.maxRetries;
  r.httpChunkSizeMb = settings.httpChunkSizeMb;
  r.numSegments = inputs.transfer.numSegments;
  r.filenameTemplate = settings.filenameTemplate;
  r.customPostprocessorArgs = settings.customPostprocessorArgs;
  r.sectionStartTime = c ? c->sectionStartTime : std::nullopt;
  r.sectionEndTime = c ? c->sectionEndTime : std::nullopt;
  // Fixed for every request, with or without section times.
  r.forceKeyframesAtCuts = false;
  r.selectedChapterRanges = c ? c->selectedChapterRanges : std::nullopt;
  return r;
}

}  // namespace app::intake

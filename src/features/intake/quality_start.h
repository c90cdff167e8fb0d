#pragma once

// The decisions of one start in a chosen quality that need no service: which folder the file
// goes to, the archive file, the failure text, the Wi-Fi-only answer, and the whole request the
// start use case gets. Pure, so the home screen's starter and its tests share them.

#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/settings/public/domain/settings_state.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::intake {

// How the machine reaches the network now. `unknown`: a backend that cannot tell the medium.
enum class NetworkMedium { wifi, ethernet, cellular, bluetooth, other, unknown, offline, noBackend };

struct QualityStart final {
  QualityStart() = delete;

  // A folder override as the start uses it: blank and the vault's marker are no override.
  static std::optional<QString> normalizeFolderOverride(const std::optional<QString>& folder);
  // Whether a start goes into the private vault: the configuration's folder is the vault's
  // marker, or it names no folder and the caller's folder is the marker.
  static bool targetsVault(const std::optional<QString>& configFolder, const std::optional<QString>& baseFolder);

  // The first that applies: the configuration's folder, the caller's folder, the settings'
  // folder, the system's downloads folder, the documents folder (all after the normalization).
  static QString candidateFolder(const std::optional<QString>& configFolder, const std::optional<QString>& baseFolder,
                                 const QString& settingsFolder, const QString& systemDownloads,
                                 const QString& documents);

  // "<save path>/.<brand word>_archive<suffix>.txt".
  static QString archiveFile(const QString& savePath, const QString& brandWord, const QString& suffix);

  // The readable text of a failed start, or the database-unavailable text when it speaks of the
  // database ("sqlite", "database is locked", "unable to open database file").
  static QString failureMessage(const QString& readable);

  // Only Wi-Fi and wired connections allow Wi-Fi-only downloads. A medium that cannot be told
  // counts as not Wi-Fi: the setting promises not to use a metered line.
  static bool allowsWifiOnly(NetworkMedium medium);
  // Qt's network information, loading its backend on first use.
  static NetworkMedium currentNetworkMedium();

  // Only http and https links with a host go to a tool; everything else (a text starting with
  // "-" among it) is refused before any process exists.
  static bool isStartableLink(const QString& url);

  // How the file's bytes come: the proxy, the speed limit and the segments.
  struct RequestTransfer {
    std::optional<QString> proxyUrl;
    std::optional<qint64> speedLimitBytes;
    qint64 numSegments = 1;
  };
  // The sign-in cookies the tool sends: an exported file, else the browser's own import.
  struct RequestCookies {
    std::optional<QString> file;
    std::optional<QString> fromBrowser;
    QStringList fromBrowserFallbackChain;
  };
  // Everything the request table reads besides the configuration and the settings.
  struct RequestInputs {
    downloads::VideoInfo info;
    downloads::Quality quality;
    QString savePath;
    bool forceStartPaused = false;
    bool describedByRun = false;
    std::function<QCoro::Task<bool>(qint64, downloads::VideoInfo, QString)> keepDuplicate;
    std::optional<QString> vaultReservationId;
    std::function<void(const QString&)> onContainerChangeWarning;
    // The archive file when the archive is on.
    std::optional<QString> archiveFile;
    RequestTransfer transfer;
    RequestCookies cookies;
  };
  // The start use case's request: a configuration value where one is given, else the settings'.
  static downloads::StartDownloadRequest buildRequest(const RequestInputs& inputs,
                                                      const std::optional<downloads::DownloadConfig>& config,
                                                      const settings::SettingsState& settings);
};

}  // namespace app::intake

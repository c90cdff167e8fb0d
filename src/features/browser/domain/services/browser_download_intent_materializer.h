#pragma once

// Turns one validated browser hand-off, with the page's cookie text and request headers, into
// exactly one started download: checks that this build can run the recipe, plans title, quality
// key and selectors, takes the active preset's defaults, chooses the save folder (a folder of the
// settings, or the library's destination for the library brand) and calls the start use case with
// the intent id as the download's browser intent id. It keeps no state and does not touch the
// intent journal: its callers claim the intent before and mark it after.
//
// Known refusals come back as DownloadException failures. A recipe this build cannot run comes
// back as a StateError whose message is a code ("runtime_incompatible:<capability>", ...); callers
// treat both alike.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace app::settings {
struct FormatPresetExtended;
struct SettingsState;
enum class MediaType;
}  // namespace app::settings

namespace app::downloads {
struct AdaptiveOneShotRequest;
struct DownloadCreationContext;
struct DownloadEntity;
struct ExtractVideoInfoOptions;
struct StartDownloadRequest;
struct VideoInfo;
class DownloadRefererHolder;
}  // namespace app::downloads

namespace app::browser {

struct BrowserDownloadEnvelope;

struct BrowserDownloadMaterializationPlan {
  // File-name safe.
  QString title;
  settings::MediaType mediaType{};
  QString qualityKey;
  QString qualityLabel;
  // The retry source URL when there is one, else the recipe's source.
  QString sourceUrl;
  std::optional<QString> resolvedInfoJson;
  // Only with a retry source URL.
  std::optional<QString> retryFormatSelector;
  std::optional<std::chrono::milliseconds> trimStart;
  std::optional<std::chrono::milliseconds> trimEnd;

  bool operator==(const BrowserDownloadMaterializationPlan&) const = default;
};

struct BrowserMaterializeOptions {
  // Win over every other header.
  BrowserHeaderList sensitiveHeaders;
  // A POST that yields the manifest, replayed once; dropped (discarded) when the recipe does not
  // match it. Its manifest kind is "hls", "dash" or "f4m".
  std::shared_ptr<downloads::AdaptiveOneShotRequest> adaptiveOneShotRequest;
  QString adaptiveOneShotManifestHint;
  // Accepted for the inbox's sake; the download starts without a vault reservation.
  std::optional<QString> preparedVaultAdmission;
  std::optional<QString> youtubeGvsPoToken;
};

// The settings and the active preset, read at call time.
struct BrowserMaterializerConfiguration {
  std::function<settings::SettingsState()> settings;
  // The active preset's working configuration.
  std::function<settings::FormatPresetExtended()> activePreset;
};

// The download road: the start, the analysis and the sniffed contexts they read.
struct BrowserMaterializerRuns {
  std::function<QCoro::Task<core::Result<downloads::DownloadEntity>>(downloads::StartDownloadRequest,
                                                                     downloads::DownloadCreationContext)>
      start;
  std::function<QCoro::Task<core::Result<downloads::VideoInfo>>(QString url, std::optional<QString> cookiesFile,
                                                                downloads::ExtractVideoInfoOptions options)>
      analyse;
  // The registry of sniffed contexts the analysis and the runs read.
  std::shared_ptr<downloads::DownloadRefererHolder> refererHolder;
};

// Library filing: its root, its confirmation and the destination collection's folder.
struct BrowserMaterializerLibrary {
  // Library filing instead of the settings' folder; none: the build's brand decides.
  std::optional<bool> libraryMode;
  std::function<QString()> libraryRoot;
  std::function<QCoro::Task<core::Result<bool>>(QString root)> isLibraryRootConfirmed;
  // The collection chosen as download destination; none for the root itself.
  std::function<std::optional<QString>()> downloadCollectionDestination;
  // The destination's folder.
  std::function<QCoro::Task<core::Result<QString>>(std::optional<QString> collectionId, QString root)>
      resolveLibraryDestination;
};

// The system's folders.
struct BrowserMaterializerFolders {
  // Fallbacks of an empty download folder setting; none: the system's.
  std::function<QString()> systemDownloadsFolder;
  std::function<QString()> documentsFolder;
  // Where the inventory analysis's cookie folder is made; empty: the system's.
  QString temporaryFolder;
};

// Everything read at call time; each is filled by the wiring.
struct BrowserMaterializerDependencies {
  BrowserMaterializerConfiguration configuration;
  BrowserMaterializerRuns runs;
  BrowserMaterializerLibrary library;
  BrowserMaterializerFolders folders;
};

class BrowserDownloadIntentMaterializer final {
 public:
  // The capabilities this build runs.
  static const QStringList& supportedCapabilities();

  explicit BrowserDownloadIntentMaterializer(BrowserMaterializerDependencies dependencies);

  // `cookies` is the page's Netscape cookie text; `requestHeaderScopes` the scoped headers as the
  // session cookie vault keeps them.
  QCoro::Task<core::Result<downloads::DownloadEntity>> materialize(BrowserDownloadEnvelope envelope,
                                                                   std::optional<QString> cookies,
                                                                   BrowserHeaderScopes requestHeaderScopes,
                                                                   BrowserMaterializeOptions options = {}) const;

  // Fails with a StateError whose message is the refusal code.
  static core::Result<BrowserDownloadMaterializationPlan> planFor(const BrowserDownloadEnvelope& envelope);

  // The folder of a browser download of `uri` in folder mode, created on disk.
  QCoro::Task<core::Result<QString>> resolveBrowserSavePath(QString uri, settings::MediaType mediaType,
                                                            std::optional<QString> basePathOverride = {}) const;

  // The page-facing code of a failed materialization.
  static QString rejectionCodeFor(const core::ExceptionPtr& error);

  // The prefix of the inventory analysis's temporary cookie folder ("tarnu-browser-extract-").
  static QString extractFolderPrefix();

 private:
  // Static, over their own reference to the dependencies: a caller may let go of the
  // materializer while a call still runs.
  static QCoro::Task<core::Result<downloads::DownloadEntity>> run(
      std::shared_ptr<const BrowserMaterializerDependencies> deps, BrowserDownloadEnvelope envelope,
      std::optional<QString> cookies, BrowserHeaderScopes requestHeaderScopes, BrowserMaterializeOptions options);
  static QCoro::Task<core::Result<QString>> savePathWith(std::shared_ptr<const BrowserMaterializerDependencies> deps,
                                                         QString uri, settings::MediaType mediaType,
                                                         std::optional<QString> basePathOverride);

  std::shared_ptr<const BrowserMaterializerDependencies> deps_;
};

}  // namespace app::browser

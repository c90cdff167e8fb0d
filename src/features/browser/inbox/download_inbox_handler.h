#pragma once

// What a download deep link's request file is taken as, before anything is stored or started: the
// acceptance deadline, which road a request takes, the header scopes and cookies it may carry, and
// for an older-style request which address is analysed. Header values and cookies never reach a log.
//
// The direct-file road of the download inbox and of the built-in browser: a payload becomes one
// download record for the native transfer engine, with a safe unique name in the right folder and
// its request context (headers, cookies, a one-time POST body) in the direct request vault; then
// the download starts or waits for the queue. A record never remains without the context it needs.
//
// The handler itself takes "<scheme>://download?id=<id>": it claims "<id>.json" in the inbox,
// reads it and routes it to one of three roads (a direct file, a versioned hand-off for the
// materializer, an older-style page request that is analysed and started), each of which ends in
// an acknowledgement for the producer and the claim's removal. It never throws and shows nothing.

#include "core/errors/result.h"
#include "core/links/deep_link_inboxes.h"
#include "core/utils/task_forward.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/domain/services/browser_download_intent_materializer.h"
#include "features/browser/inbox/browser_direct_file_request.h"
#include "features/settings/public/domain/preference_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace app::core {
class BrandConfig;
}

namespace app::settings {
struct FormatPresetExtended;
struct SettingsState;
}  // namespace app::settings

namespace app::downloads {
class DownloadRepository;
}

namespace app::database {
class GeneratedAppDatabase;
}

namespace app::browser {

class BrowserDirectRequestVault;
struct BrowserDownloadEnvelope;

// The media library's folder for downloads (the brand's library mode).
struct DirectFileLibraryFolder {
  QString folder;
  std::optional<QString> collectionId;
};

// A hand-off bound to the private vault: its reservation and the reservation's inbox folder.
struct DirectFileVaultReservation {
  QString reservationId;
  QString inboxFolder;
};

// What the materialization reads of the dependency container, at the moment of use.
struct DirectFileServices {
  std::shared_ptr<downloads::DownloadRepository> downloads;
  std::shared_ptr<BrowserDirectRequestVault> directRequestVault;
  std::function<settings::SettingsState()> settings;
  // The active format preset; none: no preset folder.
  std::function<std::optional<settings::FormatPresetExtended>()> activePreset;
  // Library mode: whether the Library Root is confirmed, and the folder of the collection chosen
  // for downloads under it (created when missing by the caller or here).
  std::function<QCoro::Task<bool>()> libraryRootConfirmed;
  std::function<QCoro::Task<core::Result<DirectFileLibraryFolder>>()> libraryFolder;
  // Resolves once the download queue's start-up recovery has run, as every start waits for it: a
  // row made and started earlier would be taken for one the last run left active and started again.
  // None: no wait.
  std::function<QCoro::Task<void>()> queueReady;
  // Default: the running brand.
  const core::BrandConfig* brand = nullptr;
};

struct DirectFileOptions {
  std::optional<QString> cookiesNetscapeContent;
  bool forceStart = false;
  std::optional<BrowserHeaderScopes> requestHeaderScopes;
};

// What the handler reads of the dependency container, at the moment of use.
struct DownloadInboxServices {
  // Where "<id>.json" may lie; the first folder with a claim wins.
  QStringList inboxDirectories;
  // The direct-file road, and the downloads, settings and direct request vault of the older-style one.
  DirectFileServices files;
  // The versioned road's materializer, and the analysis, the start and the sniffed contexts of
  // the older-style one.
  BrowserMaterializerDependencies handoff;
  // The intent journal's database; outlives the handler.
  database::GeneratedAppDatabase* database = nullptr;
  std::shared_ptr<BrowserSessionCookieVault> sessionCookies;
  // Milliseconds since the epoch; the system clock when not given.
  std::function<qint64()> nowEpochMs;
};

class DownloadInboxHandler final : public core::DownloadInboxHandler {
 public:
  explicit DownloadInboxHandler(DownloadInboxServices services);
  QCoro::Task<void> handle(core::Uri link) override;

  // Ids remembered per run, so a repeated link is ignored.
  static constexpr qsizetype kProcessedIdMemory = 128;

  // Open without "_acceptBeforeEpochMs" (or with null); closed for anything but a positive integer;
  // the deadline's own millisecond is still open.
  static bool acceptanceWindowOpen(const nlohmann::ordered_json& request, qint64 nowEpochMs);
  // A "v", "intent" or "recipe" key marks the versioned request (a "file" request is routed first).
  static bool looksLikeVersioned(const nlohmann::ordered_json& request);
  // The envelope of a versioned request: exactly its keys, "v" 2 or 3, the link's id, then the
  // envelope's own checks. Fails with the refusal code as a FormatException.
  static core::Result<BrowserDownloadEnvelope> envelopeFromInboxJson(const nlohmann::ordered_json& request,
                                                                     const QString& handoffId);
  // Absent or null gives none; at most 32 scopes of string headers, all kept by the vault's rule,
  // else "request_header_scopes_invalid".
  static core::Result<BrowserHeaderScopes> requestHeaderScopesForPayload(const nlohmann::ordered_json& value);
  // The cookie list as a Netscape cookie file; none when no cookie in it is usable.
  static std::optional<QString> netscapeCookies(const nlohmann::ordered_json& value);

  // Older-style requests.
  static QString legacyTargetForPayload(const QString& url, const QString& pageUrl, const QString& kind);
  static bool isYtdlpNativeSite(const QString& url);
  static bool isSpecificVideoPage(const QString& url);
  static bool isYoutube(const QString& url);
  static bool isAdaptiveKind(const QString& kind);
  // The scheme, host and port of an absolute http(s) address with a host, no user information and
  // no fragment; none otherwise.
  static std::optional<QString> legacyOrigin(const QString& url);
  static core::Result<void> validateLegacyRequestHeaderScopes(const QString& url, const QString& kind,
                                                              const BrowserHeaderList& sensitiveHeaders,
                                                              const BrowserHeaderScopes& scopes);
  static bool legacyReplayContextNeedsVault(const BrowserHeaderList& requestHeaders,
                                            const std::optional<QString>& cookieText,
                                            const BrowserHeaderScopes& scopes);

  // ---- direct files ----

  using Acknowledge = std::function<QCoro::Task<void>()>;

  // True when the download exists. Every refusal and failure is the result's error: format errors
  // of the payload, folder errors, "direct_download_create_failed",
  // "direct_request_context_not_persisted" (the record is removed again).
  static QCoro::Task<core::Result<bool>> materializeDirectFile(DirectFileServices ref, nlohmann::ordered_json payload,
                                                               Acknowledge acknowledge,
                                                               std::optional<DirectFileVaultReservation> vaultReservation,
                                                               DirectFileOptions options = {});
  // The built-in browser's road: nothing to acknowledge, no vault, started at once, and a context
  // the keychain refuses kept in memory.
  static QCoro::Task<core::Result<bool>> materializeDirectFileForInApp(
      DirectFileServices ref, nlohmann::ordered_json payload, std::optional<QString> cookiesNetscapeContent,
      std::optional<BrowserHeaderScopes> requestHeaderScopes = std::nullopt);

  static QString directFilenameForPayload(const nlohmann::ordered_json& payload);
  static std::optional<settings::MediaType> directMediaTypeForFilename(const QString& name);
  // "name=value; ..." of the payload's cookie objects that match the URL, in input order.
  static std::optional<QString> directCookieHeaderForUrl(const nlohmann::ordered_json& cookies, const QString& url);
  static std::optional<QString> directCookieHeaderForUrl(const nlohmann::ordered_json& cookies, const QString& url,
                                                         qint64 nowSeconds);
  static core::Result<BrowserHeaderList> sensitiveHeadersForPayload(const nlohmann::ordered_json* value);
  static core::Result<std::optional<BrowserSensitiveRequest>> sensitiveRequestForPayload(const nlohmann::ordered_json* value);
  static core::Result<void> validateCookieContextExclusivity(const nlohmann::ordered_json* cookies, bool hasSensitiveRequest,
                                                             const BrowserHeaderList& sensitiveHeaders,
                                                             const std::optional<BrowserHeaderScopes>& requestHeaderScopes = {});
  static BrowserHeaderList stringMap(const nlohmann::ordered_json* value);
  static bool isSafeDirectUrl(const QString& url);
  // "[<brand word>-dl]".
  static QString logPrefix(const core::BrandConfig& brand);

 private:
  // False when the id is remembered already; otherwise remembers it, the oldest going first.
  bool remember(const QString& id);
  void forget(const QString& id);

  std::shared_ptr<const DownloadInboxServices> services_;
  std::deque<QString> order_;
  QSet<QString> processed_;
};

}  // namespace app::browser

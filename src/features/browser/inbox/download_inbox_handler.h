#pragma once

// The direct-file road of the download inbox and of the built-in browser: a payload becomes one
// download record for the native transfer engine, with a safe unique name in the right folder and
// its request context (headers, cookies, a one-time POST body) in the direct request vault; then
// the download starts or waits for the queue. A record never remains without the context it needs.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"
#include "features/browser/inbox/browser_direct_file_request.h"
#include "features/settings/domain/preference_enums.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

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
class DownloadCommandRepository;
}

namespace app::browser {

class BrowserDirectRequestVault;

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
  std::shared_ptr<downloads::DownloadCommandRepository> downloads;
  std::shared_ptr<BrowserDirectRequestVault> directRequestVault;
  std::function<settings::SettingsState()> settings;
  // The active format preset; none: no preset folder.
  std::function<std::optional<settings::FormatPresetExtended>()> activePreset;
  // Library mode: whether the Library Root is confirmed, and the folder of the collection chosen
  // for downloads under it (created when missing by the caller or here).
  std::function<QCoro::Task<bool>()> libraryRootConfirmed;
  std::function<QCoro::Task<core::Result<DirectFileLibraryFolder>>()> libraryFolder;
  // Default: the running brand.
  const core::BrandConfig* brand = nullptr;
};

struct DirectFileOptions {
  std::optional<QString> cookiesNetscapeContent;
  bool forceStart = false;
  std::optional<BrowserHeaderScopes> requestHeaderScopes;
};

class DownloadInboxHandler final {
 public:
  DownloadInboxHandler() = delete;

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
};

}  // namespace app::browser

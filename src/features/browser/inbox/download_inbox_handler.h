#pragma once

// What a download deep link's request file is taken as, before anything is stored or started: the
// acceptance deadline, which road a request takes, the header scopes and cookies it may carry, and
// for an older-style request which address is analysed. Header values and cookies never reach a log.

#include "core/errors/result.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QtCore/QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace app::browser {

struct BrowserDownloadEnvelope;

class DownloadInboxHandler final {
 public:
  DownloadInboxHandler() = delete;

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
};

}  // namespace app::browser

#pragma once

// A plain file link the user downloads in the built-in browser ("download-direct-file"): the file,
// the page and frame that showed it, and the request headers that may be replayed. Checked in full
// before anything is stored.

#include "core/errors/result.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QString>

#include <optional>

namespace app::browser {

// A form submission replayed once: the method is "POST", the body canonical Base64.
struct BrowserSensitiveRequest {
  QString method;
  QString bodyBase64;

  bool operator==(const BrowserSensitiveRequest&) const = default;
};

struct BrowserDirectFileDownloadRequest {
  QString url;
  QString pageUrl;
  QString frameUrl;
  std::optional<QString> mediaPageUrl;
  // Lower-case names of the replayable headers.
  BrowserHeaderList headers;
  std::optional<QString> filename;
  std::optional<QString> title;

  bool operator==(const BrowserDirectFileDownloadRequest&) const = default;

  static constexpr qsizetype kMaxJsonBytes = 32768;
  static constexpr qsizetype kMaxHeaders = 19;
  static constexpr qsizetype kMaxHeaderValueBytes = 4096;
  static constexpr qsizetype kMaxHeaderBytes = 16384;
  static constexpr qsizetype kMaxNameLength = 180;

  // Fails with a format error "direct_file_request_shape_invalid", "direct_file_headers_invalid",
  // "direct_file_filename_invalid", "direct_file_title_invalid" or "direct_file_url_invalid".
  static core::Result<BrowserDirectFileDownloadRequest> fromJson(const nlohmann::ordered_json& json);
  // The payload the direct-file materialization reads; the frame URL is not carried.
  nlohmann::ordered_json toMaterializerPayload(const std::optional<BrowserHeaderScopes>& requestHeaderScopes = std::nullopt,
                                               const std::optional<BrowserSensitiveRequest>& sensitiveRequest = std::nullopt) const;
};

}  // namespace app::browser

#pragma once

// What the download repository needs of the subsystems around it, each as the small interface it
// calls. The vaults and services implement these; tests give tiny implementations of their own.
// They live in their own namespace so that the concrete classes of the same names, written with
// their subsystems, can take the plain names.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"
#include "features/downloads/records/download_error_code.h"
#include "features/engines/public/gallery/gallery_dl_port.h"
#include "features/media_output/public/run/file_integrity_port.h"

#include <QCoro/QCoroTask>
#endif

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace app::downloads::ports {

// Browser User-Agent texts for starts.
class UserAgentService {
public:
  virtual ~UserAgentService() = default;
};

// Per-intent browser credentials.
class BrowserSessionCookieVault {
public:
  virtual ~BrowserSessionCookieVault() = default;
  // Forgets the cookies stored for a browser intent; nothing is reported.
  virtual QCoro::Task<> remove(QString browserIntentId) = 0;
};

// Per-download direct-request contexts, one-shot POST bodies included.
struct DirectRequestContext {
  QString method;
  std::optional<QString> bodyBase64;
  // What a retry lays onto its run: headers for every request, headers per origin
  // ("https://host[:port]"), the session's cookies in Netscape form.
  QList<QPair<QString, QString>> headers;
  QMap<QString, QList<QPair<QString, QString>>> requestHeadersByOrigin;
  std::optional<QString> netscapeCookies;
  bool headersAreOriginScoped = false;
  // What a native transfer of the stored URL sends: the headers with that URL's scoped ones laid
  // over them (no Cookie among them), and the Cookie header (a stored "cookie" header, else the
  // stored Cookie header, else the cookie file's cookies for the URL).
  QList<QPair<QString, QString>> requestHeaders;
  std::optional<QString> cookieHeader;

  bool operator==(const DirectRequestContext&) const = default;
};

class BrowserDirectRequestVault {
public:
  virtual ~BrowserDirectRequestVault() = default;
  // The stored request of the download, when it is still kept for that URL.
  virtual QCoro::Task<std::optional<DirectRequestContext>> read(qint64 downloadId, QString url) = 0;
  virtual QCoro::Task<> remove(qint64 downloadId) = 0;
  // The stored one-shot POST, handed out once: nothing is left of it afterwards.
  virtual QCoro::Task<std::optional<DirectRequestContext>> consumeOneShotPost(qint64 downloadId, QString url) {
    std::optional<DirectRequestContext> context = co_await read(downloadId, url);
    if (context) co_await remove(downloadId);
    co_return context;
  }
};

// Live byte counts of one download, kept apart from the stored row.
struct DownloadProgressSnapshot {
  qint64 id = 0;
  qint64 downloadedBytes = 0;
  qint64 totalBytes = 0;  // 0 or less: unknown
  qint64 speed = 0;       // bytes per second; 0 when the reporter has none

  bool operator==(const DownloadProgressSnapshot&) const = default;
};

// In-memory progress snapshots of running downloads. Engines report each live reading here; the
// table gets progress only at checkpoints.
class DownloadProgressRegistry {
public:
  virtual ~DownloadProgressRegistry() = default;
  virtual void recordLive(const DownloadProgressSnapshot& snapshot) = 0;
};

// Vault reservation checks of downloads whose destination is the vault inbox. Refusals are
// ValidationExceptions carrying a "vault_reservation_*" code.
class VaultDirectDownloadAdmission {
public:
  virtual ~VaultDirectDownloadAdmission() = default;
  // Before a row exists: an inbox destination needs a reserved, unbound direct-download
  // reservation and exactly its inbox path; a reservation with any other destination is refused.
  virtual QCoro::Task<core::Result<void>> validate(std::optional<QString> reservationId, QString savePath) = 0;
  // For a stored row about to be handed to an engine or moved.
  virtual QCoro::Task<core::Result<void>> validateBound(qint64 downloadId, QString savePath) = 0;
  // Bound to a direct-download reservation in any phase.
  virtual QCoro::Task<core::Result<bool>> hasDirectBinding(qint64 downloadId) = 0;
  // Two consecutive path segments read "vault" then "inbox" (any case); no file access.
  virtual bool looksLikeInboxPath(const QString& path) const = 0;
};

// Whether the internet is reachable.
class NetworkReachabilityService {
public:
  virtual ~NetworkReachabilityService() = default;
  virtual QCoro::Task<bool> isInternetReachable() = 0;
};

}  // namespace app::downloads::ports

#pragma once

// Cookie leases: private files that hold the browser's current cookies for one link, handed to the
// download tools as their cookie file. They carry live sign-in cookies, so each is created owner-
// only (0600) and exclusively, in an owner-only folder of the private per-user root, and only a
// file that checks out is handed out. A lease is deleted once the run that used it ends; a sweep
// before every new lease removes leases older than a day that a crash left behind.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {

class DownloadCookieTextSource;

class CookieLeaseStore final {
public:
  // `folder`: where leases live; by default "cookie_leases" in the private per-user root. It is
  // used only when it is a real folder of this user with no access for others.
  CookieLeaseStore(std::shared_ptr<DownloadCookieTextSource> source, std::optional<QString> folder = std::nullopt);
  ~CookieLeaseStore();
  CookieLeaseStore(const CookieLeaseStore&) = delete;
  CookieLeaseStore& operator=(const CookieLeaseStore&) = delete;

  // A fresh lease for `url`, kept for `downloadId` until releaseFor; none when the browser holds
  // no cookies for it or no safe file could be made (a browser that did not answer in time is
  // logged and also gives none).
  QCoro::Task<std::optional<QString>> leaseFor(QString url, qint64 downloadId);
  // The same, but a browser that did not answer within its read budget is a failure holding
  // WebViewCookieSnapshotTimeoutException, for callers that must not go on without the cookies.
  QCoro::Task<core::Result<std::optional<QString>>> freshLeaseFor(QString url, qint64 downloadId);
  // Deletes the leases handed out for the download.
  void releaseFor(qint64 downloadId);
  QList<qint64> leasedDownloadIds() const { return leases_.keys(); }

  // A fresh lease for `url` before any download exists (an analysis, a start being prepared): it
  // is deleted by release, or kept for a download's run by holdFor; the store deletes what is
  // left when it goes.
  QCoro::Task<std::optional<QString>> leaseUnheld(QString url);
  void holdFor(const QString& path, qint64 downloadId);
  void release(const QString& path);

  static QString fileNamePrefix();
  // Deletes plain files named like leases and modified before `cutoff`; never follows links and
  // never fails (it stops at the first error).
  static void removeStaleLeases(const QString& folder, const QDateTime& cutoff);
  // Writes `text` into a new owner-only file in `folder`; none when the folder is not a private
  // folder of this user or the file cannot be made exclusively.
  static std::optional<QString> writeLease(const QString& folder, const QByteArray& text);

private:
  std::optional<QString> resolveFolder();
  QCoro::Task<core::Result<std::optional<QString>>> writeFreshLease(QString url);

  std::shared_ptr<DownloadCookieTextSource> source_;
  std::optional<QString> folder_;
  QHash<qint64, QStringList> leases_;
  QStringList unheld_;
};

}  // namespace app::downloads

#pragma once

// Downloads that failed because the site wants a signed-in user: retried once silently with
// freshly exported cookies, else after the user signed in through the platform's sign-in dialog.
// One dialog per platform at a time (later failures join its run), one silent retry, one retry
// after a sign-in and no second dialog per download; beyond that the link field shows the
// login-required hint.

#include "core/utils/task_forward.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {
struct DownloadEntity;
}

namespace app::home {

// Where a link's site lets its users sign in.
struct SignInPage {
  QString platformKey;   // lower case: one dialog per key at a time
  QString platformName;  // shown in the dialog
  QString loginUrl;
};

// The way to the platform's sign-in dialog.
class PlatformSignIn {
 public:
  enum class Outcome { signedIn, dismissed, noSignInPage };
  virtual ~PlatformSignIn() = default;
  // The sign-in page of the link's platform; none: the site has none.
  virtual std::optional<SignInPage> signInPage(const QString& link) const;
  // Explains why a sign-in is needed, then lets the user sign in on `loginUrl`.
  virtual QCoro::Task<Outcome> signIn(QString platformName, QString loginUrl) = 0;
};

// Until the built-in browser can show sign-in pages: there is none, so the hint shows instead.
class NoPlatformSignIn final : public PlatformSignIn {
 public:
  QCoro::Task<Outcome> signIn(QString platformName, QString loginUrl) override;
};

struct FailedDownloadSignInDependencies {
  std::shared_ptr<PlatformSignIn> signIn;
  // Exports the browser's cookies for the link again; none: it holds none for that site.
  std::function<QCoro::Task<std::optional<QString>>(QString link)> readFreshCookiesFile;
  std::function<QList<downloads::DownloadEntity>()> downloads;
  // Started, not awaited.
  std::function<void(qint64 id)> retry;
  // The login-required hint under the link field.
  std::function<void(const QString& hint)> showFieldHint;
};

class FailedDownloadSignIn final : public QObject {
  Q_OBJECT

 public:
  explicit FailedDownloadSignIn(FailedDownloadSignInDependencies dependencies, QObject* parent = nullptr);

  // `forceFreshSession`: the stored cookies are known to be stale, so no silent attempt.
  QCoro::Task<void> handleAutoLogin(QString link, qint64 downloadId, bool forceFreshSession = false);
  // Retries the failed sign-in failures among `ids` of the link, each at most once.
  void retryFailedDownloadsAfterLogin(const QString& link, const QSet<qint64>& ids);
  bool wasRetriedAfterLogin(qint64 id) const { return authRetriedIds_.contains(id); }

 private:
  QCoro::Task<void> showLoginAndRetryDownloads(QString link, qint64 downloadId);
  QCoro::Task<std::optional<QString>> readFreshCookiesFile(QString link);
  void showHint();

  FailedDownloadSignInDependencies deps_;
  QSet<QString> inFlightKeys_;
  QSet<QString> silentRetryKeys_;
  QSet<qint64> authRetriedIds_;
  QSet<QString> openPlatforms_;
  // Platform key -> link -> download ids, links in the order they joined.
  QHash<QString, std::vector<std::pair<QString, QSet<qint64>>>> pendingRetries_;
};

}  // namespace app::home

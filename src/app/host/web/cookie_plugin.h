#pragma once

#include "app/host/host_channel_handler.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtNetwork/QNetworkCookie>

#include <chrono>
#include <functional>

class QWebEngineProfile;

namespace app::host::web {

// The "native_cookies" channel: read access to the browser profile's cookies, HTTP-only ones
// included, a way to delete them all, and a diagnostic dump.
//
// The engine's cookie store can be watched but not listed, so the plug-ins of a profile share one
// copy fed by the store's added and removed signals from the first plug-in's creation on. It also
// asks the store to announce what it holds, but the engine does that at most while the store is
// first loaded: the browser must create the first plug-in together with its persistent profile,
// before the profile's first page.
class CookiePlugin final : public QObject, public HostChannelHandler {
  Q_OBJECT

 public:
  static constexpr QStringView kChannelSuffix = u"/native_cookies";
  // How long a clearing waits for the store to confirm its removals.
  static constexpr std::chrono::milliseconds kClearBudget{5000};
  // The line writer of the diagnostic dump; standard output unless a test listens.
  using LineWriter = std::function<void(const QString&)>;

  explicit CookiePlugin(QWebEngineProfile* profile, LineWriter diagnostics = {}, QObject* parent = nullptr);
  ~CookiePlugin() override;
  Q_DISABLE_COPY_MOVE(CookiePlugin)

  static QString channelName(const QString& prefix) { return prefix + kChannelSuffix.toString(); }

  // Dispatches one call of the channel by its method name.
  QCoro::Task<desktop::MethodReply> handleMethodCall(QString method, QVariant arguments) override;

  // A list of cookie maps, in the store's order.
  QCoro::Task<QVariantList> getAllCookies();
  // A map with "domain": text; replies with the matching cookie maps or INVALID_ARGS.
  QCoro::Task<desktop::MethodReply> getCookiesForDomain(QVariant arguments);
  // Removes the cookies (and nothing else) of the profile; true once the store confirmed it.
  QCoro::Task<bool> clearCookies();
  // Every cookie map with "source" added, after writing counts (never values) to the line writer.
  QCoro::Task<QVariantList> debugGetAllCookies();

  // The wire form of one cookie: nine keys, always all present.
  static QVariantMap cookieToDictionary(const QNetworkCookie& cookie);
  // Whether a cookie stored for `cookieDomain` belongs to a request for `wantedDomain`.
  static bool domainMatches(const QString& cookieDomain, const QString& wantedDomain);

 private:
  class ProfileCookies;
  QList<QNetworkCookie> liveCookies() const;

  QPointer<QWebEngineProfile> profile_;
  LineWriter diagnostics_;
  QPointer<ProfileCookies> kept_;  // shared by every plug-in of the profile
};

}  // namespace app::host::web

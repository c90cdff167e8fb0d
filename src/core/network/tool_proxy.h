#pragma once

// Which way each request of the tools client goes: through the user's proxy (the app proxy), the
// proxies of the environment, or the desktop's system proxy (GNOME's settings), with a direct
// connection always among the choices. Proxies that failed their reachability probe are tried only
// after the direct connection. The answer is a route text, "PROXY host:port; DIRECT; ...", whose
// entries the client tries in order until one connects.

#include "core/utils/task_forward.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkProxy;

namespace app::core {

struct AppProxy {
  // "http" or "socks5".
  QString scheme;
  // IPv6 without brackets.
  QString host;
  int port = 0;
  QString user;
  QString password;

  // host:port, the host in brackets when it holds a colon.
  QString address() const;
  // "PROXY <address>" or "SOCKS5 <address>".
  QString routeEntry() const;
  // None for anything that is no valid proxy address; an https proxy is read as a plain HTTP
  // proxy at that address, as the settings have always applied it.
  static std::optional<AppProxy> parse(const QString& url);

  bool operator==(const AppProxy&) const = default;
};

struct SystemProxySettings {
  std::optional<QString> http;
  std::optional<QString> https;
  // Bypass patterns, lower-cased, in the order read.
  QStringList exceptions;

  // The proxy for `url` unless a bypass pattern matches its host.
  std::optional<QString> proxyFor(const QUrl& url) const;
  bool operator==(const SystemProxySettings&) const = default;

  // `gsettings list-recursively org.gnome.system.proxy`: manual mode only; ignore-hosts become
  // the bypass patterns.
  static SystemProxySettings parseGsettings(const QString& output);
  // Runs gsettings from the search path within `timeout`, on a worker thread; anything but a clean
  // answer gives the empty settings. Never fails.
  static QCoro::Task<SystemProxySettings> read(std::chrono::milliseconds timeout = std::chrono::seconds(3));
};

// "<local>" matches a host without dots; patterns with "/" never match; a leading "." is "*.";
// "*" matches any run; the whole host must match.
bool proxyBypassMatches(const QString& pattern, const QString& host);

// host:port with an optional scheme and one trailing "/" removed; none without a port 1-65535.
std::optional<QString> proxyHostPort(const QString& text);

using ProxyEnvironment = QHash<QString, QString>;

// The environment's proxy for `url` ("PROXY host:port"), honouring no_proxy; none without one.
std::optional<QString> environmentProxyEntry(const QUrl& url, const ProxyEnvironment& environment);

// Loopback goes direct; otherwise the answered candidates (app, environment, system, each once),
// "DIRECT", then the candidates whose probe failed.
QString toolProxyRoute(const QUrl& url, const std::optional<QString>& appProxyEntry, const ProxyEnvironment& environment,
                       const SystemProxySettings& system, const QSet<QString>& unreachable);

class ToolProxy final {
 public:
  static constexpr std::chrono::seconds kReprobeAfter{30};

  // Reads the system settings once per process and probes the candidate proxies when the marks
  // are 30 s old or the app proxy changed. Never fails; concurrent callers share the work.
  static QCoro::Task<void> ready();
  // Only the once-per-process read of the system settings (with the first probe of the proxies
  // they name); later calls return at once. Never fails.
  static QCoro::Task<void> systemSettingsRead();
  static QString findProxy(const QUrl& url);
  // The entries of findProxy, each as the proxy a request goes through (NoProxy for "DIRECT"),
  // with the credentials registered for its address.
  static QList<QNetworkProxy> routeProxies(const QUrl& url);
  // The route's first entry as one proxy URL with its credentials, for a client that takes a single
  // proxy and no fallback (the native transfers); none when the route starts with "DIRECT".
  static std::optional<QString> firstRouteProxyUrl(const QUrl& url);
  // "app", "env", "system" (each possibly " (unreachable)") joined with "+", or "none".
  static QString summary();
  // Name lookup within `lookupTimeout`, then a TCP connection within `connectTimeout`.
  static QCoro::Task<bool> isReachable(QString address, std::chrono::milliseconds lookupTimeout = std::chrono::seconds(3),
                                       std::chrono::milliseconds connectTimeout = std::chrono::seconds(2));

  static void useAppProxy(const std::optional<QString>& proxyUrl);

  // Replaceable sources, for tests; an empty function restores the default.
  static void setEnvironment(std::function<ProxyEnvironment()> environment);
  static void setSystemReader(std::function<QCoro::Task<SystemProxySettings>()> reader);
  static void setReachability(std::function<QCoro::Task<bool>(QString address)> probe);
  static void setClock(std::function<QDateTime()> clock);
  // Forgets the system read, the probe marks and the app proxy (tests).
  static void resetForTesting();
};

}  // namespace app::core

/*
 * Builds proxy routes from one process-wide state: the app proxy, the GNOME settings, the marks of
 * proxies that failed a probe, and credentials per address. The asynchronous half,
 * ToolProxy::ready(), fills that state by running gsettings on a worker thread and opening TCP
 * connections to the candidates. The synchronous half, findProxy() and the methods built on it,
 * works from what is there without waiting, so a caller that needs the system proxy awaits ready()
 * first. The address part of a route entry is the key of both marks and credentials, so its text
 * form must stay the same everywhere. The state has no lock: apart from the gsettings run, the
 * code relies on one thread with a running Qt event loop.
 */
#include "core/network/tool_proxy.h"

#include "core/links/proxy_url.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QHostInfo>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <coroutine>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace app::core {

namespace {

// One piece of work that concurrent callers share; the last result stays readable.
struct ProxyFlight {
  bool done = false;
  std::vector<std::coroutine_handle<>> waiters;
  // Resumes the waiters through the event loop, not inside this call, so the finishing code
  // completes its own updates first. The list is emptied before anything is queued, so no handle
  // is resumed twice.
  void finish() {
    done = true;
    for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
      QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
  // Awaitable that returns at once when the flight is done. It shares ownership, so the flight
  // outlives a reset of the state's pointer while someone waits.
  struct Wait {
    std::shared_ptr<ProxyFlight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };
};

struct ProxyCredentials {
  QString user;
  QString password;
};

// Lives in a function-local static, so references to it stay valid across co_await; the values in
// it may have changed by the time a coroutine resumes.
struct ToolProxyState {
  std::optional<AppProxy> app;
  SystemProxySettings system;
  // Holds bare "host:port" texts without the "PROXY" or "SOCKS5" kind, so one mark covers an
  // address whichever source named it.
  QSet<QString> unreachable;
  // Stays set after the read has finished; that is what makes the read happen once.
  std::shared_ptr<ProxyFlight> systemRead;
  // Set only while a repeated probe runs, so that later callers join it.
  std::shared_ptr<ProxyFlight> reprobe;
  std::optional<QDateTime> lastProbe;
  // Address of the app proxy when the last probe began; ready() compares it with the current one
  // to notice a change.
  std::optional<QString> probedApp;
  // Registered once, kept for the run: address -> credentials.
  QHash<QString, ProxyCredentials> credentials;
  std::function<ProxyEnvironment()> environment;
  std::function<QCoro::Task<SystemProxySettings>()> systemReader;
  std::function<QCoro::Task<bool>(QString)> reachability;
  std::function<QDateTime()> clock;
};

ToolProxyState& proxyState() {
  static ToolProxyState state;
  return state;
}

ProxyEnvironment processProxyEnvironment() {
  ProxyEnvironment environment;
  const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
    const QString key = QString::fromLatin1(name);
    // A variable that is set but empty is still inserted, which matters for no_proxy: an empty
    // lower-case value keeps NO_PROXY from being consulted.
    if (process.contains(key)) environment.insert(key, process.value(key));
  }
  return environment;
}

ProxyEnvironment currentEnvironment() {
  const auto& source = proxyState().environment;
  return source ? source() : processProxyEnvironment();
}

QDateTime proxyNow() {
  const auto& clock = proxyState().clock;
  return clock ? clock() : QDateTime::currentDateTime();
}

// Expects a lower-case host as QUrl::host() gives it, which is why "::1" is compared without
// brackets.
bool isLoopbackHost(const QString& host) {
  return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) || host == QLatin1String("::1");
}

// Matches `host` against the no_proxy list: "*", exact names, and domain suffixes with or without
// a leading dot.
bool noProxyMatches(const QString& list, const QString& host) {
  for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    entry = entry.trimmed().toLower();
    if (entry.isEmpty()) continue;
    if (entry == QLatin1String("*")) return true;
    const int colon = entry.lastIndexOf(QLatin1Char(':'));
    // Drops a port, so "example.com:8080" becomes "example.com" and matches whatever port the URL
    // has. Entries with brackets or several colons are left whole, since cutting at the last colon
    // would damage an IPv6 address.
    if (colon > 0 && !entry.contains(QLatin1String("]")) && entry.count(QLatin1Char(':')) == 1) entry.truncate(colon);
    if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
    // The dot in front keeps suffixes on label borders: "example.com" matches "api.example.com"
    // but not "notexample.com".
    if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

// Splits "SOCKS5 [::1]:1080" at the first space and the last colon into host "::1" and port 1080.
// Credentials are looked up with the brackets still on, the form AppProxy::address() registers; an
// unknown address gives an empty user and password.
QNetworkProxy proxyOfEntry(const QString& entry) {
  const bool socks = entry.startsWith(QLatin1String("SOCKS5 "));
  const QString address = entry.mid(entry.indexOf(QLatin1Char(' ')) + 1);
  const int colon = address.lastIndexOf(QLatin1Char(':'));
  QString host = address.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  const ProxyCredentials credentials = proxyState().credentials.value(address);
  return QNetworkProxy(socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy, host,
                       static_cast<quint16>(address.mid(colon + 1).toInt()), credentials.user, credentials.password);
}

// Probes the addresses in parallel, updates their marks and returns when the last one has answered
// or failed.
QCoro::Task<void> probeEach(QStringList addresses) {
  ToolProxyState& state = proxyState();
  const std::optional<QString> appAtStart = state.app ? std::optional<QString>(state.app->address()) : std::nullopt;
  struct Pending {
    int left = 0;
    std::shared_ptr<ProxyFlight> all = std::make_shared<ProxyFlight>();
  };
  auto pending = std::make_shared<Pending>();
  // The full count is set before the first probe starts; counting up in the loop would let a probe
  // that completes at once reach zero and end the wait early.
  pending->left = static_cast<int>(addresses.size());
  for (const QString& address : addresses) {
    // Each probe is a detached coroutine. It takes its inputs as parameters, which live in the
    // coroutine frame, whereas captures would die with the temporary lambda.
    [](QString probed, std::shared_ptr<Pending> into) -> QCoro::Task<void> {
      bool reachable = false;
      try {
        const auto& probe = proxyState().reachability;
        reachable = co_await (probe ? probe(probed) : ToolProxy::isReachable(probed));
      } catch (...) {
        reachable = false;
      }
      ToolProxyState& shared = proxyState();
      if (reachable) {
        shared.unreachable.remove(probed);
      } else if (!shared.unreachable.contains(probed)) {
        shared.unreachable.insert(probed);
        appLogger.debug(QStringLiteral("[ToolProxy] a proxy did not answer; it is tried after the direct connection"));
      }
      if (--into->left == 0) into->all->finish();
    }(address, pending);
  }
  // With no addresses nothing would ever call finish(), so the wait is skipped.
  if (pending->left > 0) co_await ProxyFlight::Wait{pending->all};
  state.lastProbe = proxyNow();
  // Stores the address from the start, not the current one: if the app proxy changed during the
  // probe, ready() sees the difference and probes again.
  state.probedApp = appAtStart;
}

// Takes the settings as an argument because the first probe runs before they are stored in the
// state. Duplicates are dropped, so a system proxy used for both http and https is probed once.
// Environment proxies are not collected; they carry a mark only when they share an address with
// one of these.
QStringList candidateAddresses(const SystemProxySettings& system) {
  QStringList addresses;
  for (const std::optional<QString>& address :
       {system.http, system.https, proxyState().app ? std::optional<QString>(proxyState().app->address()) : std::nullopt}) {
    if (address && !addresses.contains(*address)) addresses.append(*address);
  }
  return addresses;
}

}  // namespace

QString AppProxy::address() const {
  // Brackets keep the last colon the port separator: host "::1" with port 1080 gives "[::1]:1080".
  return host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(host).arg(port) : QStringLiteral("%1:%2").arg(host).arg(port);
}

QString AppProxy::routeEntry() const {
  return (scheme == QLatin1String("socks5") ? QStringLiteral("SOCKS5 ") : QStringLiteral("PROXY ")) + address();
}

std::optional<AppProxy> AppProxy::parse(const QString& url) {
  const std::optional<QString> normalized = normalizeProxyUrl(url);
  if (!normalized) return std::nullopt;
  const QUrl parsed(*normalized);
  // QUrl::port() is -1 when the URL names no port, so an address that still lacks one after
  // normalizing is refused.
  if (!parsed.isValid() || parsed.host().isEmpty() || parsed.port() <= 0) return std::nullopt;
  AppProxy proxy;
  proxy.scheme = parsed.scheme().toLower() == QLatin1String("socks5") ? QStringLiteral("socks5") : QStringLiteral("http");
  proxy.host = parsed.host();
  proxy.port = parsed.port();
  // Credentials are kept decoded ("p%40ss" becomes "p@ss"), since QNetworkProxy takes them as
  // plain text; firstRouteProxyUrl() encodes them again.
  proxy.user = parsed.userName(QUrl::FullyDecoded);
  proxy.password = parsed.password(QUrl::FullyDecoded);
  return proxy;
}

std::optional<QString> proxyHostPort(const QString& text) {
  QString value = text.trimmed();
  const int scheme = value.indexOf(QLatin1String("://"));
  if (scheme >= 0) value = value.mid(scheme + 3);
  if (value.endsWith(QLatin1Char('/'))) value.chop(1);
  const int colon = value.lastIndexOf(QLatin1Char(':'));
  // Refuses both a missing colon (-1) and an empty host (0).
  if (colon <= 0) return std::nullopt;
  bool ok = false;
  const int port = value.mid(colon + 1).toInt(&ok);
  if (!ok || port < 1 || port > 65535) return std::nullopt;
  return value;
}

bool proxyBypassMatches(const QString& pattern, const QString& host) {
  if (pattern == QLatin1String("<local>")) return !host.contains(QLatin1Char('.'));
  if (pattern.contains(QLatin1Char('/'))) return false;
  // ".example.com" becomes "*.example.com", which matches "a.example.com" but not "example.com"
  // itself.
  const QString wildcard = pattern.startsWith(QLatin1Char('.')) ? QLatin1Char('*') + pattern : pattern;
  // Escaping comes first so that dots stay literal; only the escaped "*" is then turned back into
  // a wildcard.
  const QRegularExpression expression(QRegularExpression::anchoredPattern(
      QRegularExpression::escape(wildcard).replace(QStringLiteral("\\*"), QStringLiteral(".*"))));
  return expression.match(host).hasMatch();
}

std::optional<QString> SystemProxySettings::proxyFor(const QUrl& url) const {
  const QString host = url.host().toLower();
  if (host.isEmpty()) return std::nullopt;
  for (const QString& pattern : exceptions) {
    if (proxyBypassMatches(pattern, host)) return std::nullopt;
  }
  // The two settings do not stand in for each other: an https URL gets none when only the http
  // proxy is set.
  return url.scheme().toLower() == QLatin1String("https") ? https : http;
}

SystemProxySettings SystemProxySettings::parseGsettings(const QString& output) {
  // Lines: "<schema> <key> <value>", the value in GVariant text form.
  QHash<QString, QString> values;
  static const QRegularExpression line(QStringLiteral(R"(^org\.gnome\.system\.proxy(\.\w+)?\s+([\w-]+)\s+(.*)$)"));
  for (const QString& raw : output.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch match = line.match(raw.trimmed());
    if (!match.hasMatch()) continue;
    // Keys are the schema's last part, a slash and the key: "org.gnome.system.proxy.http host
    // 'proxy.local'" is stored under "http/host", and the mode of the base schema under "/mode".
    values.insert(match.captured(1).mid(1) + QLatin1Char('/') + match.captured(2), match.captured(3).trimmed());
  }
  const auto unquote = [](QString text) {
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) text = text.mid(1, text.size() - 2);
    return text;
  };
  SystemProxySettings settings;
  if (unquote(values.value(QStringLiteral("/mode"))) != QLatin1String("manual")) return settings;
  // Joins host and port of one schema and lets proxyHostPort() check them; an empty host or a port
  // of 0 therefore means no proxy.
  const auto pick = [&](const QString& schema) -> std::optional<QString> {
    const QString host = unquote(values.value(schema + QStringLiteral("/host"))).trimmed();
    QString port = values.value(schema + QStringLiteral("/port"));
    if (port.startsWith(QLatin1String("uint32 "))) port = port.mid(7);
    if (host.isEmpty() || host.contains(QLatin1Char(' '))) return std::nullopt;
    return proxyHostPort(host + QLatin1Char(':') + port.trimmed());
  };
  settings.http = pick(QStringLiteral("http"));
  settings.https = pick(QStringLiteral("https"));
  QString ignore = values.value(QStringLiteral("/ignore-hosts"));
  // GVariant writes an empty string array as "@as []", so the type prefix has to go before the
  // bracket test.
  if (ignore.startsWith(QLatin1String("@as "))) ignore = ignore.mid(4);
  if (ignore.startsWith(QLatin1Char('[')) && ignore.endsWith(QLatin1Char(']'))) {
    static const QRegularExpression item(QStringLiteral(R"('([^']*)')"));
    for (auto it = item.globalMatch(ignore); it.hasNext();) {
      // Lower-cased because proxyFor() lower-cases the host and the pattern match is
      // case-sensitive.
      const QString pattern = it.next().captured(1).trimmed().toLower();
      if (!pattern.isEmpty()) settings.exceptions.append(pattern);
    }
  }
  return settings;
}

namespace {

// Blocking; runs on a worker thread. Starting a child costs the thread that starts it (the fork of
// a process this size), which is not the UI thread's to pay.
SystemProxySettings readGsettingsHere(std::chrono::milliseconds timeout) {
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return {};
  QProcess process;
  process.setProgram(gsettings);
  process.setArguments({QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
  process.setStandardInputFile(QProcess::nullDevice());
  // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
  // child gets its own process group, is killed if the thread that started it ends, and has the
  // default SIGPIPE handling restored.
  process.setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_DFL);
  });
  QElapsedTimer clock;
  clock.start();
  process.start();
  // Both waits share one budget: of 3000 ms, a start that took 200 ms leaves 2800. The floor of 1
  // matters because QProcess reads a negative limit as waiting without end.
  const auto left = [&] { return int(std::max<qint64>(1, timeout.count() - clock.elapsed())); };
  if (!process.waitForStarted(left())) return {};
  if (!process.waitForFinished(left())) {
    process.kill();
    // Gives the killed child up to a second to be reaped, so the call can outlast `timeout` by
    // that much.
    process.waitForFinished(1000);
    return {};
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return {};
  return SystemProxySettings::parseGsettings(QString::fromUtf8(process.readAllStandardOutput()));
}

}  // namespace

QCoro::Task<SystemProxySettings> SystemProxySettings::read(std::chrono::milliseconds timeout) {
  try {
    QFuture<SystemProxySettings> reading = QtConcurrent::run([timeout] {
      // Failures inside the worker become empty settings here; the outer handler covers starting
      // the work and awaiting it.
      try {
        return readGsettingsHere(timeout);
      } catch (...) {
        return SystemProxySettings{};
      }
    });
    co_return co_await std::move(reading);
  } catch (...) {
    co_return SystemProxySettings{};
  }
}

std::optional<QString> environmentProxyEntry(const QUrl& url, const ProxyEnvironment& environment) {
  const QString host = url.host().toLower();
  // NO_PROXY is used only when no_proxy is absent, while the proxy variables below also move on to
  // the upper-case name when the lower-case one is blank.
  const QString noProxy = environment.value(QStringLiteral("no_proxy"), environment.value(QStringLiteral("NO_PROXY")));
  if (noProxyMatches(noProxy, host)) return std::nullopt;
  const bool secure = url.scheme().toLower() == QLatin1String("https");
  const QStringList names = secure ? QStringList{QStringLiteral("https_proxy"), QStringLiteral("HTTPS_PROXY")}
                                   : QStringList{QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY")};
  for (const QString& name : names) {
    const QString value = environment.value(name).trimmed();
    if (value.isEmpty()) continue;
    // A bare host:port means an http proxy, as curl reads it.
    const std::optional<AppProxy> proxy = AppProxy::parse(value.contains(QLatin1String("://")) ? value : QStringLiteral("http://") + value);
    // An unreadable value ends the search; the upper-case variable is not tried in its place.
    if (!proxy) return std::nullopt;
    // Registers the credentials as a side effect, since the route text has no room for them. An
    // entry already there is kept, so those of the app proxy are not overwritten.
    if (!proxy->user.isEmpty() && !proxyState().credentials.contains(proxy->address()))
      proxyState().credentials.insert(proxy->address(), ProxyCredentials{proxy->user, proxy->password});
    return proxy->routeEntry();
  }
  return std::nullopt;
}

// With app entry "PROXY a:1", system proxy "b:2" marked unreachable, an empty environment and a
// non-loopback URL, the result is "PROXY a:1; DIRECT; PROXY b:2". Duplicates are compared with
// their kind, so "SOCKS5 a:1" and "PROXY a:1" both stay.
QString toolProxyRoute(const QUrl& url, const std::optional<QString>& appProxyEntry, const ProxyEnvironment& environment,
                       const SystemProxySettings& system, const QSet<QString>& unreachable) {
  if (isLoopbackHost(url.host().toLower())) return QStringLiteral("DIRECT");
  QStringList candidates;
  const auto add = [&](const QString& entry) {
    if (!entry.isEmpty() && entry != QLatin1String("DIRECT") && !candidates.contains(entry)) candidates.append(entry);
  };
  if (appProxyEntry) add(*appProxyEntry);
  if (const std::optional<QString> fromEnvironment = environmentProxyEntry(url, environment)) add(*fromEnvironment);
  if (const std::optional<QString> fromSystem = system.proxyFor(url)) add(QStringLiteral("PROXY ") + *fromSystem);
  QStringList answered;
  QStringList silent;
  for (const QString& candidate : candidates) {
    const QString address = candidate.mid(candidate.indexOf(QLatin1Char(' ')) + 1);
    (unreachable.contains(address) ? silent : answered).append(candidate);
  }
  answered.append(QStringLiteral("DIRECT"));
  return (answered + silent).join(QStringLiteral("; "));
}

QCoro::Task<void> ToolProxy::systemSettingsRead() {
  ToolProxyState& state = proxyState();
  if (!state.systemRead) {
    const auto flight = std::make_shared<ProxyFlight>();
    // Published before the first suspension, so callers that arrive during the read wait for this
    // flight and do not start a second one.
    state.systemRead = flight;
    SystemProxySettings settings;
    try {
      settings = co_await (state.systemReader ? state.systemReader() : SystemProxySettings::read());
    } catch (...) {
      settings = {};
    }
    // The probe comes before the settings are stored, so findProxy() does not offer a system proxy
    // that has not been probed yet.
    co_await probeEach(candidateAddresses(settings));
    proxyState().system = settings;
    flight->finish();
  } else {
    co_await ProxyFlight::Wait{state.systemRead};
  }
}

QCoro::Task<void> ToolProxy::ready() {
  co_await systemSettingsRead();
  // The second pass rechecks after the wait and probes again if the app proxy changed meanwhile.
  // Two passes are the limit, so repeated changes cannot hold a caller indefinitely.
  for (int pass = 0; pass < 2; ++pass) {
    ToolProxyState& now = proxyState();
    const std::optional<QString> app = now.app ? std::optional<QString>(now.app->address()) : std::nullopt;
    // Marks 29 s old are still used, marks 30 s old are not; a different app proxy address makes
    // them stale at any age.
    if (now.lastProbe && now.lastProbe->secsTo(proxyNow()) < kReprobeAfter.count() && now.probedApp == app) co_return;
    if (!now.reprobe) {
      const auto flight = std::make_shared<ProxyFlight>();
      now.reprobe = flight;
      [](std::shared_ptr<ProxyFlight> done) -> QCoro::Task<void> {
        co_await probeEach(candidateAddresses(proxyState().system));
        // Clears the slot only if it still holds this flight, as a reset may have let another one
        // take its place. Clearing precedes finish() so that woken callers do not find a finished
        // flight to join.
        if (proxyState().reprobe == done) proxyState().reprobe.reset();
        done->finish();
      }(flight);
    }
    // The slot may already be empty again, because a probe without candidates completes without
    // suspending.
    if (const std::shared_ptr<ProxyFlight> running = proxyState().reprobe) co_await ProxyFlight::Wait{running};
  }
}

// Does not wait: it uses the marks and system settings as they stand, and reads the environment
// anew on each call.
QString ToolProxy::findProxy(const QUrl& url) {
  const ToolProxyState& state = proxyState();
  return toolProxyRoute(url, state.app ? std::optional<QString>(state.app->routeEntry()) : std::nullopt, currentEnvironment(),
                        state.system, state.unreachable);
}

QList<QNetworkProxy> ToolProxy::routeProxies(const QUrl& url) {
  QList<QNetworkProxy> proxies;
  for (const QString& entry : findProxy(url).split(QStringLiteral("; "))) {
    // NoProxy is explicit because a default QNetworkProxy would fall back to the application
    // proxy.
    proxies.append(entry == QLatin1String("DIRECT") ? QNetworkProxy(QNetworkProxy::NoProxy) : proxyOfEntry(entry));
  }
  return proxies;
}

std::optional<QString> ToolProxy::firstRouteProxyUrl(const QUrl& url) {
  const QList<QNetworkProxy> route = routeProxies(url);
  if (route.isEmpty() || route.front().type() == QNetworkProxy::NoProxy) return std::nullopt;
  const QNetworkProxy& first = route.front();
  QUrl proxy;
  proxy.setScheme(first.type() == QNetworkProxy::Socks5Proxy ? QStringLiteral("socks5") : QStringLiteral("http"));
  proxy.setHost(first.hostName());
  proxy.setPort(first.port());
  if (!first.user().isEmpty()) {
    proxy.setUserName(first.user());
    if (!first.password().isEmpty()) proxy.setPassword(first.password());
  }
  return proxy.toString(QUrl::FullyEncoded);
}

QString ToolProxy::summary() {
  const ToolProxyState& state = proxyState();
  QStringList parts;
  if (state.app) parts.append(state.unreachable.contains(state.app->address()) ? QStringLiteral("app (unreachable)") : QStringLiteral("app"));
  const ProxyEnvironment environment = currentEnvironment();
  // One non-blank variable is enough, and the break keeps "env" from being listed more than once.
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
    if (!environment.value(QString::fromLatin1(name)).trimmed().isEmpty()) {
      parts.append(QStringLiteral("env"));
      break;
    }
  }
  if (state.system.http || state.system.https) {
    // One mark stands for the system setting: that of the https proxy, or of the http proxy when
    // there is no https one.
    const QString looked = state.system.https ? *state.system.https : *state.system.http;
    parts.append(state.unreachable.contains(looked) ? QStringLiteral("system (unreachable)") : QStringLiteral("system"));
  }
  return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char('+'));
}

// Tests only that a TCP connection opens; no proxy handshake takes place. With the default limits
// the answer takes about 5 s at most, 3 for the lookup and 2 for the connection.
QCoro::Task<bool> ToolProxy::isReachable(QString address, std::chrono::milliseconds lookupTimeout,
                                         std::chrono::milliseconds connectTimeout) {
  const QUrl url(QStringLiteral("http://") + address);
  if (!url.isValid() || url.host().isEmpty() || url.port() <= 0) co_return false;
  QHostAddress target;
  // A literal IP address needs no lookup and goes straight to the connection.
  if (!target.setAddress(url.host())) {
    auto found = std::make_shared<std::optional<QHostAddress>>();
    auto flight = std::make_shared<ProxyFlight>();
    QObject context;
    // Lookup and timer race to finish the same flight. Result and flight are shared with the
    // callback, and the local context object drops a late answer once this coroutine has ended.
    QHostInfo::lookupHost(url.host(), &context, [found, flight](const QHostInfo& info) {
      if (!info.addresses().isEmpty()) found->emplace(info.addresses().front());
      if (!flight->done) flight->finish();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &limit, [flight] {
      if (!flight->done) flight->finish();
    });
    limit.start(lookupTimeout);
    co_await ProxyFlight::Wait{flight};
    // Still empty when the lookup failed or the timer won.
    if (!*found) co_return false;
    target = **found;
  }
  QTcpSocket socket;
  const bool connected = co_await qCoro(socket).connectToHost(target, static_cast<quint16>(url.port()), QIODevice::ReadWrite, connectTimeout);
  socket.abort();
  co_return connected;
}

// An invalid address clears the app proxy just as none does. Marks are left alone; the next
// ready() sees a changed address and probes it. Credentials replace earlier ones for the same
// address and stay registered after the proxy is cleared.
void ToolProxy::useAppProxy(const std::optional<QString>& proxyUrl) {
  ToolProxyState& state = proxyState();
  state.app = proxyUrl ? AppProxy::parse(*proxyUrl) : std::nullopt;
  if (state.app && !state.app->user.isEmpty())
    state.credentials.insert(state.app->address(), ProxyCredentials{state.app->user, state.app->password});
}

void ToolProxy::setEnvironment(std::function<ProxyEnvironment()> environment) { proxyState().environment = std::move(environment); }

void ToolProxy::setSystemReader(std::function<QCoro::Task<SystemProxySettings>()> reader) {
  proxyState().systemReader = std::move(reader);
}

// The replacement receives just the address; the lookup and connect limits belong to the default
// probe.
void ToolProxy::setReachability(std::function<QCoro::Task<bool>(QString)> probe) { proxyState().reachability = std::move(probe); }

void ToolProxy::setClock(std::function<QDateTime()> clock) { proxyState().clock = std::move(clock); }

// Injected sources and registered credentials survive the reset. A probe still running keeps its
// own reference to its flight and so can still wake its waiters.
void ToolProxy::resetForTesting() {
  ToolProxyState& state = proxyState();
  state.app.reset();
  state.system = {};
  state.unreachable.clear();
  state.systemRead.reset();
  state.reprobe.reset();
  state.lastProbe.reset();
  state.probedApp.reset();
}

}  // namespace app::core

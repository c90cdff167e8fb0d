// Speed of the browser cookie vault on the Secret Service: one write and one read of a session's
// cookies, beside secret-tool storing and looking up the same text (one process start each) in the
// same run. Run it on a private bus (dbus-run-session); when no keyring answers there, it starts a
// gnome-keyring of its own over a throwaway folder. Its items are filed under a service of its own
// and removed afterwards.

#include "../downloads/bench_await.h"
#include "features/browser/data/services/browser_secret_storage.h"
#include "features/browser/data/services/browser_session_cookie_vault.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>

#include <benchmark/benchmark.h>

#include <memory>
#include <signal.h>

namespace {
namespace browser_vault_bench {

const QString kService = QStringLiteral("com.example.browser-vault-bench");
const QString kIntent = QStringLiteral("intent_0123456789abcdef01234567");

// A session's cookie file of about 2 KiB.
QString cookieJar() {
  QString jar = QStringLiteral("# Netscape HTTP Cookie File\n");
  for (int i = 0; i < 24; ++i) {
    jar += QStringLiteral(".example.test\tTRUE\t/\tTRUE\t0\tcookie%1\t%2\n").arg(i).arg(QString(60, QLatin1Char('v')));
  }
  return jar;
}

// A keyring of the bench's own, started when the bus has none.
struct BenchKeyring {
  QTemporaryDir home;
  qint64 pid = 0;
  ~BenchKeyring() {
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  }
};

// Empty when a Secret Service answers; else why not.
std::string ensureSecretService() {
  static std::unique_ptr<BenchKeyring> own;
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (bus == nullptr) return "no session bus: run under dbus-run-session";
  const QString name = QStringLiteral("org.freedesktop.secrets");
  if (bus->isServiceRegistered(name)) return {};
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) return "no gnome-keyring-daemon";
  own = std::make_unique<BenchKeyring>();
  const QDir home(own->home.path());
  QDir().mkpath(home.filePath(QStringLiteral("data")));
  QDir().mkpath(home.filePath(QStringLiteral("runtime")));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
  QProcess daemon;
  daemon.setProcessEnvironment(environment);
  daemon.setStandardOutputFile(QProcess::nullDevice());
  daemon.setStandardErrorFile(QProcess::nullDevice());
  daemon.setProgram(QStringLiteral("sh"));
  daemon.setArguments({QStringLiteral("-c"),
                       QStringLiteral("printf bench-password | exec gnome-keyring-daemon --foreground --unlock "
                                      "--components=secrets")});
  if (!daemon.startDetached(&own->pid)) return "gnome-keyring-daemon did not start";
  for (int attempt = 0; attempt < 200 && !bus->isServiceRegistered(name); ++attempt) QThread::msleep(50);
  return bus->isServiceRegistered(name) ? std::string() : "the keyring did not come up";
}

QString secretTool(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), arguments);
  tool.waitForStarted(10000);
  if (!input.isEmpty()) tool.write(input);
  tool.closeWriteChannel();
  tool.waitForFinished(30000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

void BM_BrowserCookieVaultWriteAndRead(benchmark::State& state) {
  if (const std::string why = ensureSecretService(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const auto storage = app::browser::BrowserSecretStorage::keychain(kService, std::chrono::seconds(20));
  app::browser::BrowserSessionCookieVault vault(storage);
  const QString jar = cookieJar();
  for (auto _ : state) {
    const bool written = app::bench::awaitInLoop(vault.write(kIntent, jar, {}));
    const std::optional<app::browser::BrowserSessionCredentials> read =
        app::bench::awaitInLoop(vault.readCredentials(kIntent));
    if (!written || !read || read->cookies != jar) state.SkipWithError("the vault did not keep the cookies");
  }
  app::bench::awaitInLoop(vault.remove(kIntent));
  static_cast<void>(app::bench::awaitInLoop(storage->remove(app::browser::BrowserSessionCookieVault::indexKey())));
}
BENCHMARK(BM_BrowserCookieVaultWriteAndRead)->Unit(benchmark::kMillisecond);

// The anchor: the same text stored and looked up by secret-tool.
void BM_BrowserCookieVaultSecretToolStoreAndLookup(benchmark::State& state) {
  if (const std::string why = ensureSecretService(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
    state.SkipWithError("secret-tool is not installed");
    return;
  }
  const QByteArray value = cookieJar().toUtf8();
  const QStringList attributes{QStringLiteral("server"), kService, QStringLiteral("user"), QStringLiteral("anchor")};
  for (auto _ : state) {
    secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=bench")} + attributes, value);
    const QString found = secretTool(QStringList{QStringLiteral("lookup")} + attributes);
    if (found.toUtf8() != value) state.SkipWithError("secret-tool did not give the value back");
  }
  secretTool(QStringList{QStringLiteral("clear")} + attributes);
}
BENCHMARK(BM_BrowserCookieVaultSecretToolStoreAndLookup)->Unit(benchmark::kMillisecond);

}  // namespace browser_vault_bench
}  // namespace

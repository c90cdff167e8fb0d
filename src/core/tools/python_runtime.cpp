/*
 * Picks a Python by running each existing candidate with --version and handing the printed text to
 * an acceptance rule, then settles whether that Python needs a certificate file. Both detections
 * share firstAccepted, so the order of the candidate list decides which interpreter wins. Only the
 * zip-application detection keeps its result in the preferences, and it asks the remembered path
 * before it searches. The certificate step is given its Python as an argument and keeps no state
 * except the file in the tool folder.
 */
#include "core/tools/python_runtime.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_versions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <functional>

namespace app::core {

namespace {

using namespace std::chrono_literals;

// What "<python> --version" prints, or nothing when it gave no answer.
QCoro::Task<std::optional<QString>> pythonVersion(QString python, ToolRunner runner) {
  const QStringList arguments{QStringLiteral("--version")};
  const ToolRun run = co_await runner(python, arguments, 10s);
  if (!run.exitedWith(0)) co_return std::nullopt;
  // Pythons before 3.4 wrote it to standard error.
  const QString text = (run.standardOutput + run.standardError).trimmed();
  // Exit code 0 with blank output counts as no answer too, so callers need not judge an empty
  // version text.
  if (text.isEmpty()) co_return std::nullopt;
  co_return text;
}

// Candidates are asked one after another and the search stops at the first accepted one, so later
// interpreters are not started. One that gives no version is passed over like one that is refused.
QCoro::Task<std::optional<QString>> firstAccepted(PythonSearch search, std::function<bool(const QString&)> accepts) {
  for (const QString& candidate : search.candidates) {
    if (!QFileInfo(candidate).isFile()) continue;
    const std::optional<QString> version = co_await pythonVersion(candidate, search.runner);
    if (version && accepts(*version)) co_return candidate;
  }
  co_return std::nullopt;
}

}  // namespace

QStringList defaultPythonCandidates() {
  QStringList candidates{QStringLiteral("/usr/local/bin/python3"), QStringLiteral("/usr/bin/python3")};
  for (const char* folder : {"/usr/local/bin/", "/usr/bin/"}) {
    // Counts down so that newer versions come first: 3.14, 3.13, 3.12 and 3.11 in /usr/local/bin,
    // then the same four in /usr/bin.
    for (int minor = 14; minor >= 11; --minor) {
      candidates.append(QString::fromLatin1(folder) + QStringLiteral("python3.") + QString::number(minor));
    }
  }
  candidates.append(QStringLiteral("/usr/local/bin/python3.10"));
  candidates.append(QStringLiteral("/usr/bin/python3.10"));
  return candidates;
}

QCoro::Task<std::optional<QString>> detectZipappPythonCached(std::shared_ptr<preferences::PreferenceStore> preferences,
                                                             PythonSearch search) {
  if (!preferences) {
    const std::function<bool(const QString&)> accepts = &runsYtDlpZipapp;
    std::optional<QString> found = co_await firstAccepted(search, accepts);
    co_return found;
  }

  const QString cachedKey = QString::fromLatin1(kCachedZipappPythonKey);
  const QString legacyKey = QString::fromLatin1(kLegacyCachedPythonKey);
  // The older key is dropped without reading its value; a path stored there is not carried over.
  if (preferences->containsKey(legacyKey)) {
    co_await preferences->remove(legacyKey);
  }

  const std::optional<QString> cached = preferences->getString(cachedKey).dataOrNull();
  if (cached && !cached->isEmpty() && QFileInfo(*cached).isFile()) {
    const std::optional<QString> version = co_await pythonVersion(*cached, search.runner);
    // A Python that could not be asked this time keeps its place.
    if (!version || runsYtDlpZipapp(*version)) co_return cached;
  }

  const std::function<bool(const QString&)> accepts = &runsYtDlpZipapp;
  const std::optional<QString> found = co_await firstAccepted(search, accepts);
  if (found) {
    co_await preferences->setString(cachedKey, *found);
  } else if (preferences->containsKey(cachedKey)) {
    // Reached when the remembered path is gone, empty or refused and no candidate took its place.
    co_await preferences->remove(cachedKey);
  }
  co_return found;
}

QCoro::Task<std::optional<QString>> detectGalleryDlPython(PythonSearch search) {
  const std::function<bool(const QString&)> accepts = &runsGalleryDlPip;
  std::optional<QString> found = co_await firstAccepted(search, accepts);
  co_return found;
}

QCoro::Task<std::optional<QString>> preparePythonCaBundle(std::optional<QString> python, QString toolFolder,
                                                          ToolRunner runner, QString systemRoots) {
  const QString bundle = QDir(toolFolder).filePath(QString::fromLatin1(kPythonCaBundleName));
  const auto existing = [&bundle]() -> std::optional<QString> {
    if (QFileInfo(bundle).isFile()) return bundle;
    return std::nullopt;
  };
  if (!python) {
    if (QFileInfo::exists(bundle)) QFile::remove(bundle);
    co_return std::nullopt;
  }

  // Python reports cafile and capath as None when the default locations do not exist, so 1 means a
  // store is present and 0 means none.
  const QStringList probeArguments{
      QStringLiteral("-c"),
      QStringLiteral("import ssl;p=ssl.get_default_verify_paths();print(int(bool(p.cafile or p.capath)))")};
  const ToolRun probe = co_await runner(*python, probeArguments, 10s);
  const QString answer = probe.exitedWith(0) ? probe.standardOutput.trimmed() : QString();
  if (answer == QStringLiteral("1")) {
    if (QFileInfo::exists(bundle)) QFile::remove(bundle);
    co_return std::nullopt;
  }
  // A failed or unreadable probe says nothing about the store, so an earlier bundle stays in use
  // and none is created.
  if (answer != QStringLiteral("0")) co_return existing();

  QFile roots(systemRoots);
  if (!roots.open(QIODevice::ReadOnly)) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Python certificate check skipped: ") + roots.errorString());
    co_return existing();
  }
  const QByteArray pem = roots.readAll();
  if (!pem.contains("-----BEGIN CERTIFICATE-----")) co_return existing();
  // QSaveFile writes "<name>.XXXXXX" and renames it over the file once flushed.
  QSaveFile file(bundle);
  // The three steps stop at the first failure, and until commit succeeds the earlier bundle is
  // untouched, which is why existing() can still return it.
  if (!file.open(QIODevice::WriteOnly) || file.write(pem) != pem.size() || !file.commit()) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Python certificate check skipped: ") + file.errorString());
    co_return existing();
  }
  appLogger.info(QStringLiteral("🐍 [BinaryManager] Python has no certificate store; using the system roots for yt-dlp"));
  co_return bundle;
}

}  // namespace app::core

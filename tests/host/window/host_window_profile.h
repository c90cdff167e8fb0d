#pragma once

// A fresh profile for the host executable started by a test: its data under `root`, the instance
// socket in a private runtime folder, and tool releases from a loopback port nobody answers, so
// that no test reaches the internet.

#include "support/child_runs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>

namespace app::testing {

// `appFolder` is the brand's folder under root/data, where the preferences go.
inline QProcessEnvironment hostWindowProfile(const QString& root, const QString& appFolder) {
  QProcessEnvironment environment = childTestEnvironment();
  const QString runtime = QDir(root).filePath(QStringLiteral("runtime"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  environment.insert(QStringLiteral("HOME"), root);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(root).filePath(QStringLiteral("data")));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(root).filePath(QStringLiteral("config")));
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  QDir().mkpath(appFolder);
  QFile preferences(QDir(appFolder).filePath(QStringLiteral("preferences.json")));
  if (!preferences.exists() && preferences.open(QIODevice::WriteOnly)) {
    preferences.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9",
                          "tool_source_code_hosting_root": "http://127.0.0.1:9"})");
  }
  return environment;
}

}  // namespace app::testing

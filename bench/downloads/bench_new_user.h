#pragma once

// What the download road benches share: ffmpeg run quietly to make their media, and a new user's
// profile under a folder of the bench's own.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::bench {

// ffmpeg with `arguments` (in `workingFolder` when one is given); true once it made its output.
inline bool runBenchFfmpeg(const QStringList& arguments, const QString& workingFolder = {}) {
  QProcess ffmpeg;
  if (!workingFolder.isEmpty()) ffmpeg.setWorkingDirectory(workingFolder);
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  ffmpeg.setStandardOutputFile(QProcess::nullDevice());
  ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
  return ffmpeg.waitForFinished(600000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

struct BenchNewUser {
  QString downloads;    // the download folder the settings name
  QString bare;         // a folder for the bare tools' runs
  QString preferences;  // the preferences file
};

// HOME and the XDG folders moved under `root`, with a new user's settings there: only the tool
// sources point at nothing, and a failure is not retried.
inline BenchNewUser prepareBenchNewUser(const QString& root) {
  qputenv("HOME", root.toUtf8());
  qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_CACHE_HOME", QDir(root).filePath(QStringLiteral("cache")).toUtf8());
  BenchNewUser user{QDir(root).filePath(QStringLiteral("Downloads")), QDir(root).filePath(QStringLiteral("bare")),
                    QDir(root).filePath(QStringLiteral("preferences.json"))};
  QDir().mkpath(user.downloads);
  QDir().mkpath(user.bare);
  QFile file(user.preferences);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9", "tool_source_code_hosting_root": "http://127.0.0.1:9",
                   "settings_auto_retry_enabled": false, "settings_download_path": ")" +
               user.downloads.toUtf8() + "\"}");
  }
  return user;
}

}  // namespace app::bench

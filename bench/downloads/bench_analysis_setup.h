#pragma once

// What the analysis benches share: a loopback page embedding a short clip that ffmpeg makes, and a
// yt-dlp engine over the system's tools.

#include "bench_await.h"
#include "bench_folder_server.h"
#include "bridge/native_bridge.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>

namespace app::bench {

// Writes "clip.mp4" (2 s of H.264 and AAC: a download checks that a clip not marked video-only
// has sound) and "page.html" embedding it into `folder`, then serves the folder; answers the
// port, or 0 with `error` set.
inline int serveBenchClipPage(QProcess& server, const QString& folder, QString& error) {
  QDir().mkpath(folder);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x240:rate=25"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-c:a"), QStringLiteral("aac"),
                folder + QStringLiteral("/clip.mp4")});
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
    error = QStringLiteral("ffmpeg could not make the clip");
    return 0;
  }
  QFile page(folder + QStringLiteral("/page.html"));
  page.open(QIODevice::WriteOnly);
  page.write("<html><head><title>Bench clip</title></head><body><video src=\"/clip.mp4\"></video></body></html>");
  page.close();
  return startFolderServer(server, folder);
}

// A yt-dlp engine with its tool registry and workspace under `root`; both stay for the process.
// False with `error` set when the native core or yt-dlp is missing.
inline bool startBenchYtDlpEngine(const QString& root, core::BinaryManager*& tools,
                                  engines::YtDlpDataSource*& source, QString& error) {
  if (bridge::NativeBridge::initialize().isFailure()) {
    error = QStringLiteral("the native core did not load");
    return false;
  }
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = QDir(root).filePath(QStringLiteral("appdata"));
  tools = new core::BinaryManager(std::move(toolOptions));
  engines::YtDlpDataSource::Options options;
  options.binaryManager = tools;
  options.workspaceRoot = QDir(root).filePath(QStringLiteral("engine"));
  source = new engines::YtDlpDataSource(std::move(options));
  awaitInLoop([](engines::YtDlpDataSource* engine) -> QCoro::Task<void> { co_await engine->initialize(); }(source));
  if (!source->tools().ytDlpPath()) {
    error = QStringLiteral("yt-dlp is not installed");
    return false;
  }
  return true;
}

// The bare `yt-dlp -J` of `url` with the arguments the engine's analysis uses; true when it
// answered.
inline bool runBareAnalysis(engines::YtDlpDataSource& source, const QString& url) {
  engines::YtDlpAnalysisRequest request;
  request.url = url;
  const engines::YtDlpCommand command = engines::buildAnalysisCommand(request, source.tools().capabilities());
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(*source.tools().ytDlpPath(), command.arguments);
  return process.waitForFinished(120000) && process.exitCode() == 0;
}

}  // namespace app::bench

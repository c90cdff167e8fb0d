#pragma once

// Shared pieces of the tool registry tests: stand-in tools, a runner that records what it ran,
// and the Debian tools when they are installed.

#include "core/preferences/preference_store.h"
#include "core/tools/binary_type.h"
#include "core/tools/tool_process.h"
#include "support/fake_tool.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Readable failure output for the Qt values these tests compare.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[';
  for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *os << ']';
}

namespace app::testing {

// QCoro::waitFor needs a default-constructible value; results have none.
template <typename T>
T awaitValue(QCoro::Task<T> task) {
  auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
  return *QCoro::waitFor(wrapped(std::move(task)));
}

// A script tool that prints `versionLine` and exits 0, whatever it is asked.
inline FakeTool versionTool(const QByteArray& versionLine) {
  FakeTool tool;
  tool.out(versionLine);
  return tool;
}

// Writes the script and, when `size` is larger, pads the file to `size` bytes (sparse, after the
// script's final exit, so bash never reads the padding).
inline QString writeToolFile(const QString& folder, const QString& name, const FakeTool& tool, qint64 size = 0) {
  QDir().mkpath(folder);
  const QString path = writeScriptTool(folder, name, tool);
  if (!path.isEmpty() && size > QFileInfo(path).size()) {
    QFile file(path);
    EXPECT_TRUE(file.resize(size)) << path.toStdString();
  }
  return path;
}

// Version lines of a plausible set of system tools.
inline QByteArray versionLineOf(core::BinaryType type) {
  switch (type) {
    case core::BinaryType::ytDlp: return "2024.08.06";
    case core::BinaryType::ffmpeg: return "ffmpeg version 6.1.1-test Copyright (c) 2000-2024 the FFmpeg developers";
    case core::BinaryType::galleryDl: return "1.27.2";
    case core::BinaryType::deno: return "v20.11.1";
  }
  return {};
}

// yt-dlp, ffmpeg with ffprobe, gallery-dl and node, each answering its version, in `folder`.
inline void writeSystemToolSet(const QString& folder) {
  writeToolFile(folder, QStringLiteral("yt-dlp"), versionTool(versionLineOf(core::BinaryType::ytDlp)));
  writeToolFile(folder, QStringLiteral("ffmpeg"), versionTool(versionLineOf(core::BinaryType::ffmpeg)));
  writeToolFile(folder, QStringLiteral("ffprobe"), versionTool("ffprobe version 6.1.1-test Copyright (c) 2007-2024"));
  writeToolFile(folder, QStringLiteral("gallery-dl"), versionTool(versionLineOf(core::BinaryType::galleryDl)));
  writeToolFile(folder, QStringLiteral("node"), versionTool(versionLineOf(core::BinaryType::deno)));
}

// Runs programs for real and keeps a list of what was run ("<file name> <arguments>").
class RecordingRunner {
 public:
  core::ToolRunner runner() const {
    return [calls = calls_](QString program, QStringList arguments, std::chrono::milliseconds limit) {
      calls->append(QFileInfo(program).fileName() + u' ' + arguments.join(u' '));
      return core::runToolProgram(std::move(program), std::move(arguments), limit);
    };
  }
  QStringList calls() const { return *calls_; }
  qsizetype count(const QString& call) const { return calls_->count(call); }
  void clear() const { calls_->clear(); }

 private:
  std::shared_ptr<QStringList> calls_ = std::make_shared<QStringList>();
};

inline std::shared_ptr<preferences::PreferenceStore> openPreferences(const QString& filePath) {
  preferences::PreferenceStore::Options options;
  options.filePath = filePath;
  auto opened = awaitValue(preferences::PreferenceStore::open(options));
  EXPECT_TRUE(opened.isSuccess());
  return opened.isSuccess() ? opened.dataOrThrow() : nullptr;
}

// Waits until every write made to `store` so far has reached its file: writes are persisted in
// order, so a last write of our own completes after them.
inline void settlePreferences(preferences::PreferenceStore& store) {
  QCoro::waitFor(store.setBool(QStringLiteral("test_settle_marker"), true));
  QCoro::waitFor(store.remove(QStringLiteral("test_settle_marker")));
}

// The distribution's program, or empty when the package is not installed.
inline QString installedSystemTool(const QString& name) {
  const QString path = QStringLiteral("/usr/bin/") + name;
  const QFileInfo info(path);
  return info.isFile() && info.isExecutable() ? path : QString();
}

}  // namespace app::testing

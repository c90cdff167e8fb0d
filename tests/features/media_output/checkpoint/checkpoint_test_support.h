/*
 * Builds the material of the checkpoint tests and keeps a journal open for them. A shape struct is
 * turned into a handoff document, which reads the asset sizes from disk, so the files have to be
 * written before the bundle is built. HeldLease then runs withLease in the background and parks
 * inside its callback, which lets a test call the handle step by step and end the lease when it
 * wants. The revision helpers go around the handle and read or write the journal's files directly.
 * Refusals are compared as plain text, with "accepted" standing for success.
 */
#pragma once

// Workspaces with real files, handoff documents that name them, and a lease held open while a
// test drives the handle one awaited call at a time.

#include "features/media_output/public/checkpoint/media_output_checkpoint.h"

#include "bridge/native_bridge.h"
#include "core/database/database_errors.h"
#include "core/files/file_system_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPromise>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace app::media_output::checkpoint_testing {

using Json = nlohmann::ordered_json;

template <typename T>
QString refusalText(const core::Result<T>& result) {
  // The casts are tried in order and the first match decides the text. Argument errors carry the
  // prefix "argument:" and the argument's name, and file-system errors show only their code, so
  // expectations do not depend on system message wording.
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (!error) return QStringLiteral("accepted");
  if (const auto* format = dynamic_cast<const database::FormatException*>(error.get())) return format->message();
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
  if (const auto* argument = dynamic_cast<const database::ArgumentError*>(error.get())) return QStringLiteral("argument:") + argument->name();
  if (const auto* fs = dynamic_cast<const core::FileSystemException*>(error.get())) {
    return QStringLiteral("fs:%1").arg(fs->errorCode());
  }
  return QStringLiteral("other:") + error->toString();
}

// The message of a state, format or argument error; "fs:<errno>" for a file-system error;
// "accepted" for a success.
template <typename T>
std::string refusalOf(const core::Result<T>& result) {
  return refusalText(result).toStdString();
}

// One asset of the document. The role decides whether a track is written for it: "media" gets one,
// a role such as "cover" does not.
struct AssetShape {
  QString name;
  const char* role = "media";
};

// The parts of a document that tests vary; the defaults describe a merged mp4 without an edit.
// Tests fill it with designated initializers, which must follow the order of declaration, so
// moving a field breaks them.
struct BundleShape {
  const char* layout = "merged";
  QList<AssetShape> assets;
  QString container = QStringLiteral("mp4");
  bool contentEdit = false;
  bool splitAfterEdit = false;
  bool coverSidecar = false;
  const char* subtitleDelivery = "embedded";
};

// A version-6 handoff document whose asset sizes are those of the files in `workspace`.
inline Json bundleJson(const QString& workspace, const BundleShape& shape) {
  Json assets = Json::array();
  Json tracks = Json::array();
  int index = 0;
  for (const AssetShape& asset : shape.assets) {
    // QFileInfo reports size 0 for a missing file, so an asset that was not written yet is
    // recorded with 0 bytes instead of failing here.
    const qint64 bytes = QFileInfo(workspace + QLatin1Char('/') + asset.name).size();
    assets.push_back(Json{{"name", asset.name.toStdString()}, {"role", asset.role}, {"bytes", bytes}, {"durationSeconds", nullptr}});
    // Identities count media assets only. With a.mp4, b.mp4, c.mp4 and a cover, the tracks are v0,
    // v1 and v2.
    if (std::string(asset.role) == "media") {
      tracks.push_back(Json{{"asset", asset.name.toStdString()}, {"index", 0}, {"type", "video"},
                            {"identity", "v" + std::to_string(index++)}, {"language", nullptr}});
    }
  }
  Json request = Json::object();
  request["container"] = shape.container.toStdString();
  request["audioOnly"] = false;
  request["playbackProfile"] = false;
  request["playbackTarget"] = nullptr;
  request["videoCodec"] = nullptr;
  request["audioCodec"] = nullptr;
  request["videoCrf"] = nullptr;
  request["videoHeight"] = nullptr;
  request["audioBitrateKbps"] = nullptr;
  request["audioSampleRate"] = nullptr;
  request["chapters"] = false;
  request["cover"] = false;
  request["coverSidecar"] = shape.coverSidecar;
  request["subtitleDelivery"] = shape.subtitleDelivery;
  Json bundle = Json::object();
  bundle["version"] = 6;
  bundle["owner"] = "pelmor-ffmpeg";
  bundle["layout"] = shape.layout;
  bundle["assets"] = assets;
  bundle["tracks"] = tracks;
  bundle["request"] = request;
  bundle["tags"] = Json::object();
  bundle["subtitleWindows"] = Json::object();
  bundle["contentRange"] = shape.contentEdit ? Json{{"startUs", 0}, {"endUs", 1000000}} : Json(nullptr);
  // Without a split the key is left out, not written as false.
  if (shape.splitAfterEdit) bundle["splitChaptersAfterEdit"] = true;
  bundle["chapters"] = Json::array();
  return bundle;
}

// The shape has to be one that fromJson accepts, since the value is taken right after the check.
inline MediaSourceBundle bundleOf(const QString& workspace, const BundleShape& shape) {
  core::Result<MediaSourceBundle> bundle = MediaSourceBundle::fromJson(bundleJson(workspace, shape));
  EXPECT_TRUE(bundle.isSuccess()) << bundle.toString().toStdString();
  return *bundle.dataOrNull();
}

inline MediaCheckpointOutcome outcomeOf(const QString& primaryOutput, const QString& container = QStringLiteral("mp4"),
                                        std::optional<MediaSourceFallbackReason> fallback = std::nullopt) {
  return MediaCheckpointOutcome{primaryOutput, container, fallback, std::nullopt};
}

inline QString stateDirectoryOf(const QString& workspace) {
  return workspace + QLatin1Char('/') + QLatin1String(MediaOutputCheckpoint::kStateDirectoryName);
}

inline QString revisionPath(const QString& workspace, int revision, const char* suffix = ".json") {
  // The number is padded to four digits: revision 1 gives "0001.json", or "0001.write" with the
  // staging suffix.
  return stateDirectoryOf(workspace) + QStringLiteral("/%1").arg(revision, 4, 10, QLatin1Char('0')) + QLatin1String(suffix);
}

inline Json readRevision(const QString& workspace, int revision) {
  QFile file(revisionPath(workspace, revision));
  // A file that cannot be opened gives a null document.
  if (!file.open(QIODevice::ReadOnly)) return Json();
  return Json::parse(file.readAll().toStdString());
}

// Writes a revision file as a hand edit would: no checks, no lease.
inline void writeRevision(const QString& workspace, int revision, const Json& document, const char* suffix = ".json") {
  // The folder is created here because a test may have removed the whole state directory before.
  QDir().mkpath(stateDirectoryOf(workspace));
  QFile file(revisionPath(workspace, revision, suffix));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QByteArray::fromStdString(document.dump()));
}

inline int revisionCount(const QString& workspace) {
  // Only "*.json" counts, so a staging file left by a writer is not taken for a revision.
  return QDir(stateDirectoryOf(workspace)).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::System).size();
}

// A lease held open while the test calls the handle; released on `release()` or destruction.
class HeldLease final {
 public:
  HeldLease(const QString& workspace, qint64 downloadId = 7) {
    // The promise is started before the task because the callback waits on its future.
    released_.start();
    task_.emplace(MediaOutputCheckpoint::withLease(
        workspace, downloadId, [this](MediaOutputCheckpoint checkpoint) -> QCoro::Task<core::Result<void>> {
          // The handle moves into the member, so the test can use it while the callback is
          // suspended.
          handle_.emplace(std::move(checkpoint));
          QFuture<void> released = released_.future();
          // Until the promise finishes, the callback does not return, and so withLease keeps the
          // lease.
          co_await released;
          co_return core::Result<void>::success();
        }));
    // Ends early in both outcomes: the callback received a handle, or withLease finished without
    // calling it because the lease was refused.
    app::testing::runUntil([this] { return handle_.has_value() || done(); }, std::chrono::seconds(10));
  }
  ~HeldLease() {
    // release() empties task_, so a lease released by the test is not released twice.
    if (task_) (void)release();
  }
  // The callback holds a pointer to this object, so a copy could not take over its lease.
  HeldLease(const HeldLease&) = delete;
  HeldLease& operator=(const HeldLease&) = delete;

  // Tells whether the callback ever ran; it stays true after release().
  bool held() const { return handle_.has_value(); }
  MediaOutputCheckpoint& operator*() { return *handle_; }
  MediaOutputCheckpoint* operator->() { return &*handle_; }

  core::Result<void> release() {
    // Lets the callback return, then waits for withLease itself. For a refused lease the task has
    // already ended, and its error is what comes back. Call it once, since the task is consumed.
    released_.finish();
    core::Result<void> result = app::testing::awaitTask(std::move(*task_));
    task_.reset();
    return result;
  }

  // The current revision, parsed; null without a journal.
  Json document() {
    core::Result<std::optional<QByteArray>> current = app::testing::awaitTask(handle_->currentDocument());
    EXPECT_TRUE(current.isSuccess()) << current.toString().toStdString();
    const std::optional<QByteArray> text = current.dataOrNull();
    return text ? Json::parse(text->toStdString()) : Json();
  }

 private:
  bool done() const { return task_ && task_->isReady(); }

  // Declared before the task so that it is destroyed after it, as the suspended callback waits on
  // this promise.
  QPromise<void> released_;
  std::optional<QCoro::Task<core::Result<void>>> task_;
  std::optional<MediaOutputCheckpoint> handle_;
};

template <typename T>
T await(QCoro::Task<T> task) {
  return app::testing::awaitTask(std::move(task));
}

// Tests that work in a real workspace with the native library loaded (identity and hashing).
class CheckpointTest : public app::testing::TempDirTest {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(bridge::NativeBridge::initialize().isSuccess()); }
  void SetUp() override {
    TempDirTest::SetUp();
    // A digest remembered from an earlier test must not answer for a file of this one.
    MediaOutputCheckpoint::clearDigestCacheForTesting();
    workspace_ = tempDir().filePath(QStringLiteral("ws"));
    QDir().mkpath(workspace_);
  }

  const QString& workspace() const { return workspace_; }
  QString write(const QString& name, const QByteArray& bytes) const {
    // The "ws/" prefix has to match the folder that SetUp makes.
    return tempDir().writeFile(QStringLiteral("ws/") + name, bytes);
  }

 private:
  QString workspace_;
};

}  // namespace app::media_output::checkpoint_testing

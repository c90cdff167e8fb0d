#pragma once

// Installs and finds the neural noise-removal engine "deep-filter": a Linux x86-64 release build
// fetched through BinaryDownloader (primary address, then the mirrors), accepted only when it is
// above the size floor, an ELF x86-64 program and of the pinned SHA-256. The file is trusted by its
// digest, never by its size: the digest found sound is kept with the file's size and change time,
// and a file that no longer matches them is hashed again before it is used, or refused.

#include "core/tools/binary_downloader.h"
#include "core/tools/binary_sources.h"
#include "core/utils/task_forward.h"

#include "core/files/file_status_stamp.h"

#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::conversion {

struct DeepFilterSettings {
  // The folder the engine is placed in; empty: the media tools' bin folder.
  QString binFolder;
  QString version = QStringLiteral("0.5.6");
  QString assetName = QStringLiteral("deep-filter-0.5.6-x86_64-unknown-linux-musl");
  // The release's download folder, absolute or a path below the code-hosting root; an asset's
  // address is this, "/" and its name.
  QString releaseUrl = QStringLiteral("/Rikorose/DeepFilterNet/releases/download/v0.5.6");
  // The asset's SHA-256 (64 hex digits). Without one nothing is downloaded and no file is used.
  QString sha256;
  // A file at or below this many bytes is a failed or truncated download.
  qint64 sizeFloor = 3LL * 1024 * 1024 - 1;
  // Release host, mirrors, time limits.
  core::BinaryDownloader::Options download;
};

class DeepFilterService final {
 public:
  explicit DeepFilterService(DeepFilterSettings settings = {});
  ~DeepFilterService();
  DeepFilterService(const DeepFilterService&) = delete;
  DeepFilterService& operator=(const DeepFilterService&) = delete;

  static constexpr char kEngineName[] = "deep-filter";

  // The installed engine's path when it is sound, else none.
  QCoro::Task<std::optional<QString>> existingPath();
  // existingPath(), after installing the release when there is none; `onProgress` gets 0..1.
  QCoro::Task<std::optional<QString>> ensure(std::function<void(double)> onProgress = {});
  // Whether `path` is the sound installed engine (hashed again only when it changed).
  QCoro::Task<bool> vouchFor(QString path);

  QString installPath() const;
  QString assetName() const { return settings_.assetName; }
  QString urlFor(const QString& assetName) const;
  static bool isElfX8664(const QString& path);

 private:
  QString binFolder() const;
  void dropPartials() const;

  DeepFilterSettings settings_;
  // The path found sound, with its file's stamp then.
  std::optional<QPair<QString, core::FileStatusStamp>> verified_;
  // Expires with the service: a digest check that resumes after the service went touches nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace app::conversion

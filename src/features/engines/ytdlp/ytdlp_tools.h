#pragma once

// The tools a yt-dlp engine runs, found in the tool registry: yt-dlp's path, version and
// supported options, and ffmpeg. Concurrent and later lookups share one answer until the registry
// says its tools changed (an install, a repair or an update), after which the next lookup asks
// again; a run that already read the tools keeps them.

#include "core/tools/ytdlp_capabilities.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::core {
class BinaryManager;
struct Unit;
template <typename T>
class OneShot;
}  // namespace app::core

namespace app::engines {

class YtDlpTools final : public QObject {
  Q_OBJECT
 public:
  explicit YtDlpTools(QPointer<core::BinaryManager> binaryManager, QObject* parent = nullptr);
  ~YtDlpTools() override;
  Q_DISABLE_COPY_MOVE(YtDlpTools)

  QCoro::Task<void> resolve();
  bool isResolved() const { return resolved_; }

  std::optional<QString> ytDlpPath() const { return ytDlpPath_; }
  std::optional<QString> ytDlpVersion() const { return ytDlpVersion_; }
  // None when ffmpeg is not installed.
  std::optional<QString> ffmpegPath() const { return ffmpegPath_; }
  // Empty before the tools are resolved.
  const core::YtDlpCapabilities& capabilities() const { return capabilities_; }

 private:
  QPointer<core::BinaryManager> binaryManager_;
  bool resolved_ = false;
  // Raised by each change of the registry's tools; a lookup begun before one is not kept.
  quint64 generation_ = 0;
  std::shared_ptr<core::OneShot<core::Unit>> resolving_;
  std::optional<QString> ytDlpPath_;
  std::optional<QString> ytDlpVersion_;
  std::optional<QString> ffmpegPath_;
  core::YtDlpCapabilities capabilities_;
};

}  // namespace app::engines

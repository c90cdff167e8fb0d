#pragma once

// A download the capture popup asked for, on its way into the main window, and the way its
// outcome comes back: the request with the preset in force when it was taken, the one-shot
// admission of the home screen's flow, and the tracker that follows the downloads of one request
// until all are final and then yields one result for the popup.

#include "core/utils/task_forward.h"
#include "core/work/capture_request.h"
#include "features/capture/domain/popup_protocol.h"
#include "features/downloads/records/video_preview.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {
struct DownloadEntity;
}

namespace app::core {
template <typename T>
class OneShot;
}

namespace app::capture {

using work::CapturePresetSnapshot;

struct CaptureDownloadRequest {
  QString operationId;
  downloads::VideoPreview preview;
  std::optional<QString> presetKey;
  QDateTime requestedAt;
  bool directDownload = false;
  std::optional<CapturePresetSnapshot> presetSnapshot;

  bool operator==(const CaptureDownloadRequest&) const = default;
  // An existing snapshot is never replaced.
  CaptureDownloadRequest withPresetSnapshot(CapturePresetSnapshot snapshot) const;
  // The form the shell's pending request and the home screen take.
  work::CaptureDownloadRequest toShellRequest() const;
};

// YouTube playlists open in the shell's playlist picker; other links go to home's link field.
bool opensPlaylistPickerFromCapture(const QString& url);

// Whether the home screen's flow took one popup request.
class CaptureAdmission final {
 public:
  CaptureAdmission();
  ~CaptureAdmission();
  // `step` gets the admit callback. Answers false at once when the step returns without admitting
  // (or throws, which is passed on); after an admit, waits for complete().
  QCoro::Task<bool> run(std::function<QCoro::Task<void>(std::function<void()> admit)> step);
  // Later calls are ignored.
  void complete(bool admitted);
  bool isCompleted() const;

 private:
  std::shared_ptr<core::OneShot<bool>> answer_;
};

// Follows the downloads of popup requests. Bounded: it keeps at most kLimit operations and
// forgets one whose downloads have not all ended within kMaxAge, so a download that never ends
// cannot make it grow over a long session.
class CaptureOperationTracker final {
 public:
  static constexpr int kLimit = 64;
  static constexpr std::chrono::hours kMaxAge{24};
  using Clock = std::function<QDateTime()>;
  using RecoveryPending = std::function<bool(const downloads::DownloadEntity&)>;

  explicit CaptureOperationTracker(Clock clock = {});
  ~CaptureOperationTracker();

  void begin(const std::optional<QString>& operationId, const std::optional<QString>& rawUrl);
  void registerDownload(qint64 downloadId, const std::optional<QString>& operationId,
                        const std::optional<QString>& rawUrl, bool suppressResult = false);
  void seal(const QString& operationId);
  void startFailed(const QString& operationId);
  QList<PopupActionResult> update(const QList<downloads::DownloadEntity>& previous,
                                  const QList<downloads::DownloadEntity>& current, const QString& cancelledMessage,
                                  const QString& startFailedMessage, const RecoveryPending& isAwaitingRecovery);

  int size() const { return static_cast<int>(operations_.size()); }
  bool holds(const QString& operationKey) const;

 private:
  struct Row;
  struct Operation;
  Operation* find(const QString& key);
  Operation& insert(const QString& key, Operation operation);
  void prune();
  QDateTime now() const;

  Clock clock_;
  std::vector<std::unique_ptr<Operation>> operations_;  // insertion order
};

}  // namespace app::capture

#pragma once

// How clipboard text reaches the home screen's link field: by itself when the radar sees a new
// media link (but never over text the user is typing), and when the user asks (the paste button,
// a start with an empty field). Every applied link is previewed by the radar and remembered in the
// extraction history.

#include "core/utils/task_forward.h"
#include "features/home/clipboard/clipboard_radar_notifier.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::desktop {
struct ClipboardReadResult;
}

namespace app::downloads {
class ExtractionHistoryNotifier;
class ExtractionNotifier;
}  // namespace app::downloads

namespace app::home {

class LinkFieldController;

// The link a clipboard text puts into the field, or none: not the text already applied or in the
// field, not while the focused field holds other text, and only a likely media link.
std::optional<QString> resolveHomeClipboardMediaUrl(const std::optional<QString>& clipboardText,
                                                    const QString& fieldText, bool fieldHasFocus,
                                                    const std::optional<QString>& lastClipboardText);

struct HomeClipboardIntakeServices {
  QPointer<ClipboardRadarNotifier> radar;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // The clipboard for a user action or an automatic check; none: the system clipboard.
  std::function<QCoro::Task<desktop::ClipboardReadResult>()> readClipboard;
  // An error message for the user (the snack bar).
  std::function<void(const QString& message)> showError;
  // Text was put into the field: the header plays its paste cue.
  std::function<void()> applied;
  // A failed download of the previewed link takes the preview's title and picture.
  std::function<void(const downloads::VideoPreview& preview)> enrichFailedDownload;
};

class HomeClipboardIntake final : public QObject {
  Q_OBJECT

 public:
  HomeClipboardIntake(HomeClipboardIntakeServices services, LinkFieldController& field, QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(HomeClipboardIntake)

  // Puts a suitable clipboard link into the field: the observed text when given, else the
  // clipboard's. Failures are only logged.
  QCoro::Task<void> checkClipboard(std::optional<QString> observedClipboardText = std::nullopt);
  void applyClipboardText(const QString& text);
  // The clipboard's trimmed text for a user action; a failed read shows the unavailable message.
  QCoro::Task<std::optional<QString>> readClipboardForUserAction();
  // True when the field holds text, or now holds the clipboard's.
  QCoro::Task<bool> pasteClipboardContentForImmediateAction();
  QCoro::Task<void> manualPaste();
  // Starts listening to the radar (the header does so after the first frame).
  void listen();
  void handleClipboardRadarChange(const std::optional<ClipboardRadarState>& previous, const ClipboardRadarState& next);

  const std::optional<QString>& lastClipboardText() const { return lastClipboardText_; }

 private:
  void rememberClipboardVideoUrl(const QString& text);

  HomeClipboardIntakeServices services_;
  QPointer<LinkFieldController> field_;
  std::optional<QString> lastClipboardText_;
  bool listening_ = false;
};

}  // namespace app::home

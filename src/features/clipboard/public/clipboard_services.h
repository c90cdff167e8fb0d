#pragma once

// The clipboard watch and the link previews as the container offers them: one monitor over the
// host's clipboard channels, shared by its consumers, and one preview coordinator over the light
// preview, recording into the extraction history.

#include <QtCore/QPointer>

#include <memory>

namespace app::desktop {
class MethodChannel;
}

namespace app::preferences {
class PreferenceStore;
}

namespace app::downloads {
class ExtractionHistoryNotifier;
}

namespace app::clipboard {

class ClipboardMonitorService;
class ClipboardPreviewCoordinator;
class LightweightPreviewService;
class NativeClipboardSource;

class ClipboardServices final {
 public:
  struct Inputs {
    // The host's clipboard channels; without them the monitor cannot start.
    QPointer<desktop::MethodChannel> methods;
    QPointer<desktop::MethodChannel> events;
    // The preview hosts are read from here once.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  };

  explicit ClipboardServices(Inputs inputs);
  ~ClipboardServices();
  Q_DISABLE_COPY_MOVE(ClipboardServices)

  ClipboardMonitorService& monitor() { return *monitor_; }
  std::shared_ptr<LightweightPreviewService> previews() const { return previews_; }
  ClipboardPreviewCoordinator& coordinator() { return *coordinator_; }

 private:
  std::unique_ptr<NativeClipboardSource> source_;
  std::unique_ptr<ClipboardMonitorService> monitor_;
  std::shared_ptr<LightweightPreviewService> previews_;
  std::unique_ptr<ClipboardPreviewCoordinator> coordinator_;
};

}  // namespace app::clipboard

#pragma once

// What the home screen hands the header on every change of its own state. The header only reads
// these; every action is one of the home screen's callbacks, called without arguments and never
// awaited.

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::downloads {
struct VideoPreview;
}

namespace app::home {

class LinkFieldController;

// The home screen's callbacks for what the user does in the header.
struct GlassmorphismHeaderActions {
  std::function<void()> onDownload;
  std::function<void()> onPaste;
  std::function<void()> onToggleHistory;
  std::function<void()> onBatchDownload;
  // Opens the field's link in the browser, or the browser alone when the field holds none.
  std::function<void()> onOpenInBrowser;
  // The user cleared the field.
  std::function<void()> onClearInput;
};

// What draws attention to the link field.
struct GlassmorphismHeaderAttention {
  // Raised right after the home screen put clipboard text into the field.
  bool autoPasteHighlight = false;
  std::function<void()> onAutoPasteAnimationDone;
  // Each change asks the header to draw attention to the field.
  int inputAttentionTick = 0;
};

// The clipboard radar: its badge, its raw text (none when blank) and its rich preview.
struct GlassmorphismHeaderClipboard {
  int pendingHistoryCount = 0;
  std::optional<QString> clipboardText;
  // Only while it holds rich information (title and picture).
  std::shared_ptr<const downloads::VideoPreview> clipboardPreview;
  bool clipboardPreviewLoading = false;
};

struct GlassmorphismHeaderInputs {
  // Text, cursor and focus of the link field; owned by the home screen.
  QPointer<LinkFieldController> urlController;
  // A header admission, an extraction or a busy playlist session is running.
  bool isBusy = false;
  // The download button's text while busy; none: the generic fetching text.
  std::optional<QString> busyLabel;
  GlassmorphismHeaderActions actions;
  GlassmorphismHeaderAttention attention;
  GlassmorphismHeaderClipboard clipboard;
  // A link whose analysis failed in a way the browser may get around, while it is in the field.
  std::optional<QString> browserFallbackUrl;
};

}  // namespace app::home

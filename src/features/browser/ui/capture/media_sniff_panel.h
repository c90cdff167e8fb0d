#pragma once

// The side panel of what can be downloaded from the current page: the protected-content notice,
// the scanning state, or the rows with their download state and actions, and "download all".
// It decides nothing about downloads: it asks its actions, which the screen wires to the flow.

#include "features/browser/ui/capture/media_sniff_rows.h"

#include <QtCore/QSet>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace app::browser {

class BrowserIconButton;
class BrowserMediaCapture;
class MediaSniffThumbnails;

struct MediaSniffPanelActions {
  std::function<void(const UnifiedMediaItem& row)> downloadRow;
  // The rows in display order; the flow starts them one after another.
  std::function<void(const QList<UnifiedMediaItem>& rows)> downloadAll;
  // The newest download of one of the row's addresses, when there is one.
  std::function<std::optional<MediaRowDownload>(const UnifiedMediaItem& row)> matchDownload;
  // The analysis slot works on one of the row's addresses.
  std::function<bool(const UnifiedMediaItem& row)> isAnalysing;
  std::function<void(qint64 downloadId)> play;
  std::function<void(qint64 downloadId)> reveal;
  std::function<void(qint64 downloadId)> retry;
};

// The panel's pages: the protected-media notice, the scan under way and the list.
struct MediaSniffPanelPages {
  QStackedWidget* stack = nullptr;
  QWidget* drm = nullptr;
  QWidget* scanning = nullptr;
  QWidget* list = nullptr;
  QLabel* drmTitle = nullptr;
  QLabel* drmMessage = nullptr;
  QLabel* scanningText = nullptr;
  QLabel* scanningTip = nullptr;
  // The notice and the empty panel close as the list does.
  BrowserIconButton* drmClose = nullptr;
  BrowserIconButton* scanningClose = nullptr;
};

// The panel's header: its title, the count pill, close and the status line.
struct MediaSniffPanelHeader {
  QLabel* title = nullptr;
  QLabel* pill = nullptr;
  BrowserIconButton* close = nullptr;
  QLabel* status = nullptr;
};

// The rows the user has seen, and those whose link changed since (marked for a while).
struct MediaSniffRetargets {
  QTimer* timer = nullptr;
  QSet<QString> shownKeys;
  QSet<QString> retargetedKeys;
  bool hasTracked = false;
};

class MediaSniffPanel final : public QWidget {
  Q_OBJECT

 public:
  enum class View { closed, drm, scanning, list };
  static constexpr int kWideWidth = 320;
  static constexpr int kNarrowWidth = 280;
  static constexpr int kWideWindow = 980;

  MediaSniffPanel(BrowserMediaCapture& capture, MediaSniffPanelActions actions, QWidget* parent = nullptr);
  ~MediaSniffPanel() override;

  View view() const { return view_; }
  const MediaSniffPanelActions& actions() const { return actions_; }
  void setActions(MediaSniffPanelActions actions) {
    actions_ = std::move(actions);
    refreshDownloads();
  }
  static int widthFor(int windowWidth) { return windowWidth >= kWideWindow ? kWideWidth : kNarrowWidth; }
  // The rows shown, in order.
  const QList<UnifiedMediaItem>& shownRows() const { return model_->rows(); }
  bool isRetargeted(const UnifiedMediaItem& row) const;
  // Reads the download state of every row again (a progress tick, a finished analysis).
  void refreshDownloads();
  // Runs a row's action as a click on its card would.
  void trigger(int row, MediaRowAction action);

  QListView* list() const { return list_; }
  MediaSniffRowModel* model() const { return model_; }
  MediaSniffRowDelegate* delegate() const { return delegate_; }
  MediaSniffThumbnails* thumbnails() const { return thumbnails_; }
  QPushButton* downloadAllButton() const { return downloadAll_; }
  QLabel* countLabel() const { return count_; }
  BrowserIconButton* closeButton() const { return header_.close; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void retranslate();
  void trackShownRows(const QList<UnifiedMediaItem>& rows);
  QList<MediaRowStatus> statusesFor(const QList<UnifiedMediaItem>& rows) const;

  BrowserMediaCapture& capture_;
  MediaSniffPanelActions actions_;
  View view_ = View::closed;
  MediaSniffPanelPages pages_;
  MediaSniffPanelHeader header_;
  QListView* list_;
  MediaSniffRowModel* model_;
  MediaSniffRowDelegate* delegate_;
  MediaSniffThumbnails* thumbnails_;
  QPushButton* downloadAll_;
  QLabel* count_;
  MediaSniffRetargets retarget_;
};

}  // namespace app::browser

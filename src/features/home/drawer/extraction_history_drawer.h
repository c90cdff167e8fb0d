#pragma once

// The clipboard radar's panel: the links that clipboard monitoring caught and that still wait to be
// downloaded, in four tabs by kind (all, video, playlist, channel) with their counts, to download,
// customise or delete one at a time or in bulk. Its header holds the clipboard detection switch and
// the keep-after-download switch. The panel has no window of its own: HistoryDrawerWrapper slides
// it in over the main window and builds it afresh for every opening.

#include "core/utils/task_forward.h"
#include "features/downloads/public/data/cache/cache_entry.h"
#include "features/home/drawer/history_drawer_rules.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QDialog;
class QLabel;
class QStackedWidget;

namespace app::controls {
class BrandSwitch;
class BrandSwitchListTile;
}  // namespace app::controls

namespace app::controls {
class DownloadRowImages;
}
namespace app::downloads {
class ExtractionHistoryNotifier;
class PendingClipboardKeepAfterDownloadNotifier;
}

namespace app::settings {
class SettingsNotifier;
}

namespace app::home {

class ClipboardHistoryModel;
class HistoryDrawerBulkBar;
class ClipboardHistoryView;

struct ExtractionHistoryDrawerServices {
  // Removes entries and stores keep marks; none: every removal is refused.
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  std::shared_ptr<downloads::PendingClipboardKeepAfterDownloadNotifier> keepAfterDownload;
  // The clipboard detection switch reads and flips autoClipboardDetection here.
  QPointer<settings::SettingsNotifier> settings;
  // The listed entries now, newest first (the pending clipboard entries). None: the history's.
  std::function<QList<downloads::CacheEntry>()> entries;
};

// The drawer's head: the title row (radar mark, title, clipboard detection switch, clear-all and
// close buttons), the keep-after-download switch and the tab row with each tab's count. The
// switches store through the services and follow their stored values; the buttons are reported.
class HistoryDrawerHeader final : public QObject {
  Q_OBJECT

 public:
  // The head is a child widget of `drawer`; the caller lays it out.
  HistoryDrawerHeader(QWidget* drawer, const ExtractionHistoryDrawerServices& services);
  Q_DISABLE_COPY_MOVE(HistoryDrawerHeader)

  QWidget* widget() const { return header_; }
  // The tabs' counts with `active` filled; clear-all and the tabs show only while there are entries.
  void showTabs(const ClipboardTabCounts& counts, ClipboardHistoryTab active, bool hasEntries);
  // Every fixed text of the head.
  void applyTexts();
  void refreshIcons(qreal ratio);

  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* clearAllButton() const { return clearAll_; }
  controls::BrandSwitch* radarSwitch() const { return radar_; }
  controls::BrandSwitchListTile* keepAfterDownloadTile() const { return keepTile_; }
  QAbstractButton* tabChip(ClipboardHistoryTab tab) const;
  QWidget* tabRow() const { return tabRow_; }

 Q_SIGNALS:
  void tabChosen(ClipboardHistoryTab tab);
  void clearAllClicked();
  void closeClicked();

 private:
  QWidget* header_ = nullptr;
  QLabel* radarIcon_ = nullptr;
  QLabel* title_ = nullptr;
  controls::BrandSwitch* radar_ = nullptr;
  QAbstractButton* clearAll_ = nullptr;
  QAbstractButton* close_ = nullptr;
  controls::BrandSwitchListTile* keepTile_ = nullptr;
  QObject* keepTitleElider_ = nullptr;
  QObject* keepDescriptionElider_ = nullptr;
  QWidget* tabRow_ = nullptr;
  QList<QAbstractButton*> chips_;
};

// Only the drawer calls these; its owner decides what they do.
struct ExtractionHistoryDrawerActions {
  std::function<void(const downloads::VideoInfo&)> onItemTap;
  std::function<void(const downloads::VideoInfo&)> onItemOptions;
  std::function<void(const QList<downloads::VideoInfo>&)> onDownloadItems;
  std::function<void()> onClose;
};

class ExtractionHistoryDrawer final : public QWidget {
  Q_OBJECT

 public:
  ExtractionHistoryDrawer(ExtractionHistoryDrawerServices services, ExtractionHistoryDrawerActions actions,
                          QWidget* parent = nullptr);
  ~ExtractionHistoryDrawer() override;
  Q_DISABLE_COPY_MOVE(ExtractionHistoryDrawer)

  // Reads the listed entries again (the history and the keep switch are watched already; the
  // owner calls this when the downloads change).
  void refreshEntries();
  // The close button takes the keyboard focus when the panel is shown.
  void focusCloseButton();

  const HistoryDrawerSelection& viewState() const { return state_; }
  void chooseTab(ClipboardHistoryTab tab);

  // The operations behind the buttons; each checks the panel after every wait.
  QCoro::Task<void> downloadEntries(QList<downloads::CacheEntry> entries);
  QCoro::Task<void> deleteEntries(QList<downloads::CacheEntry> entries);
  // True when the history stored the removal; otherwise the error shows and the row stays.
  QCoro::Task<bool> deleteItem(QString url);
  void showClearDialog();

  // ---- parts, for the frame and for tests ----
  // The head's parts: the switches, the buttons and the tabs.
  HistoryDrawerHeader& header() const { return *header_; }
  ClipboardHistoryView* list() const { return list_; }
  ClipboardHistoryModel* model() const { return model_; }
  QWidget* emptyState() const { return empty_; }
  QWidget* bulkBar() const;
  // The bar's parts: the selection line and the buttons.
  HistoryDrawerBulkBar& bulk() const { return *bulk_; }
  // The clear-all confirmation while it is open.
  QDialog* clearDialog() const { return clearDialog_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildBody();
  void refreshView();
  void refreshBulkBar();
  void refreshIcons();
  // Every fixed text of the drawer; the counts and the selection line follow its state.
  void applyTexts();
  void showPersistenceError();
  void toggleSelection(const QString& url, bool value);

  ExtractionHistoryDrawerServices services_;
  ExtractionHistoryDrawerActions actions_;
  HistoryDrawerSelection state_;
  controls::DownloadRowImages* images_ = nullptr;
  ClipboardHistoryModel* model_ = nullptr;
  ClipboardHistoryView* list_ = nullptr;
  HistoryDrawerHeader* header_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptySubtitle_ = nullptr;
  HistoryDrawerBulkBar* bulk_ = nullptr;
  QPointer<QDialog> clearDialog_;
};

}  // namespace app::home

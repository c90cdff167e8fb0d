#pragma once

// The full-page view of all downloads: a header with the tab's title, a sort menu and a menu of
// batch actions (CSV export, clear completed, clear failed, pause all, resume all), the platform
// chips, a local search and the download list. It works on the live download list and the list
// filters, not on the paged history. The search text is the screen's own: lower-cased, trimmed,
// never stored.

#include "core/utils/task_forward.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/download_views/list/download_filter.h"
#include "features/download_views/list/filtered_downloads.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QToolButton;
class QHBoxLayout;

namespace app::downloads {
class DownloadProgressRegistry;
class DownloadsNotifier;
}

namespace app::download_views {

class DownloadsList;
class PlatformFilterChips;

// The downloads whose file name, link, status label, title or uploader holds `search` (already
// lower-cased and trimmed); all of them, in their order, for an empty search.
QList<DownloadRef> filterHistoryDownloads(const QList<DownloadRef>& downloads, const QString& search);
// The same search over a list that stays while the user types: each download's searched fields
// are lower-cased once, so a keystroke compares plain text.
class HistorySearchIndex {
 public:
  // Rebuilt only when `downloads` is another list than the last one.
  void reset(const QList<DownloadRef>& downloads);
  QList<DownloadRef> filter(const QString& search) const;

 private:
  QList<DownloadRef> downloads_;
  QStringList haystacks_;
};

// "<brand>_history_2024-03-05T14-07-09.csv" for that local time.
QString historyExportFileName(const QString& brandWord, const QDateTime& localNow);
// The user's downloads folder, else the documents folder; none when neither is known.
std::optional<QString> historyExportFolder();
// Writes the text to `folder`/`fileName` through a new private temporary file and a rename: a
// file or a link at that name is replaced, never followed, and a failed write leaves no file.
// Returns the path, or the error text.
std::variant<QString, QString> writeHistoryExport(const QString& folder, const QString& fileName, const QByteArray& text);

struct DownloadsHistoryScreenDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  std::shared_ptr<FilterNotifier> filter;
  std::shared_ptr<FilteredDownloadsProvider> filtered;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress;
  std::shared_ptr<const DownloadActionServices> actions;
  // The settings' view mode of the list; none: "list".
  std::function<QString()> viewMode;
  // Local time of the export's name; none: the wall clock.
  std::function<QDateTime()> clock;
  // The export's folder; none: historyExportFolder().
  std::function<std::optional<QString>()> exportFolder;
  // The lower-case brand word of the export's name; empty: the build's brand.
  QString brandWord;
};

class RefreshOncePerTurn;

class DownloadsHistoryScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit DownloadsHistoryScreen(DownloadsHistoryScreenDependencies dependencies, QWidget* parent = nullptr);
  ~DownloadsHistoryScreen() override;

  QString searchText() const { return search_; }
  const QList<DownloadRef>& shownDownloads() const { return shown_; }
  bool showsNoResults() const;
  QString title() const;
  QLineEdit* searchField() const { return field_; }
  QToolButton* sortButton() const { return sort_; }
  QToolButton* batchButton() const { return batch_; }
  QToolButton* clearSearchButton() const { return clear_; }
  DownloadsList* list() const { return list_; }
  QWidget* chips() const { return chips_; }
  PlatformFilterChips* platformChips() const { return platformChips_; }

  // The batch menu's values: "exportCsv", "clearCompleted", "clearFailed", "pauseAll", "resumeAll".
  QMenu* buildBatchMenu();
  QMenu* buildSortMenu();
  void runBatchAction(const QString& value);
  // The export; finished when the file was written (or the failure shown).
  QCoro::Task<void> exportCsv();

 Q_SIGNALS:
  // The path of each export written (tests and the bench follow it).
  void exported(const QString& path);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void rebuildChips();
  void applySearch();
  void restyle();
  void showClearDialog(bool completed);

  DownloadsHistoryScreenDependencies deps_;
  QString search_;
  QList<DownloadRef> shown_;
  FilteredDownloads filteredCopy_;
  HistorySearchIndex index_;

  QLabel* title_ = nullptr;
  QToolButton* sort_ = nullptr;
  QToolButton* batch_ = nullptr;
  QWidget* chips_ = nullptr;
  PlatformFilterChips* platformChips_ = nullptr;
  QLineEdit* field_ = nullptr;
  QToolButton* clear_ = nullptr;
  QStackedWidget* body_ = nullptr;
  DownloadsList* list_ = nullptr;
  QWidget* noResults_ = nullptr;
  // The list's data changes rebuild the screen once per turn of the event loop.
  std::unique_ptr<RefreshOncePerTurn> dataChanged_;
};

}  // namespace app::download_views

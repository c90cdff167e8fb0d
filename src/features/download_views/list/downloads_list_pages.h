#pragma once

// The pages a downloads list shows in its place: its rows, its empty state or a blank page (when
// the host asks for no empty state), and the bar above them that applies waiting results.

#include <QtCore/QObject>

#include <functional>

class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace app::download_views {

class DownloadsListPages final : public QObject {
  Q_OBJECT

 public:
  // The bar and the pages are children of `list`, laid out in `layout`; `rows` is the list's view.
  // `onRefresh` runs when the bar is pressed.
  DownloadsListPages(QWidget* list, QVBoxLayout* layout, QWidget* rows, std::function<void()> onRefresh);
  Q_DISABLE_COPY_MOVE(DownloadsListPages)

  // The empty state's button; none: no button.
  void setOnOpenBrowser(std::function<void()> action, bool empty, bool showEmptyState);
  // Shows the bar while results wait and the list has rows; none hides it.
  void setPendingResults(bool waiting, std::function<void()> apply, bool hasRows);
  const std::function<void()>& applyPendingResults() const { return applyPendingResults_; }
  // The empty state made again in the current language and look (the refresh bar's text too); an
  // empty list shows it at once.
  void rebuildEmptyState(bool empty, bool showEmptyState);
  // The rows when there are any (with the bar while results wait), else the empty page.
  void show(bool hasRows, bool showEmptyState);
  void showEmptyPage(bool showEmptyState);

  bool showsEmptyState() const;
  bool showsNothing() const;
  QWidget* emptyState() const { return emptyState_; }

 private:
  QWidget* emptyPage(bool showEmptyState) const;

  QWidget* rows_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* emptyState_ = nullptr;
  QWidget* blank_ = nullptr;
  QPushButton* refresh_ = nullptr;
  std::function<void()> onOpenBrowser_;
  std::function<void()> applyPendingResults_;
  bool pendingResults_ = false;
};

}  // namespace app::download_views

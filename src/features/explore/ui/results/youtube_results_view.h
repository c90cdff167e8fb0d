#pragma once

// The search results pane of the explore screen: the filter bar and the count strip over the
// result list, with its skeleton, error and empty states and a last row that loads or retries the
// next page, and from 1080 wide a detail pane beside the list (65 : 35). The list pages itself
// when scrolled to within 600 px of its end. Rows' downloads, play, menu and retry go through the
// download list's operations.

#include "core/utils/task_forward.h"
#include "features/explore/ui/youtube_results_model.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;
class QStackedWidget;

namespace app::core {
template <typename T>
class Result;
}

namespace app::controls {
class DownloadRowImages;
}
namespace app::download_views {
struct DownloadActionServices;
}

namespace app::explore {

class ChannelDetailMetadataProvider;
class ChannelDetailPanel;
class DownloadActionGuard;
class SearchFiltersBar;
class VideoDetailPanel;
class YouTubeExploreNotifier;
class YouTubeResultDelegate;
class YouTubeSearchNotifier;

// Rows of bone shaped like result rows, under one shimmer.
class YouTubeSearchSkeleton final : public QWidget {
  Q_OBJECT

 public:
  YouTubeSearchSkeleton(int rows, bool inlineRows, QWidget* parent = nullptr);
  int rows() const { return rows_; }

 private:
  int rows_;
};

// A centred card with an icon in a tinted square, a title and a message.
class ResultStatePanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 420;
  explicit ResultStatePanel(QWidget* parent = nullptr);
  // `accent`: none for the secondary text colour.
  void show(int glyph, const QString& title, const QString& message, std::optional<QRgb> accent);
  QString title() const;
  QString message() const;

 private:
  QLabel* icon_;
  QLabel* title_;
  QLabel* message_;
};

class YouTubeResultsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDetailPaneWidth = 1080;
  static constexpr int kLoadMoreDistance = 600;
  static constexpr int kFirstPageSkeletonRows = 8;
  static constexpr int kMoreSkeletonRows = 3;
  static constexpr std::chrono::milliseconds kCountFade{120};

  struct Dependencies {
    QPointer<YouTubeSearchNotifier> search;
    QPointer<YouTubeExploreNotifier> explore;
    YouTubeResultsModel::Sources rows;
    // The list's operations (play, folder, copy, delete, retry); none: those entries do nothing.
    std::shared_ptr<const download_views::DownloadActionServices> actions;
    // The explore screen's download of a result's address.
    std::function<void(const QString& url)> download;
    bool channelsOnly = false;
    // Following a channel from its row, and the followed sources read again after a follow;
    // none: channel rows offer no follow.
    std::function<QCoro::Task<core::Result<void>>(following::ChannelInfo)> follow;
    std::function<QCoro::Task<QList<following::SubscribedChannel>>()> followedChannels;
    // The fetched records of selected channels; none: the channel pane shows the result alone.
    ChannelDetailMetadataProvider* channelMetadata = nullptr;
  };

  explicit YouTubeResultsView(Dependencies deps, QWidget* parent = nullptr);
  ~YouTubeResultsView() override;
  Q_DISABLE_COPY_MOVE(YouTubeResultsView)

  enum class ListState { skeleton, error, empty, list };
  ListState listState() const { return listState_; }
  bool detailPaneShown() const;
  QListView* list() const { return list_; }
  YouTubeResultsModel* model() const { return model_; }
  YouTubeResultDelegate* delegate() const { return delegate_; }
  SearchFiltersBar* filtersBar() const { return filters_; }
  QLabel* countStrip() const { return count_; }
  ResultStatePanel* statePanel() const { return statePanel_; }
  QWidget* detailPane() const { return detail_; }
  QWidget* listSurface() const { return listSurface_; }
  // Shown in the pane while a video is selected.
  VideoDetailPanel* videoPanel() const { return videoPanel_; }
  // Shown in the pane while a channel is selected.
  ChannelDetailPanel* channelPanel() const { return channelPanel_; }
  // The detail download: through the view's own guard.
  bool requestDetailDownload(const QString& url);
  bool detailDownloadPending() const { return detailPending_; }

  // The count strip's text for a count.
  static QString countText(int count, bool channels);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void updateDetailPanel();
  void retranslate();
  void layoutBody();
  void onScroll();
  void onPart(int row, int part, const QRect& anchor);
  void showMenu(int row, const QRect& anchor);
  void setCountVisible(bool visible);
  QCoro::Task<void> followChannel(following::ChannelInfo info, QString key);
  QCoro::Task<void> readFollowed();

  Dependencies deps_;
  std::unique_ptr<DownloadActionGuard> detailGuard_;
  bool detailPending_ = false;
  ListState listState_ = ListState::list;
  controls::DownloadRowImages* images_;
  YouTubeResultsModel* model_;
  YouTubeResultDelegate* delegate_;
  SearchFiltersBar* filters_;
  QLabel* count_;
  QGraphicsOpacityEffect* countOpacity_;
  QVariantAnimation countFade_;
  bool countVisible_ = false;
  QWidget* body_;
  QWidget* listSurface_;
  QStackedWidget* listStack_;
  YouTubeSearchSkeleton* skeleton_;
  ResultStatePanel* statePanel_;
  QListView* list_;
  QWidget* detail_;
  QLabel* detailTitle_;
  QLabel* detailHint_;
  QStackedLayout* detailPages_ = nullptr;
  VideoDetailPanel* videoPanel_ = nullptr;
  ChannelDetailPanel* channelPanel_ = nullptr;
  // The followed sources once read; a follow running.
  std::optional<QList<following::SubscribedChannel>> followed_;
  // The keys of the channels whose follow runs.
  QSet<QString> runningFollows_;
  QPushButton* retry_ = nullptr;
  QWidget* footerWidget_ = nullptr;
  YouTubeResultsModel::Footer shownFooter_ = YouTubeResultsModel::Footer::none;
};

}  // namespace app::explore

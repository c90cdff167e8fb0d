#pragma once

// The explore screen's discovery tab: the category chips, the recent searches, and one feed below
// them (a category's videos; else the daily mix, else trending, else the popular topics), with
// its loading and status sections, a retry, and a thin bar while a shown feed loads again. Video
// rows preview a result and download it through the screen's download.

#include "features/explore/ui/explore_feeds.h"
#include "features/explore/ui/youtube_results_model.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace app::controls {
class DownloadRowImages;
}
namespace app::download_views {
struct DownloadActionServices;
}

namespace app::explore {

class CategoryTabChip;
class RecentSearchesNotifier;
class YouTubeResultDelegate;

// One of the category chips or popular topics: the stored (and searched) English name, its
// catalogue key, its glyph and colour.
struct DiscoveryChipItem {
  const char* name;
  const char* labelKey;
  int glyph;
  QRgb colour;
};
extern const DiscoveryChipItem kDiscoveryCategories[13];
extern const DiscoveryChipItem kDiscoveryTopics[8];
// A category's label in the current language; the name itself for any other text.
QString discoveryCategoryLabel(const QString& name);

// What the feed part of the view shows, from the chosen category and the feeds' states.
struct DiscoveryFeedSection {
  enum class Kind { videos, loading, status, popular };
  Kind kind = Kind::loading;
  // The section title: a category's stored name as it stands, else the trending title's key.
  QString title;
  bool titleIsKey = true;
  QList<YouTubeSearchResult> items;
  bool refreshing = false;
  bool error = false;
  bool operator==(const DiscoveryFeedSection&) const = default;
};
DiscoveryFeedSection chooseDiscoverySection(const std::optional<QString>& category,
                                            const ExploreFeedState* categoryFeed, const ExploreFeedState& mixed,
                                            const ExploreFeedState& trending);

class YouTubeDiscoveryView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxRecentChips = 8;
  static constexpr int kMaxContentWidth = 1440;

  struct Dependencies {
    QPointer<ExploreFeeds> feeds;
    QPointer<RecentSearchesNotifier> recentSearches;
    YouTubeResultsModel::Sources rows;
    // The list's operations for a row's play, retry and menu; none: those do nothing.
    std::shared_ptr<const download_views::DownloadActionServices> actions;
    std::function<void(const QString& query)> search;
    std::function<void(const QString& url)> download;
  };

  explicit YouTubeDiscoveryView(Dependencies deps, QWidget* parent = nullptr);
  ~YouTubeDiscoveryView() override;
  Q_DISABLE_COPY_MOVE(YouTubeDiscoveryView)

  const DiscoveryFeedSection& section() const { return section_; }
  QList<CategoryTabChip*> categoryChips() const { return categoryChips_; }
  QWidget* recentSection() const { return recentSection_; }
  QList<QAbstractButton*> recentChips() const;
  QPushButton* clearRecentButton() const { return clearRecent_; }
  QList<CategoryTabChip*> topicChips() const;
  QListView* videoList() const { return list_; }
  YouTubeResultsModel* model() const { return model_; }
  QProgressBar* refreshBar() const { return refreshBar_; }
  QPushButton* retryButton() const { return retry_; }
  QLabel* sectionTitle() const { return sectionTitle_; }
  QLabel* statusText() const { return statusText_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void refreshRecent();
  void retranslate();
  void watchFeeds();
  void onPart(int row, int part, const QRect& anchor);
  void fitList();

  Dependencies deps_;
  DiscoveryFeedSection section_;
  QStringList shownRecent_;
  controls::DownloadRowImages* images_;
  YouTubeResultsModel* model_;
  YouTubeResultDelegate* delegate_ = nullptr;
  QScrollArea* scroll_;
  QWidget* content_;
  QList<CategoryTabChip*> categoryChips_;
  QWidget* recentSection_;
  QLabel* recentTitle_;
  QPushButton* clearRecent_;
  QWidget* recentChipsHolder_;
  QLabel* sectionTitle_;
  QLabel* sectionIcon_;
  QWidget* loading_;
  QWidget* status_;
  QLabel* statusIcon_;
  QLabel* statusText_;
  QPushButton* retry_;
  QWidget* popular_;
  QLabel* popularTitle_;
  QList<CategoryTabChip*> topicChips_;
  QWidget* refreshBand_;
  QProgressBar* refreshBar_;
  QListView* list_;
  QList<QMetaObject::Connection> feedConnections_;
};

}  // namespace app::explore

#pragma once

// The explore destination: a command bar with the search field, its suggestion overlay and the
// search button; a tab strip between discovery and the followed sources; one content pane that
// cross-fades between discovery, search results and the following view. The search, explore,
// suggestion and recent-search state live in notifiers that outlive the screen; the screen owns
// only the field, the overlay and the active tab with each tab's own text.

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QVariantMap>
#include <QtWidgets/QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace app::explore {

class AutocompleteNotifier;
class RecentSearchesNotifier;
class YouTubeExploreNotifier;
class SuggestionOverlay;
class SearchFieldBox;

enum class ExploreSection { discovery, subscriptions };
enum class ExploreContentTab { discovery, subscriptions };

// What the screen hands the following view: its filter text and the actions it may run.
struct FollowingViewHooks {
  std::function<void()> clearSearch;
  std::function<void(const QString&)> openSource;
  std::function<void(const QString&)> findSource;
};

// The following view once built: it takes the filter text whenever that changes.
struct FollowingViewHandle {
  QWidget* widget = nullptr;
  std::function<void(const QString&)> setSearchQuery;
};

// Trimmed, one line, no control characters, at most 4,096 characters (never a split character):
// what a paste may put into the search field.
QString pastedSearchText(const QString& clipboard);

// The overlay width for a field width: narrow fields keep their own width, others 320 to 720.
int autocompleteOverlayWidth(int fieldWidth);

class YouTubeExploreScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxContentWidth = 1440;
  static constexpr int kOneRowWidth = 820;
  static constexpr int kOverlayOffset = 60;
  static constexpr int kOverlayMaxHeight = 400;
  static constexpr int kMaxSuggestions = 8;
  static constexpr int kMaxRecentItems = 5;
  static constexpr int kFocusLossDelayMs = 200;
  static constexpr int kCrossFadeMs = 300;

  struct Dependencies {
    AutocompleteNotifier* autocomplete = nullptr;
    RecentSearchesNotifier* recentSearches = nullptr;
    YouTubeExploreNotifier* explore = nullptr;
    ExploreSection section = ExploreSection::discovery;
    bool exploreEnabled = true;
    bool followingStandalone = false;
    // Each builds its view on first need; the screen owns what they return.
    std::function<QWidget*(QWidget* parent)> makeResults;
    std::function<QWidget*(QWidget* parent, std::function<void(const QString&)> search)> makeDiscovery;
    std::function<FollowingViewHandle(QWidget* parent, FollowingViewHooks hooks)> makeFollowing;
    std::function<QWidget*(QWidget* parent)> makePresetChip;
    // The following workspace's selected source and feed limit.
    std::function<bool()> hasSelectedSource;
    std::function<void()> clearSelectedSource;
    std::function<void(int)> setFeedLimit;
    // The search sheet: its first text and whether it finds sources to follow.
    std::function<void(const QString& query, bool followingMode)> openSearchSheet;
    std::function<void(const QString& name, const QVariantMap& properties)> track;
    // The clipboard text, asked for on paste; may answer later.
    std::function<void(std::function<void(const QString&)> receive)> readClipboard;
  };

  explicit YouTubeExploreScreen(Dependencies deps, QWidget* parent = nullptr);
  ~YouTubeExploreScreen() override;
  Q_DISABLE_COPY_MOVE(YouTubeExploreScreen)

  ExploreContentTab activeTab() const { return activeTab_; }
  void setActiveContentTab(ExploreContentTab tab);
  QString followingSearchText() const { return followingText_; }
  QString discoveryText() const { return discoveryText_; }

  QLineEdit* field() const;
  SuggestionOverlay* overlay() const { return overlay_; }
  bool overlayShown() const { return overlayShown_; }
  QStringList overlayItems() const { return overlayItems_; }
  int highlighted() const { return highlighted_; }
  // The key of the pane shown: "discovery", "results" or "subscriptions".
  QString paneKey() const;
  bool twoRowCommandBar() const { return twoRows_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void performSearch(const QString& text);
  void onDiscoverySearch(const QString& query);
  void startChannelDiscovery(const QString& query);
  void clearFollowingSearch();
  void onBackToDiscovery();
  void onSuggestionTap(const QString& text);
  bool handleKeyEvent(QKeyEvent* event);
  void pasteFromClipboard();
  void onSearchTextChanged(const QString& text);
  void onFocusIn();
  void onFocusOut();
  void showAutocompleteOverlay();
  void removeAutocompleteOverlay();
  void syncAutocompleteGeometry();
  void buildAutocompleteOverlay();
  void setFieldText(const QString& text);
  void refresh();
  void layoutCommandBar();
  void retranslate();
  QWidget* paneFor(const QString& key);

  Dependencies deps_;
  SearchFieldBox* fieldBox_ = nullptr;
  QToolButton* back_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QWidget* presetChip_ = nullptr;
  QWidget* commandBar_ = nullptr;
  QGridLayout* barLayout_ = nullptr;
  QWidget* header_ = nullptr;
  QPushButton* discoveryTab_ = nullptr;
  QPushButton* followingTab_ = nullptr;
  QStackedWidget* pane_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  QWidget* results_ = nullptr;
  QWidget* discovery_ = nullptr;
  FollowingViewHandle following_;
  QString shownPane_;
  SuggestionOverlay* overlay_ = nullptr;
  bool overlayShown_ = false;
  int overlayWidth_ = 500;
  int highlighted_ = -1;
  QStringList overlayItems_;
  ExploreContentTab activeTab_ = ExploreContentTab::discovery;
  QString discoveryText_;
  QString followingText_;
  QTimer focusLoss_;
  bool twoRows_ = false;
  bool settingText_ = false;
};

}  // namespace app::explore

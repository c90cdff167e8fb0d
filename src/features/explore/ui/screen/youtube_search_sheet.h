#pragma once

// The search sheet: a modal dialog that searches YouTube (videos, or channels when following),
// TikTok authors or Instagram profiles for one text, and either hands a picked result's link back
// or follows its source. The sheet's searches are its own and go with it; a follow, a sign-in or a
// search still running when it closes touches nothing of it.

#include "core/utils/task_forward.h"
#include "features/explore/domain/search_sheet_rules.h"
#include "features/explore/ui/youtube_results_model.h"

#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace app::core {
template <typename T>
class Result;
}

namespace app::controls {
class DownloadRowImages;
}

namespace app::tiktok {
class InstagramAuthorSearchNotifier;
class TikTokAuthorSearchNotifier;
}  // namespace app::tiktok

namespace app::explore {

class AuthorResultDelegate;
class AuthorResultsModel;
class AutocompleteNotifier;
class AutocompleteSuggestions;
class RecentSearchesNotifier;
class ResultStatePanel;
class YouTubeResultDelegate;
class YouTubeSearchBar;
class YouTubeSearchNotifier;

struct SearchSheetSignInPage {
  QString platformName;
  QString loginUrl;
};

class YouTubeSearchSheet final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 800;
  static constexpr int kMaxHeight = 720;
  static constexpr int kWindowMargin = 32;
  static constexpr int kYouTubeLoadMoreDistance = 600;
  static constexpr int kTikTokLoadMoreDistance = 500;

  struct Dependencies {
    std::function<std::unique_ptr<YouTubeSearchNotifier>(QObject* parent)> makeSearch;
    // None: that tab only shows its hint.
    std::function<std::unique_ptr<tiktok::TikTokAuthorSearchNotifier>(QObject* parent)> makeTikTok;
    std::function<std::unique_ptr<tiktok::InstagramAuthorSearchNotifier>(QObject* parent)> makeInstagram;
    QPointer<RecentSearchesNotifier> recentSearches;
    // Suggestions for what is typed on the YouTube tab in pick mode; none: no suggestions.
    QPointer<AutocompleteNotifier> autocomplete;
    YouTubeResultsModel::Sources rows;
    // Following mode: the follow, the followed sources, and the sign-in offered after a failure
    // that names one (the link's cookie file dropped before the one retry).
    std::function<QCoro::Task<core::Result<void>>(following::ChannelInfo)> follow;
    std::function<QCoro::Task<QList<following::SubscribedChannel>>()> followedChannels;
    std::function<std::optional<SearchSheetSignInPage>(const QString& link)> signInPage;
    std::function<QCoro::Task<bool>(QString platformName, QString loginUrl)> signIn;
    std::function<QCoro::Task<void>(QString link)> dropCookies;
  };

  struct Inputs {
    QString initialText;
    bool followingMode = false;
    // Pick mode; only http(s) links are handed back.
    std::function<void(const QString& link)> onVideoSelected;
    std::function<void(const QString& link)> onYouTubeChannelSelected;
    std::function<void(const QString& link)> onTikTokAuthorSelected;
    std::function<void(const QString& link)> onInstagramAuthorSelected;
  };

  // Opens the sheet over `parent`'s window; it deletes itself when closed.
  static YouTubeSearchSheet* open(QWidget* parent, Dependencies deps, Inputs inputs);
  // Shows the sheet over its parent's window, which a dim backdrop covers until the sheet closes;
  // a click on the backdrop closes the sheet as Escape does.
  void present();
  QWidget* backdrop() const { return backdrop_; }
  YouTubeSearchSheet(QWidget* parent, Dependencies deps, Inputs inputs);
  ~YouTubeSearchSheet() override;
  Q_DISABLE_COPY_MOVE(YouTubeSearchSheet)

  SearchDialogPlatform platform() const { return platform_; }
  void selectPlatform(SearchDialogPlatform platform);
  QLineEdit* field() const { return field_; }
  YouTubeSearchBar* searchBar() const { return bar_; }
  AutocompleteSuggestions* suggestions() const { return suggestions_; }
  // Runs the search of the field's text on the selected tab.
  void performSearch();
  YouTubeSearchNotifier* youtubeSearch() const { return youtube_.get(); }
  tiktok::TikTokAuthorSearchNotifier* tiktokSearch() const { return tiktok_.get(); }
  tiktok::InstagramAuthorSearchNotifier* instagramSearch() const { return instagram_.get(); }
  QListView* youtubeList() const { return list_; }
  YouTubeResultsModel* youtubeModel() const { return model_; }
  // The key of the YouTube content shown: "loading", "error", "empty", "no-results", "list" or
  // "suggestions".
  QString youtubeContent() const;
  bool isFollowRunning(const QString& key) const { return running_.contains(key); }
  // The follow button of a YouTube row by its stable name ("follow-youtube-<channel>"), in the
  // list's viewport; empty when no shown row has it.
  QRect youtubeFollowButton(const QString& name) const;
  // The TikTok and Instagram lists; their rows are painted, found by the model's stable names.
  QListView* tiktokList() const { return tiktokList_; }
  QListView* instagramList() const { return instagramList_; }
  AuthorResultsModel* tiktokModel() const { return tiktokModel_; }
  AuthorResultsModel* instagramModel() const { return instagramModel_; }
  // The follow button of an author row by its stable name ("follow-tiktok-<id>",
  // "follow-instagram-<id>"), in that list's viewport; empty when no shown row has it.
  QRect authorFollowButton(SearchDialogPlatform platform, const QString& name) const;
  // Starts the follow of `key` (nothing when it runs already).
  void runFollow(const QString& key, following::ChannelInfo description);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QCoro::Task<void> follow(QString key, following::ChannelInfo description);
  QCoro::Task<void> readFollowed();
  void onTextChanged(const QString& text);
  void retranslate();
  void refreshYouTube();
  void refreshTikTok();
  void refreshInstagram();
  void rebuildEmptyState();
  void onYouTubePart(int row, int part);
  void fitToWindow();
  // Whether the YouTube tab shows the suggestions in place of its results.
  bool suggestionsWanted() const;
  void chooseSuggestion(const QString& suggestion);
  void refreshLoading();
  // A row of an author list was chosen (by a click or Enter) or its follow button pressed.
  void onAuthorRow(SearchDialogPlatform platform, int row, bool followButton);

  Dependencies deps_;
  Inputs inputs_;
  SearchDialogPlatform platform_ = SearchDialogPlatform::youtube;
  std::unique_ptr<YouTubeSearchNotifier> youtube_;
  std::unique_ptr<tiktok::TikTokAuthorSearchNotifier> tiktok_;
  std::unique_ptr<tiktok::InstagramAuthorSearchNotifier> instagram_;
  QList<following::SubscribedChannel> followed_;
  QSet<QString> running_;
  QPointer<QWidget> backdrop_;
  bool started_ = false;
  // Escape put the suggestions away until the text changes.
  bool suggestionsDismissed_ = false;
  // The field takes a chosen suggestion: no new suggestions for it.
  bool choosing_ = false;

  QLabel* title_;
  QPushButton* close_;
  QList<QPushButton*> tabs_;
  YouTubeSearchBar* bar_;
  QLineEdit* field_;
  QStackedWidget* pages_;
  // YouTube
  QStackedWidget* youtubePage_;
  QWidget* youtubeLoading_;
  QWidget* youtubeError_;
  QLabel* youtubeErrorTitle_;
  QPushButton* youtubeRetry_;
  QWidget* youtubeEmpty_;
  ResultStatePanel* youtubeNoResults_;
  AutocompleteSuggestions* suggestions_;
  controls::DownloadRowImages* images_;
  YouTubeResultsModel* model_;
  YouTubeResultDelegate* delegate_ = nullptr;
  QListView* list_;
  QWidget* moreRow_ = nullptr;
  YouTubeResultsModel::Footer shownFooter_ = YouTubeResultsModel::Footer::none;
  // TikTok and Instagram
  QStackedWidget* tiktokPage_;
  QWidget* tiktokResults_;
  QListView* tiktokList_;
  AuthorResultsModel* tiktokModel_;
  // Below the list: the next page's spinner, or its retry.
  QWidget* tiktokLoadingMore_;
  QPushButton* tiktokMoreRetry_;
  QLabel* tiktokHint_;
  QLabel* tiktokErrorTitle_;
  QPushButton* tiktokRetry_;
  QStackedWidget* instagramPage_;
  QWidget* instagramResults_;
  QListView* instagramList_;
  AuthorResultsModel* instagramModel_;
  QLabel* instagramHint_;
  QLabel* instagramErrorTitle_;
  QPushButton* instagramRetry_;
};

}  // namespace app::explore

#pragma once

// The rows of a YouTube result list: one per result, each with the download it stands for, the
// analysis of its address and its own download guard, plus an optional last row (more results
// loading, or the retry after a failed page). The downloads list is indexed once per change and
// only rows whose match changed are announced; a progress reading of a matched download announces
// that one row.

#include "features/downloads/records/download_entity.h"
#include "features/explore/domain/result_download_match.h"
#include "features/explore/domain/youtube_search_result.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::downloads {
class DownloadIdSetProvider;
class DownloadProgressRegistry;
class DownloadsNotifier;
class ExtractionNotifier;
}  // namespace app::downloads

namespace app::explore {

class DownloadActionGuard;

// What tapping a row means to its list; only the icons follow it.
enum class YouTubeResultTapIntent { preview, select, download };

class YouTubeResultsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    ResultRole = Qt::UserRole + 1,  // const YouTubeSearchResult*
    RowKindRole,                    // RowKind
    ActionRole,                     // ResultAction
    ShownDownloadRole,              // DownloadEntity with live counts, when matched
    AnalysingRole,
    RequestingRole,
    ObjectNameRole,  // "youtube-result-<id>"
    SelectedRole,    // the row of the selected result (same address text)
    FollowRole,      // FollowState of a channel row
    FollowNameRole,  // "follow-youtube-<channel>": the stable name of a row's follow button
  };
  enum class RowKind { result, loadingMore, retry };
  enum class Footer { none, loadingMore, retry };
  // A channel row's follow button: none when the list offers no following.
  enum class FollowState { none, follow, busy, following };

  struct Sources {
    std::shared_ptr<downloads::DownloadsNotifier> downloads;
    std::shared_ptr<downloads::DownloadProgressRegistry> progress;
    std::shared_ptr<downloads::ExtractionNotifier> extraction;
    QPointer<downloads::DownloadIdSetProvider> pendingDeletions;
  };

  explicit YouTubeResultsModel(Sources sources, QObject* parent = nullptr);
  ~YouTubeResultsModel() override;
  Q_DISABLE_COPY_MOVE(YouTubeResultsModel)

  // The downloads list when no notifier is followed; an equal list changes nothing.
  void setDownloads(const QList<downloads::DownloadEntity>& downloads);
  // An equal list changes nothing; rows of results that stay keep their guards.
  void setResults(const QList<YouTubeSearchResult>& results);
  const QList<YouTubeSearchResult>& results() const { return results_; }
  void setFooter(Footer footer);
  Footer footer() const { return footer_; }
  void setTapIntent(YouTubeResultTapIntent intent) { tapIntent_ = intent; }
  YouTubeResultTapIntent tapIntent() const { return tapIntent_; }
  // The list's download request; none hides every row's download button.
  void setDownloadAction(std::function<void(const YouTubeSearchResult&)> action);
  bool hasDownloadAction() const { return static_cast<bool>(downloadAction_); }

  // Channel rows offer to follow while enabled; the followed sources say which already are. While
  // the list's follow flag is set every offer is busy; with per-row keys, only the rows whose key
  // runs are.
  void setFollowEnabled(bool enabled);
  void setFollowedChannels(const QList<following::SubscribedChannel>& channels);
  void setFollowBusy(bool busy);
  void setFollowKeys(std::function<QString(const YouTubeSearchResult&)> keyOf);
  void setRunningFollows(const QSet<QString>& keys);
  FollowState followStateOf(int row) const;
  // The row's follow key (empty without keys or for a row that offers no follow).
  QString followKeyOf(int row) const;
  // The row whose follow button carries the stable name, or -1.
  int rowOfFollowName(const QString& name) const;

  // The selected result's address; its row is highlighted.
  void setSelectedUrl(const std::optional<QString>& url);

  // Through the row's guard: false when the guard refused or there is no action.
  bool requestDownload(int row);
  std::optional<downloads::DownloadEntity> shownDownload(int row) const;
  ResultAction actionOf(int row) const;
  const YouTubeSearchResult* resultAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct RowState {
    std::optional<downloads::DownloadEntity> match;
    bool analysing = false;
    bool requesting = false;
    std::shared_ptr<DownloadActionGuard> guard;
  };

  void downloadsChanged();
  void progressChanged(const QSet<qint64>& ids);
  void extractionChanged();
  void rematch(bool announce);
  bool analysing(const YouTubeSearchResult& result) const;
  void announce(int row);
  void announceChannels();

  Sources sources_;
  QList<YouTubeSearchResult> results_;
  std::vector<RowState> rows_;
  QList<downloads::DownloadEntity> downloads_;
  ResultDownloadIndex index_;
  // Matched download id -> its rows.
  QHash<qint64, QList<int>> rowsByMatch_;
  Footer footer_ = Footer::none;
  std::optional<QString> selectedUrl_;
  bool followEnabled_ = false;
  bool followBusy_ = false;
  std::function<QString(const YouTubeSearchResult&)> followKeyOf_;
  QSet<QString> runningFollows_;
  QList<following::SubscribedChannel> followed_;
  YouTubeResultTapIntent tapIntent_ = YouTubeResultTapIntent::select;
  std::function<void(const YouTubeSearchResult&)> downloadAction_;
};

}  // namespace app::explore

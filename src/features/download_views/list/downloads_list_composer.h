#pragma once

// What one composition of the downloads list reads: the host's downloads and switches and what the
// list observes beside them (staged deletions, playlist executions, memberships, the active
// playlist session, the link being analysed). It composes the entries and tells when a new
// composition would repeat the last one.

#include "features/download_views/list/downloads_list_composition.h"
#include "features/download_views/list/filtered_downloads.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <memory>
#include <optional>

namespace app::downloads {
class DownloadsNotifier;
class ExtractionNotifier;
struct DownloadsState;
}

namespace app::download_views {


class DownloadsListComposer final {
 public:
  // The entries of one composition and everything they point into.
  struct Composition {
    QList<DownloadListItem> entries;
    std::shared_ptr<const void> keepAlive;
  };

  DownloadsListComposer(std::shared_ptr<downloads::DownloadsNotifier> downloads, std::shared_ptr<downloads::ExtractionNotifier> extraction);
  ~DownloadsListComposer();
  Q_DISABLE_COPY_MOVE(DownloadsListComposer)

  const FilteredDownloads& downloads() const { return *downloads_; }
  const DownloadsListOptions& options() const { return options_; }
  void setOptions(const DownloadsListOptions& options) { options_ = options; }
  // The same shared list (its records and order cannot have changed while the list holds it) with
  // the same switches: the entries would come out as they are.
  bool repeats(const FilteredDownloads& downloads, const DownloadsListOptions& options) const;
  void setDownloads(const FilteredDownloads& downloads);
  // False when the ids are those already staged.
  bool setStagedDeletionIds(const QSet<qint64>& ids);
  void setExecutions(const QList<executions::PlaylistExecutionSession>& sessions,
                     const QHash<QString, executions::PlaylistExecutionHistorySummary>& summaries);
  void setMemberships(const QList<downloads::UserPlaylistMembership>& memberships) { memberships_ = memberships; }
  // Group titles are made in the language: the keys are worked out again at the next composition.
  void forgetGroupKeys() { groupKeys_.reset(); }
  // Whether a change of the downloads state changes what the entries read (row states such as
  // waiting or missing files are read at paint time).
  bool readsChanged(const downloads::DownloadsState& state) const;
  // Whether the analysis's state changed what the entries show of it (its provisional row and
  // the hand-off's rows); its result and the rest are never shown.
  bool readsExtractionChanged() const;
  Composition compose();

 private:
  std::shared_ptr<downloads::DownloadsNotifier> downloadsNotifier_;
  std::shared_ptr<downloads::ExtractionNotifier> extraction_;
  DownloadsListOptions options_;
  std::shared_ptr<const FilteredDownloads> downloads_ = std::make_shared<FilteredDownloads>();
  // The group keys of downloads_'s records.
  std::unique_ptr<const DownloadGroupKeyIndex> groupKeys_;
  QSet<qint64> staged_;
  std::shared_ptr<const QList<executions::PlaylistExecutionSession>> executions_;
  std::shared_ptr<const QHash<QString, executions::PlaylistExecutionHistorySummary>> summaries_;
  QList<downloads::UserPlaylistMembership> memberships_;
  // What the last composition read of the downloads state, to skip compositions it would repeat.
  const downloads::DownloadEntity* seenDownloadsData_ = nullptr;
  std::optional<downloads::PlaylistSession> seenSession_;
  // What the last composition showed of the analysis.
  struct SeenExtraction {
    std::optional<ExtractionProvisionalItem> item;
    QSet<qint64> baselineDownloadIds;
    std::optional<qint64> expectedDownloadId;

    bool operator==(const SeenExtraction&) const = default;
  };
  SeenExtraction seeExtraction() const;
  SeenExtraction seenExtraction_;
};

}  // namespace app::download_views

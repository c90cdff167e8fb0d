/*
 * Presents search results as Qt list rows and joins each one with its matching download, the
 * running analysis and its own request guard. results_ and rows_ run in parallel by index, and
 * setResults is where both are replaced together. A change of downloads or pending deletions
 * rebuilds index_ and goes through rematch, which refills the match of each row and rowsByMatch_;
 * progressChanged then uses that map to get from a download id to its rows. The footer is an extra
 * row at index results_.size() with no entry in rows_, so row checks compare with results_.size()
 * rather than rowCount().
 */
#include "features/explore/ui/youtube_results_model.h"

#include "core/l10n/localization_layer.h"
#include "core/links/url_normalizer.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/explore/domain/channel_identity.h"
#include "features/explore/domain/result_text.h"
#include "features/explore/ui/download_action_guard.h"

namespace app::explore {

using downloads::DownloadEntity;

YouTubeResultsModel::YouTubeResultsModel(Sources sources, QObject* parent)
    : QAbstractListModel(parent), sources_(std::move(sources)) {
  if (sources_.downloads) {
    // Held weakly: a shared pointer inside a connection of the notifier itself would keep the
    // notifier alive through its own connection.
    const std::weak_ptr<downloads::DownloadsNotifier> held = sources_.downloads;
    connect(sources_.downloads.get(), &downloads::DownloadsNotifier::changed, this, [this, held] {
      if (const auto notifier = held.lock()) setDownloads(notifier->state().downloads);
    });
    downloads_ = sources_.downloads->state().downloads;
  }
  if (sources_.pendingDeletions) {
    connect(sources_.pendingDeletions.data(), &downloads::DownloadIdSetProvider::changed, this,
            [this] { downloadsChanged(); });
  }
  if (sources_.progress) {
    connect(sources_.progress.get(), &downloads::DownloadProgressRegistry::changed, this,
            [this](const QSet<qint64>& ids) { progressChanged(ids); });
  }
  if (sources_.extraction) {
    connect(sources_.extraction.get(), &downloads::ExtractionNotifier::changed, this, [this] { extractionChanged(); });
  }
  // Builds the index from the starting list, or from an empty one without a notifier. There are no
  // rows yet, so nothing is announced.
  downloadsChanged();
}

YouTubeResultsModel::~YouTubeResultsModel() = default;

void YouTubeResultsModel::setResults(const QList<YouTubeSearchResult>& results) {
  if (results == results_) return;
  // Rows that stay keep their guard, so a press in flight is not forgotten by a new page.
  QHash<QString, std::shared_ptr<DownloadActionGuard>> guards;
  // The flag travels with the guard, since the guard's callback reports only changes: a row
  // rebuilt without it would look idle while its request is still running.
  QHash<QString, bool> requesting;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // A guard is created on the first press, so rows never pressed have nothing to carry over.
    if (!rows_[i].guard) continue;
    guards.insert(results_[static_cast<qsizetype>(i)].url, rows_[i].guard);
    requesting.insert(results_[static_cast<qsizetype>(i)].url, rows_[i].requesting);
  }
  beginResetModel();
  results_ = results;
  rows_.assign(static_cast<std::size_t>(results_.size()), RowState{});
  for (qsizetype i = 0; i < results_.size(); ++i) {
    const auto guard = guards.constFind(results_[i].url);
    if (guard == guards.constEnd()) continue;
    rows_[static_cast<std::size_t>(i)].guard = *guard;
    rows_[static_cast<std::size_t>(i)].requesting = requesting.value(results_[i].url);
    // Each guard goes to one row only. If the new list holds the same address twice, the first row
    // takes the guard and the second starts without one.
    guards.remove(results_[i].url);
  }
  // Runs inside the reset, before views read the rows again, so single announcements are switched
  // off. It is needed even for rows that stayed, because rowsByMatch_ stores row numbers of the
  // old list.
  rematch(false);
  endResetModel();
}

// The footer sits just after the results: with 20 results it is row 20. Going from none inserts
// that row, going to none removes it, and switching between loading and retry only announces it.
// footer_ has to change between the begin and end calls because rowCount depends on it.
void YouTubeResultsModel::setFooter(Footer footer) {
  if (footer == footer_) return;
  const int last = static_cast<int>(results_.size());
  if (footer_ == Footer::none) {
    beginInsertRows({}, last, last);
    footer_ = footer;
    endInsertRows();
  } else if (footer == Footer::none) {
    beginRemoveRows({}, last, last);
    footer_ = footer;
    endRemoveRows();
  } else {
    footer_ = footer;
    announce(last);
  }
}

void YouTubeResultsModel::setDownloadAction(std::function<void(const YouTubeSearchResult&)> action) {
  const bool had = static_cast<bool>(downloadAction_);
  downloadAction_ = std::move(action);
  // Rows depend only on whether an action exists, so replacing one action with another needs no
  // repaint. The announced range stops before the footer.
  if (had != static_cast<bool>(downloadAction_) && !results_.isEmpty()) {
    Q_EMIT dataChanged(index(0), index(static_cast<int>(results_.size()) - 1));
  }
}

// Refuses without an action or for a row outside the results, which includes the footer. Otherwise
// the row's guard decides, and its busy callback keeps the row's requesting flag in step.
bool YouTubeResultsModel::requestDownload(int row) {
  if (!downloadAction_ || row < 0 || row >= results_.size()) return false;
  RowState& state = rows_[static_cast<std::size_t>(row)];
  if (!state.guard) state.guard = std::make_shared<DownloadActionGuard>();
  const QString url = results_[row].url;
  // Copied, because the list may be replaced while the request is in flight and a reference into
  // it would then dangle.
  const YouTubeSearchResult result = results_[row];
  const QPointer<YouTubeResultsModel> self(this);
  const std::weak_ptr<DownloadActionGuard> held = state.guard;
  // The row may have moved or gone when the cool-down ends: it is found again by its address.
  return state.guard->tryRun([this, result] { downloadAction_(result); },
                             [self, held, url](bool busy) {
                               if (!self) return;
                               for (qsizetype i = 0; i < self->results_.size(); ++i) {
                                 RowState& row = self->rows_[static_cast<std::size_t>(i)];
                                 // Both must agree: the guard tells apart two rows with the same
                                 // address, and the address confirms the row still shows the
                                 // result that was pressed.
                                 if (row.guard != held.lock() || self->results_[i].url != url) continue;
                                 if (row.requesting == busy) return;
                                 row.requesting = busy;
                                 self->announce(static_cast<int>(i));
                                 return;
                               }
                             });
}

void YouTubeResultsModel::setFollowEnabled(bool enabled) {
  if (enabled == followEnabled_) return;
  followEnabled_ = enabled;
  announceChannels();
}

void YouTubeResultsModel::setFollowedChannels(const QList<following::SubscribedChannel>& channels) {
  followed_ = channels;
  announceChannels();
}

void YouTubeResultsModel::setFollowBusy(bool busy) {
  if (busy == followBusy_) return;
  followBusy_ = busy;
  announceChannels();
}

void YouTubeResultsModel::setFollowKeys(std::function<QString(const YouTubeSearchResult&)> keyOf) {
  followKeyOf_ = std::move(keyOf);
  announceChannels();
}

void YouTubeResultsModel::setRunningFollows(const QSet<QString>& keys) {
  // With a and b running before and b and c after, changed holds a and c, and the row of b is left
  // alone.
  if (keys == runningFollows_) return;
  // Only the rows whose key starts or ends running change.
  const QSet<QString> changed = (keys - runningFollows_) + (runningFollows_ - keys);
  // Stored before the announcements, because a view may read the follow state back while it
  // handles them.
  runningFollows_ = keys;
  for (qsizetype i = 0; i < results_.size(); ++i) {
    if (results_[i].isChannel() && changed.contains(followKeyOf(static_cast<int>(i)))) announce(static_cast<int>(i));
  }
}

// The order sets the priority: a channel already followed shows as following even while the list
// is busy, and the list-wide busy flag wins over the per-row keys.
YouTubeResultsModel::FollowState YouTubeResultsModel::followStateOf(int row) const {
  if (!followEnabled_ || row < 0 || row >= results_.size() || !results_[row].isChannel()) return FollowState::none;
  if (findSubscribedChannel(channelInfoFromSearchResult(results_[row]), followed_)) return FollowState::following;
  if (followBusy_) return FollowState::busy;
  return followKeyOf_ && runningFollows_.contains(followKeyOf_(results_[row])) ? FollowState::busy : FollowState::follow;
}

QString YouTubeResultsModel::followKeyOf(int row) const {
  if (!followKeyOf_ || !followEnabled_ || row < 0 || row >= results_.size() || !results_[row].isChannel()) return {};
  return followKeyOf_(results_[row]);
}

// Looks the name up through data(), so its format is built in one place only.
int YouTubeResultsModel::rowOfFollowName(const QString& name) const {
  for (qsizetype i = 0; i < results_.size(); ++i) {
    // Rows without a follow key give an empty name, so an empty search name would otherwise match
    // the first of them.
    if (!name.isEmpty() && data(index(static_cast<int>(i)), FollowNameRole).toString() == name) return static_cast<int>(i);
  }
  return -1;
}

void YouTubeResultsModel::announceChannels() {
  for (qsizetype i = 0; i < results_.size(); ++i) {
    if (results_[i].isChannel()) announce(static_cast<int>(i));
  }
}

// Announces both the row losing the highlight and the one gaining it. The address is compared as
// plain text, unlike the analysis check, which normalises addresses.
void YouTubeResultsModel::setSelectedUrl(const std::optional<QString>& url) {
  if (url == selectedUrl_) return;
  const std::optional<QString> before = selectedUrl_;
  selectedUrl_ = url;
  for (qsizetype i = 0; i < results_.size(); ++i) {
    if ((before && results_[i].url == *before) || (url && results_[i].url == *url)) announce(static_cast<int>(i));
  }
}

const YouTubeSearchResult* YouTubeResultsModel::resultAt(int row) const {
  if (row < 0 || row >= results_.size()) return nullptr;
  return &results_[row];
}

// The stored match is combined with the live reading at the moment of the call. That is why a
// progress change only has to announce the row and never touches rows_.
std::optional<DownloadEntity> YouTubeResultsModel::shownDownload(int row) const {
  if (row < 0 || row >= results_.size()) return std::nullopt;
  const std::optional<DownloadEntity>& match = rows_[static_cast<std::size_t>(row)].match;
  if (!match) return std::nullopt;
  return withLiveProgress(*match, sources_.progress ? sources_.progress->snapshotFor(match->id) : std::nullopt);
}

// Only collects the row's facts; resultAction makes the choice. matchStatus stays unset without a
// match, and the footer row gives none.
ResultAction YouTubeResultsModel::actionOf(int row) const {
  if (row < 0 || row >= results_.size()) return ResultAction::none;
  const RowState& state = rows_[static_cast<std::size_t>(row)];
  ResultActionInputs inputs;
  inputs.isChannel = results_[row].isChannel();
  inputs.hasDownloadAction = hasDownloadAction();
  if (state.match) inputs.matchStatus = state.match->status;
  inputs.analysing = state.analysing;
  inputs.requesting = state.requesting;
  return resultAction(inputs);
}

int YouTubeResultsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent counts zero.
  if (parent.isValid()) return 0;
  return static_cast<int>(results_.size()) + (footer_ == Footer::none ? 0 : 1);
}

QVariant YouTubeResultsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  // The footer must be handled before the lookups below, as neither results_ nor rows_ has an
  // element for it. It answers only the row kind; every other role is empty.
  if (row >= results_.size()) {
    if (role == RowKindRole) {
      return QVariant::fromValue(footer_ == Footer::retry ? RowKind::retry : RowKind::loadingMore);
    }
    return {};
  }
  const YouTubeSearchResult& result = results_[row];
  const RowState& state = rows_[static_cast<std::size_t>(row)];
  switch (role) {
    case Qt::DisplayRole: return plainResultText(result.title);
    case Qt::AccessibleTextRole: {
      // A download row reads as its action: what a press does, then which video.
      const QString title = plainResultText(result.title);
      if (!result.isChannel() && tapIntent_ == YouTubeResultTapIntent::download) {
        return l10n::translate(QStringLiteral("youtubeSearch.download")) + QStringLiteral(": ") + title;
      }
      return title;
    }
    case SelectedRole: return selectedUrl_ && *selectedUrl_ == result.url;
    case FollowRole: return QVariant::fromValue(followStateOf(row));
    case FollowNameRole: {
      const QString key = followKeyOf(row);
      if (key.isEmpty()) return {};
      // Only the first colon is replaced: the key youtube:abc becomes follow-youtube-abc.
      const qsizetype colon = key.indexOf(u':');
      return QStringLiteral("follow-") + key.left(colon) + u'-' + key.mid(colon + 1);
    }
    // Points into results_, so a caller must not keep it beyond the next change of the list.
    case ResultRole: return QVariant::fromValue(&result);
    case RowKindRole: return QVariant::fromValue(RowKind::result);
    case ActionRole: return QVariant::fromValue(actionOf(row));
    case ShownDownloadRole: {
      const std::optional<DownloadEntity> shown = shownDownload(row);
      return shown ? QVariant::fromValue(*shown) : QVariant();
    }
    case AnalysingRole: return state.analysing;
    case RequestingRole: return state.requesting;
    case ObjectNameRole: return QStringLiteral("youtube-result-") + result.id;
    default: return {};
  }
}

// Only these three are added to Qt's default names; the remaining custom roles are reachable by
// their enum value alone.
QHash<int, QByteArray> YouTubeResultsModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(ResultRole, "result");
  names.insert(ActionRole, "action");
  names.insert(ShownDownloadRole, "shownDownload");
  return names;
}

void YouTubeResultsModel::setDownloads(const QList<DownloadEntity>& downloads) {
  if (downloads == downloads_) return;
  downloads_ = downloads;
  downloadsChanged();
}

void YouTubeResultsModel::downloadsChanged() {
  // The index is built from both the list and the pending deletions, so a change of either comes
  // through here.
  index_ = ResultDownloadIndex(downloads_, sources_.pendingDeletions ? sources_.pendingDeletions->value() : QSet<qint64>());
  rematch(true);
}

// Recomputes match and analysis for every row but leaves guard and requesting alone. Clearing the
// map first removes downloads that no longer match.
void YouTubeResultsModel::rematch(bool announceChanges) {
  rowsByMatch_.clear();
  for (qsizetype i = 0; i < results_.size(); ++i) {
    RowState& state = rows_[static_cast<std::size_t>(i)];
    std::optional<DownloadEntity> match = index_.match(results_[i]);
    const bool analysingNow = analysing(results_[i]);
    // Recorded before the early continue, since the map was emptied and unchanged rows must be
    // entered again. Two rows may share a download: if rows 2 and 5 match id 7, its list is 2, 5.
    if (match) rowsByMatch_[match->id].append(static_cast<int>(i));
    if (match == state.match && analysingNow == state.analysing) continue;
    state.match = std::move(match);
    state.analysing = analysingNow;
    if (announceChanges) announce(static_cast<int>(i));
  }
}

void YouTubeResultsModel::progressChanged(const QSet<qint64>& ids) {
  for (const qint64 id : ids) {
    const auto rows = rowsByMatch_.constFind(id);
    // Most listeners get ids for the whole queue; one that matches no row here is skipped.
    if (rows == rowsByMatch_.constEnd()) continue;
    for (const int row : *rows) announce(row);
  }
}

// An extraction change cannot alter which download a row matches, so only the flag is recomputed
// and only rows where it flips are announced.
void YouTubeResultsModel::extractionChanged() {
  for (qsizetype i = 0; i < results_.size(); ++i) {
    RowState& state = rows_[static_cast<std::size_t>(i)];
    const bool now = analysing(results_[i]);
    if (now == state.analysing) continue;
    state.analysing = now;
    announce(static_cast<int>(i));
  }
}

bool YouTubeResultsModel::analysing(const YouTubeSearchResult& result) const {
  if (!sources_.extraction) return false;
  const downloads::ExtractionState& state = sources_.extraction->state();
  // Addresses are compared in normalised form, so the row is found even when the extraction holds
  // another spelling of the same address.
  return state.isExtracting && state.url && core::UrlNormalizer::same(*state.url, result.url);
}

void YouTubeResultsModel::announce(int row) {
  const QModelIndex at = index(row);
  Q_EMIT dataChanged(at, at);
}

}  // namespace app::explore

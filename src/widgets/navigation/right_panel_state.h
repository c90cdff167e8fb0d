#pragma once

// What the detail pane at the content area's end edge shows (one download or one playlist
// execution, or nothing), and the rules that place it: docked beside the content when the content
// area is wide enough, otherwise as an overlay on a scrim. The rules are plain functions so that
// the scaffold and the tests reach them without a window.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace app::database {
struct PlaylistExecutionSessionRow;
}  // namespace app::database

namespace app::downloads {
struct DownloadEntity;
}  // namespace app::downloads

namespace app::navigation {

// The download the panel shows: the panel itself reads its id and title; the item views beside it
// read the record the features handed over. Made from a download record where one is complete.
struct RightPanelDownload {
  template <typename Record>
    requires std::same_as<Record, downloads::DownloadEntity>
  RightPanelDownload(const Record& download)  // NOLINT(google-explicit-constructor): a record is shown as it is
      : id(download.id),
        title(download.title && !download.title->isEmpty() ? *download.title
              : download.filename.isEmpty()                ? download.url
                                                           : download.filename),
        record(std::make_shared<const Record>(download)) {}

  qint64 id = 0;
  // The download's title, else its file name, else its link.
  QString title;
  std::shared_ptr<const downloads::DownloadEntity> record;
};

// The stored session record stands for a playlist execution; the panel reads its id only.
using PlaylistExecutionSession = database::PlaylistExecutionSessionRow;

// `quickStart`: the panel has nothing to show.
enum class RightPanelMode { quickStart, detail };

// What the home screen can do with one execution; each returns when done.
struct RightPanelExecutionActions {
  std::function<QCoro::Task<void>()> retry;
  std::function<QCoro::Task<void>()> cancel;
  // Removes the execution from the list, keeping its files.
  std::function<QCoro::Task<void>()> remove;
  std::function<QCoro::Task<void>()> retryFailed;
};

struct RightPanelState {
  RightPanelMode mode = RightPanelMode::quickStart;
  std::optional<RightPanelDownload> download;
  std::shared_ptr<const PlaylistExecutionSession> execution;
  std::optional<RightPanelExecutionActions> executionActions;
  // Whether the download's embedded player should start playing.
  bool autoPlay = false;
  // A new value with `autoPlay` set asks the player to start again, even for the same download.
  int playRequest = 0;

  // The state with nothing to show.
  static const RightPanelState& quickStart();
  bool isQuickStart() const;
  // A detail state with a download or an execution: the panel takes its place.
  bool hasItem() const;
  std::optional<qint64> downloadId() const;
  std::optional<QString> executionId() const;
  // "item_<download id>", "execution_<session id>" (only with actions), or empty when the panel
  // draws nothing. A new key replaces the item view; the same key keeps it.
  QString itemKey() const;
};

// Whether a change of the panel's item closes the history drawer: false only when the mode, the
// download id and the execution id are all unchanged (absent equals absent).
bool shouldDismissHistoryDrawerForRightPanelChange(std::optional<qint64> downloadId,
                                                   std::optional<QString> executionId, RightPanelMode mode,
                                                   std::optional<qint64> previousDownloadId,
                                                   std::optional<QString> previousExecutionId,
                                                   RightPanelMode previousMode);
// The same for two states; no previous state counts as all absent in quick start.
bool shouldDismissHistoryDrawerForRightPanelChange(const RightPanelState& current, const RightPanelState* previous);

// Destinations beside which the panel can show: home, the downloads history ids and the
// library's playlists.
bool rightPanelSupportsDestination(int destination);

inline constexpr int kRightPanelWideContentWidth = 1500;
inline constexpr int kRightPanelWideWidth = 360;
inline constexpr int kRightPanelNarrowWidth = 320;
// The content the panel leaves beside itself when docked (wide and otherwise).
inline constexpr int kRightPanelWideDockedContent = 880;
inline constexpr int kRightPanelNarrowDockedContent = 840;
inline constexpr double kRightPanelScrimOpacity = 0.15;

// Where the panel goes for one content width.
struct RightPanelPlacement {
  // The panel exists (it has an item); when not visible it is kept but hidden.
  bool built = false;
  bool visible = false;
  // Beside the content; otherwise over it on the scrim (only meaningful while visible).
  bool docked = false;
  // The panel's own width while visible.
  int panelWidth = 0;
  // Taken from the destination stack's end edge.
  int stackInset = 0;
  // The destination stack must take no keyboard focus (the panel covers it).
  bool stackExcludedFromFocus = false;

  bool overlay() const { return visible && !docked; }
  bool operator==(const RightPanelPlacement&) const = default;
};

// `batchSelectionEmpty`: downloads selected for a batch hide the panel without losing its item.
RightPanelPlacement rightPanelPlacement(const RightPanelState& state, int contentWidth, int destination,
                                        bool batchSelectionEmpty);

}  // namespace app::navigation

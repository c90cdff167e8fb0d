#pragma once

// What the mixed batch import shows about a draft, decided without a window: the footer's counts
// and summary, why the start is blocked, each row's status text, the links a start would skip, and
// the checks a folder or a name must pass before the draft takes it.

#include "core/errors/result.h"
#include "core/platform/video_platform.h"
#include "features/home/batch/batch_draft_session_controller.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::home {

struct MixedBatchLeftBehind {
  int analysisFailed = 0;
  int analyzing = 0;
  int cannotDownload = 0;
  int needsSelection = 0;

  bool operator==(const MixedBatchLeftBehind&) const = default;
};

class MixedBatchRules final {
 public:
  MixedBatchRules() = delete;

  // The dialog is shown, `session` is the dialog's current one and its draft is still open.
  static bool sessionStillCurrent(const BatchDraftSessionController* session,
                                  const BatchDraftSessionController* currentSession, bool shown);
  // The entries a start leaves behind, by why.
  static MixedBatchLeftBehind leftBehindFor(const BatchDraftSessionSnapshot* snapshot);
  // "Ready" first, then every count above zero, joined by "  ·  ".
  static QString footerSummaryFor(int selectedItemCount, const MixedBatchLeftBehind& left, int duplicateCount);
  // None while starting or when something can start.
  static std::optional<QString> startBlockedReasonFor(bool starting, bool canStart, int entryCount, bool hasSnapshot,
                                                      bool busy);
  // A row's status; `hasState` false: the snapshot holds nothing for the entry.
  static QString stateLabel(bool hasState, BatchDraftEntryStatus status, const core::ExceptionPtr& error,
                            core::VideoPlatform platform);
  // The raw links of the entries a start would skip, in draft order.
  static QStringList skippedLinks(const BatchDraftSessionSnapshot& snapshot);

  // The trimmed name, or the trimmed fallback when the name is blank.
  static QString organizationName(const QString& name, const QString& fallback);
  // A folder or playlist name as typed: trimmed; none when blank, ".", "..", or holding a path
  // separator or a control character.
  static std::optional<QString> acceptableOrganizationName(const QString& typed);
  // A computer folder the batch may save into: absolute, an existing directory, writable. The
  // cleaned path, or a failure naming what is wrong.
  static core::Result<QString> checkComputerFolder(const QString& path);
};

}  // namespace app::home

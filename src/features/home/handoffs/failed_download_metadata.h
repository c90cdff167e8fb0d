#pragma once

// What a failed analysis's row may show as its title: a page title that only restates the link
// (its host, or a watch link's "host/watch?v=<id>") says nothing and is dropped.

#include <QtCore/QString>

#include <optional>

namespace app::home {

// The trimmed candidate, or none when it is empty or only restates `link`.
std::optional<QString> usableMetadataTitle(const std::optional<QString>& candidate, const QString& link);

}  // namespace app::home

#include "core/utils/task_forward.h"

#include <functional>
#include <memory>

namespace app::downloads {
class DownloadsNotifier;
class ExtractionHistoryNotifier;
class ExtractionNotifier;
struct DownloadEntity;
struct VideoPreview;
}  // namespace app::downloads

namespace app::home {

struct FailureRecordDependencies {
  std::shared_ptr<downloads::DownloadsNotifier> downloads;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history;
  // The link field's analysis: told the row, so its hand-off ends once the row is listed.
  std::shared_ptr<downloads::ExtractionNotifier> extraction;
  // The clipboard radar's preview as it stands; none: no radar.
  std::function<std::optional<downloads::VideoPreview>()> currentPreview;
};

// A link whose analysis failed as a failed ".url" row, with the best title, thumbnail and
// uploader known now (the radar's preview of the same link first, then the cached analysis).
// None when the row could not be stored.
QCoro::Task<std::optional<downloads::DownloadEntity>> recordDownloadExtractionFailure(FailureRecordDependencies deps,
                                                                                      QString link,
                                                                                      QString errorMessage);

}  // namespace app::home

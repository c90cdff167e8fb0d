#pragma once

// Files the outputs of one TikTok post into a library collection of its own: finds the post's
// collection under the destination (or asks for a provisional one) and runs the start action in
// an organisation scope naming it. A provisional collection nothing was filed into is removed
// afterwards. It starts nothing itself.

#include "core/utils/task_forward.h"

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::downloads {
struct VideoInfo;
}

namespace app::executions {
struct TikTokDownloadOptions;
}

namespace app::library {
class LibraryOrganizationScope;
class LibraryRepository;
}  // namespace app::library

namespace app::tiktok {

struct TikTokPostLibraryOrganizer final {
  // Runs with the scope to start in: the caller's own when the organizer adds none.
  using Action = std::function<QCoro::Task<bool>(std::shared_ptr<library::LibraryOrganizationScope> scope)>;

  struct Request {
    const downloads::VideoInfo* info = nullptr;
    library::LibraryRepository* libraryRepository = nullptr;
    // The download collection destination; none: the Library Root.
    std::optional<QString> parentCollectionId;
    int outputCount = 0;
    const executions::TikTokDownloadOptions* options = nullptr;
    QString libraryRoot;
    // Only the library brand files posts into collections.
    bool enabled = false;
    // A scope an outer caller opened (a batch filing into its own folder): nothing is added.
    std::shared_ptr<library::LibraryOrganizationScope> activeScope;
  };

  // The action's answer; a failure to read the collections or to name the post fails before the
  // action runs. What the action throws is its failure, handed on after the clean-up.
  static QCoro::Task<core::Result<bool>> run(Request request, Action action);

  // "TikTok - @handle - <id>" from the link, else "TikTok - <title>"; safe as a file name, at most
  // 120 characters, in the collection name policy's form. Fails with the policy's refusal.
  static core::Result<QString> collectionName(const downloads::VideoInfo& info);
};

}  // namespace app::tiktok

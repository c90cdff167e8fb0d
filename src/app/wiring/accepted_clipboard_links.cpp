/*
 * Turns the clipboard history's links into a live database query and keeps the subset that comes
 * back. Each history change gathers the links again; when the set differs, the old watch is
 * replaced by one over the new set. An answer that differs from the last is stored first and then
 * announced, so a slot on the signal reads the new set.
 */
#include "app/wiring/accepted_clipboard_links.h"

#include "core/logging/app_logger.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/executions/public/data/playlist_execution_repository.h"

namespace app::home {

struct AcceptedClipboardLinks::Watch {
  explicit Watch(executions::PlaylistExecutionWatch<QSet<QString>> live) : live(std::move(live)) {}
  executions::PlaylistExecutionWatch<QSet<QString>> live;
};

AcceptedClipboardLinks::AcceptedClipboardLinks(database::AppDatabase& db,
                                               std::shared_ptr<downloads::ExtractionHistoryNotifier> history,
                                               QObject* parent)
    : QObject(parent), db_(db), history_(std::move(history)) {
  if (history_) connect(history_.get(), &downloads::ExtractionHistoryNotifier::changed, this, [this] { follow(); });
  follow();
}

AcceptedClipboardLinks::~AcceptedClipboardLinks() = default;

void AcceptedClipboardLinks::follow() {
  QStringList candidates;
  if (history_) {
    for (const downloads::CacheEntry& entry : downloads::clipboardExtractionHistoryEntries(history_->state())) {
      candidates.append(entry.videoInfo.url);
    }
  }
  // Sorted and without duplicates, so a history of b, a, b equals one of a, b below and the
  // running watch stays.
  candidates.sort();
  candidates.removeDuplicates();
  if (watch_ && candidates == candidates_) return;
  candidates_ = candidates;
  executions::PlaylistExecutionRepository repository(db_);
  watch_ = std::make_unique<Watch>(repository.watchAcceptedSourceUrls(candidates));
  watch_->live.start([this](const core::Result<QSet<QString>>& result) {
    // After a failed read the last known links stay in force.
    if (result.isFailure()) {
      core::AppLogger::instance().warning(QStringLiteral("[Playlist execution] Covered links unreadable: ") +
                               result.exceptionOrNull()->toString());
      return;
    }
    if (result.dataOrThrow() == urls_) return;
    urls_ = result.dataOrThrow();
    Q_EMIT changed();
  });
}

}  // namespace app::home

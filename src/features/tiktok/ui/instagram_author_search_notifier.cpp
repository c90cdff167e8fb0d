/*
 * Runs an author search on the data source and publishes its progress as one state value with a
 * change signal. Each non-blank search and each clear() raises a generation number, and an answer
 * is used only if its number is still current.
 */
#include "features/tiktok/public/ui/instagram_author_search_notifier.h"

#include "core/errors/result.h"
#include "features/tiktok/public/data/instagram_author_search_data_source.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::tiktok {

InstagramAuthorSearchNotifier::InstagramAuthorSearchNotifier(std::shared_ptr<const InstagramAuthorSearchDataSource> source,
                                                             QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

QCoro::Task<void> InstagramAuthorSearchNotifier::search(QString query) {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty()) {
    setState({});
    co_return;
  }
  const quint64 generation = ++generation_;
  setState({trimmed, {}, true, std::nullopt});
  const QPointer<InstagramAuthorSearchNotifier> self(this);
  const std::shared_ptr<const InstagramAuthorSearchDataSource> source = source_;
  const core::Result<InstagramAuthorSearchPage> page = co_await source->search(trimmed);
  // The object may be gone after the wait, so self is tested before any member is read. If "ann"
  // is answered after "anna" was asked, its number is one behind and the answer is dropped.
  if (!self || self->disposed_ || self->generation_ != generation) co_return;
  if (page.isSuccess()) self->setState({trimmed, page.dataOrThrow().results, false, std::nullopt});
  else self->setState({trimmed, {}, false, page.exceptionOrNull()->toString()});
}

void InstagramAuthorSearchNotifier::clear() {
  ++generation_;
  if (!disposed_) setState({});
}

void InstagramAuthorSearchNotifier::dispose() { disposed_ = true; }

void InstagramAuthorSearchNotifier::setState(InstagramAuthorSearchState state) {
  // An equal state emits nothing, so listeners hear only real changes.
  if (disposed_ || state == state_) return;
  state_ = std::move(state);
  Q_EMIT changed();
}

}  // namespace app::tiktok

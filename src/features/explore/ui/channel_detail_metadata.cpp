#include "features/explore/ui/channel_detail_metadata.h"

#include "core/errors/result.h"
#include "core/utils/detached_task.h"

#include <QCoro/QCoroTask>

namespace app::explore {

ChannelDetailMetadataProvider::ChannelDetailMetadataProvider(Fetch fetch,
                                                             std::function<std::optional<QString>()> proxyResolver)
    : fetch_(std::move(fetch)), proxyResolver_(std::move(proxyResolver)) {}

ChannelDetailMetadataProvider::~ChannelDetailMetadataProvider() = default;

std::shared_ptr<ChannelDetailMetadataWatch> ChannelDetailMetadataProvider::watch(const QString& url) {
  const QString key = url.trimmed();
  // Entries nobody holds any more go first, so the table stays as small as the watching panels.
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->expired() ? entries_.erase(it) : std::next(it);
  }
  if (const auto found = entries_.constFind(key); found != entries_.cend()) {
    if (std::shared_ptr<ChannelDetailMetadataWatch> held = found->lock()) return held;
  }
  auto entry = std::make_shared<ChannelDetailMetadataWatch>(key);
  if (key.isEmpty() || !fetch_) return entry;
  entries_.insert(key, entry);
  entry->loading_ = true;
  core::runDetached(load(entry, key), QStringLiteral("[Explore]"));
  return entry;
}

qsizetype ChannelDetailMetadataProvider::watchedCount() const {
  qsizetype count = 0;
  for (const auto& entry : entries_) count += entry.expired() ? 0 : 1;
  return count;
}

QCoro::Task<void> ChannelDetailMetadataProvider::load(std::weak_ptr<ChannelDetailMetadataWatch> entry, QString url) {
  // The frame keeps its own copy of the fetch: the provider may go while it runs.
  const Fetch fetch = fetch_;
  const std::optional<QString> proxy = proxyResolver_ ? proxyResolver_() : std::nullopt;
  const core::Result<following::ChannelInfo> outcome = co_await fetch(std::move(url), proxy);
  const std::shared_ptr<ChannelDetailMetadataWatch> held = entry.lock();
  // Nobody watches any more: the answer is dropped.
  if (!held) co_return;
  held->loading_ = false;
  if (outcome.isSuccess()) held->value_ = outcome.dataOrNull();
  Q_EMIT held->changed();
}

}  // namespace app::explore

#pragma once

// The fetched record of a channel shown in a detail panel, one fetch per address while some panel
// watches it. When the last watcher lets go the entry is dropped, and a fetch still running then
// has its answer thrown away: selecting the channel again fetches again. A failed fetch gives no
// record and no error; the panel shows what the search result holds.

#include "core/utils/task_forward.h"
#include "features/following/public/domain/followed_source_models.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::core {
template <typename T>
class Result;
}

namespace app::explore {

class ChannelDetailMetadataWatch final : public QObject {
  Q_OBJECT

 public:
  explicit ChannelDetailMetadataWatch(QString url) : url_(std::move(url)) {}
  const QString& url() const { return url_; }
  bool isLoading() const { return loading_; }
  const std::optional<following::ChannelInfo>& value() const { return value_; }

 Q_SIGNALS:
  void changed();

 private:
  friend class ChannelDetailMetadataProvider;
  QString url_;
  bool loading_ = false;
  std::optional<following::ChannelInfo> value_;
};

class ChannelDetailMetadataProvider final {
 public:
  using Fetch =
      std::function<QCoro::Task<core::Result<following::ChannelInfo>>(QString url, std::optional<QString> proxyUrl)>;

  ChannelDetailMetadataProvider(Fetch fetch, std::function<std::optional<QString>()> proxyResolver);
  ~ChannelDetailMetadataProvider();
  Q_DISABLE_COPY_MOVE(ChannelDetailMetadataProvider)

  // The entry of the trimmed address, started when nobody held it; a blank address has a settled
  // entry without a record.
  std::shared_ptr<ChannelDetailMetadataWatch> watch(const QString& url);
  // Addresses some watcher holds (fetching or settled).
  qsizetype watchedCount() const;

 private:
  QCoro::Task<void> load(std::weak_ptr<ChannelDetailMetadataWatch> entry, QString url);

  Fetch fetch_;
  std::function<std::optional<QString>()> proxyResolver_;
  QHash<QString, std::weak_ptr<ChannelDetailMetadataWatch>> entries_;
};

}  // namespace app::explore

#pragma once

// The TikTok author list of the search sheet: a search, further pages and a retry of a failed
// further page. A newer search or a clear wins over every older request (a request generation);
// requests still running are not cancelled, their outcome is dropped.

#include "core/utils/task_forward.h"
#include "features/tiktok/public/domain/tiktok_author_search.h"

#include <QtCore/QObject>

#include <memory>

namespace app::tiktok {

class TikTokAuthorSearchDataSource;

class TikTokAuthorSearchNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit TikTokAuthorSearchNotifier(std::shared_ptr<const TikTokAuthorSearchDataSource> source,
                                      QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(TikTokAuthorSearchNotifier)

  const TikTokAuthorSearchState& state() const { return state_; }
  bool isDisposed() const { return disposed_; }

  QCoro::Task<void> search(QString query);
  QCoro::Task<void> loadMore();
  QCoro::Task<void> retryLoadMore();
  void clear();
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void setState(TikTokAuthorSearchState state);

  std::shared_ptr<const TikTokAuthorSearchDataSource> source_;
  TikTokAuthorSearchState state_;
  quint64 generation_ = 0;
  bool disposed_ = false;
};

}  // namespace app::tiktok

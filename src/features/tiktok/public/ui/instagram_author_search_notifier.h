#pragma once

// The Instagram author list of the search sheet: at most the one profile the query names. A newer
// search or a clear drops an older outcome.

#include "core/utils/task_forward.h"
#include "features/tiktok/public/domain/instagram_author_search.h"

#include <QtCore/QObject>

#include <memory>

namespace app::tiktok {

class InstagramAuthorSearchDataSource;

class InstagramAuthorSearchNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit InstagramAuthorSearchNotifier(std::shared_ptr<const InstagramAuthorSearchDataSource> source,
                                         QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(InstagramAuthorSearchNotifier)

  const InstagramAuthorSearchState& state() const { return state_; }

  QCoro::Task<void> search(QString query);
  void clear();
  void dispose();

 Q_SIGNALS:
  void changed();

 private:
  void setState(InstagramAuthorSearchState state);

  std::shared_ptr<const InstagramAuthorSearchDataSource> source_;
  InstagramAuthorSearchState state_;
  quint64 generation_ = 0;
  bool disposed_ = false;
};

}  // namespace app::tiktok

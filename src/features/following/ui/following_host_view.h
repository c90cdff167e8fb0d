#pragma once

// What the following destination shows: a search field over the following workspace, and the
// dialog that follows a pasted channel or profile link (read its details, then follow).

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/following/domain/followed_source_models.h"
#include "features/following/ui/following_workspace.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app::following {

using ReadSource = std::function<QCoro::Task<core::Result<ChannelInfo>>(QString url)>;

class FollowLinkDialog final : public QDialog {
  Q_OBJECT

 public:
  FollowLinkDialog(std::shared_ptr<ChannelSubscriptionNotifier> notifier, ReadSource readSource,
                   QWidget* parent = nullptr);

  // A pasted link as it is read: trimmed, "https://" before a link without a scheme; none unless
  // it is an http(s) link with a host.
  static std::optional<QString> normalisedLink(const QString& text);

  QCoro::Task<void> follow();
  bool busy() const { return busy_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void refresh();

  std::shared_ptr<ChannelSubscriptionNotifier> notifier_;
  ReadSource readSource_;
  bool busy_ = false;
  QString error_;
  QLabel* title_ = nullptr;
  QLineEdit* link_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* follow_ = nullptr;
};

struct FollowingHostDependencies {
  FollowingWorkspaceDependencies workspace;
  std::function<QCoro::Task<std::optional<qint64>>(QString sourceUrl)> admitDownload;
  ReadSource readSource;
};

class FollowingHostView final : public QWidget {
  Q_OBJECT

 public:
  explicit FollowingHostView(FollowingHostDependencies dependencies, QWidget* parent = nullptr);

  FollowingWorkspace* workspace() const { return workspace_; }
  QLineEdit* searchField() const { return search_; }
  // Opens the follow-a-link dialog (the workspace's find-source action).
  FollowLinkDialog* findSource();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  FollowingHostDependencies deps_;
  QLineEdit* search_ = nullptr;
  FollowingWorkspace* workspace_ = nullptr;
};

}  // namespace app::following

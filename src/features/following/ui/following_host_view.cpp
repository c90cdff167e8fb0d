/*
 * Wires a search field to the following workspace and runs the dialog that turns a pasted link
 * into a followed source. Typed search text goes straight to the workspace's query, while the
 * workspace calls back to clear the field, fill it or open the dialog. In the dialog, follow()
 * checks the link, awaits the reader for the source's details, then awaits the notifier to store
 * them. refresh() derives the enabled controls and the status line from busy_ and error_.
 */
#include "features/following/ui/following_host_view.h"

#include "core/utils/detached_task.h"
#include "features/following/ui/channel_subscription_notifier.h"
#include "features/following/ui/following_workspace_views.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtGui/QAction>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::following {

using L = l10n::AppLocalizations;

FollowLinkDialog::FollowLinkDialog(std::shared_ptr<ChannelSubscriptionNotifier> notifier, ReadSource readSource,
                                   QWidget* parent)
    : QDialog(parent), notifier_(std::move(notifier)), readSource_(std::move(readSource)) {
  setObjectName(QStringLiteral("following-follow-link"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  layout->addWidget(title_);
  link_ = new QLineEdit(this);
  link_->setObjectName(QStringLiteral("following-follow-link-field"));
  link_->setMinimumWidth(420);
  layout->addWidget(link_);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(this);
  follow_ = new QPushButton(this);
  follow_->setObjectName(QStringLiteral("following-follow-link-confirm"));
  follow_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(follow_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(follow_, &QPushButton::clicked, this,
          [this] { core::runDetached(follow(), QStringLiteral("[Following]")); });
  // An error belongs to the text it was raised for, so any edit drops it. refresh() then also
  // re-evaluates whether the follow button has something to work on.
  connect(link_, &QLineEdit::textChanged, this, [this] {
    error_.clear();
    refresh();
  });
  retranslate();
}

std::optional<QString> FollowLinkDialog::normalisedLink(const QString& text) {
  QString link = text.trimmed();
  if (link.isEmpty()) return std::nullopt;
  if (!link.contains(QStringLiteral("://"))) link.prepend(QStringLiteral("https://"));
  const QUrl url(link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return link;
}

QCoro::Task<void> FollowLinkDialog::follow() {
  // The guard covers triggers that do not go through the disabled button, since follow() is
  // public: a second call during a read returns without effect.
  if (busy_) co_return;
  const std::optional<QString> link = normalisedLink(link_->text());
  if (!link) {
    error_ = L::followingWorkspaceFollowLinkInvalid();
    refresh();
    co_return;
  }
  // The dialog can be destroyed during either await below. The notifier and the reader are
  // therefore copied into the coroutine, and members are touched again only after self has been
  // checked.
  QPointer<FollowLinkDialog> self(this);
  std::shared_ptr<ChannelSubscriptionNotifier> notifier = notifier_;
  ReadSource read = readSource_;
  busy_ = true;
  error_.clear();
  refresh();
  std::optional<ChannelInfo> info;
  // An absent reader and a failed read both leave info empty, so subscribe() is skipped and both
  // end in the same failure message as a failed store.
  if (read) {
    const core::Result<ChannelInfo> found = co_await read(*link);
    if (found.isSuccess()) info = found.dataOrThrow();
  }
  bool followed = false;
  if (info) {
    const core::Result<void> stored = co_await notifier->subscribe(*info);
    followed = stored.isSuccess();
  }
  if (!self) co_return;
  busy_ = false;
  if (!followed) {
    error_ = L::followingWorkspaceFollowLinkFailed();
    refresh();
    co_return;
  }
  // accept() closes this dialog, so the message goes on the parent when there is one and outlasts
  // the dialog.
  QWidget* toastOwner = parentWidget() ? parentWidget() : this;
  controls::AppSnackBar::success(toastOwner, L::followingWorkspaceFollowed(info->title));
  accept();
}

void FollowLinkDialog::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QDialog::changeEvent(event);
}

void FollowLinkDialog::retranslate() {
  setWindowTitle(L::followingWorkspaceFollowLinkTitle());
  title_->setText(L::followingWorkspaceFollowLinkTitle());
  link_->setPlaceholderText(L::followingWorkspaceFollowLinkHint());
  link_->setAccessibleName(L::followingWorkspaceFollowLinkHint());
  cancel_->setText(L::commonCancel());
  follow_->setText(L::followingWorkspaceFollow());
  refresh();
}

void FollowLinkDialog::refresh() {
  link_->setEnabled(!busy_);
  // The button only asks for non-blank text; whether the link is usable is decided in follow(),
  // which can then explain the refusal.
  follow_->setEnabled(!busy_ && !link_->text().trimmed().isEmpty());
  if (busy_) {
    status_->setStyleSheet(QString());
    status_->setText(L::followingWorkspaceFollowLinkReading());
  } else {
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(errorColour().name()));
    status_->setText(error_);
  }
  status_->setVisible(busy_ || !error_.isEmpty());
  // A window does not grow by itself for a wrapped line shown after it opened: its layout's
  // minimum ignores the height the line needs at the window's width.
  if (QLayout* column = layout(); column && column->hasHeightForWidth()) {
    // activate() applies pending layout changes first, so the height is computed with the status
    // line's new text and visibility. The window only grows: at height 120 with 150 needed it
    // becomes 150, and at 200 it stays.
    column->activate();
    const int needed = column->totalHeightForWidth(width());
    if (height() < needed) resize(width(), needed);
  }
}

// ---- the destination ----

FollowingHostView::FollowingHostView(FollowingHostDependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)) {
  setObjectName(QStringLiteral("following-host"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 12, 16, 4);
  search_ = new QLineEdit(bar);
  search_->setObjectName(QStringLiteral("following-search"));
  search_->setClearButtonEnabled(true);
  row->addWidget(search_);
  layout->addWidget(bar);

  FollowingWorkspaceInputs inputs;
  // The workspace keeps these callbacks, so they hold a guarded pointer and do nothing once this
  // view is gone.
  QPointer<FollowingHostView> self(this);
  inputs.onClearSearch = [self] {
    if (self) self->search_->clear();
  };
  inputs.onFindSource = [self] {
    if (self) self->findSource();
  };
  // Opening a source searches for it, which here only filters the feed.
  inputs.onOpenSource = [self](const QString& url) {
    if (self) self->search_->setText(url);
  };
  inputs.onAdmitDownload = deps_.admitDownload;
  workspace_ = new FollowingWorkspace(deps_.workspace, std::move(inputs), this);
  layout->addWidget(workspace_, 1);
  connect(search_, &QLineEdit::textChanged, workspace_, &FollowingWorkspace::setSearchQuery);
  search_->setPlaceholderText(L::followingWorkspaceSearchVideos());
  search_->setAccessibleName(L::followingWorkspaceSearchVideos());
}

void FollowingHostView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    search_->setPlaceholderText(L::followingWorkspaceSearchVideos());
    search_->setAccessibleName(L::followingWorkspaceSearchVideos());
  }
  QWidget::changeEvent(event);
}

FollowLinkDialog* FollowingHostView::findSource() {
  // open() returns at once, so the dialog lives on the heap and deletes itself on close. A caller
  // must not keep the returned pointer past that.
  auto* dialog = new FollowLinkDialog(deps_.workspace.notifier, deps_.readSource, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace app::following

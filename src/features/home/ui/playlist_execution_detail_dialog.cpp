/*
 * Shows one execution in a modal dialog that covers its window: a header, a recovery banner, a
 * paged item list and a footer, or a single opened post. ExecutionDetailPages watches the sessions
 * and the current page of items and reports changes to redraw(), which reads the state and hands
 * it to the helper of each part. User input changes the page, the selection or the opened post and
 * then leads back to redraw(). Ticked items and ticked downloads are kept apart, and the row
 * commands share the ticked downloads through a scoped copy of the action services.
 */
#include "features/home/ui/playlist_execution_detail_dialog.h"

#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/item_view/tiktok_post_detail_view.h"
#include "features/download_views/public/list/download_deletion.h"
#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/executions/public/data/playlist_execution_providers.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/ui/execution_detail_list.h"
#include "features/home/ui/playlist_execution_actions_menu.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/after_frame.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_typography.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace app::home {

using downloads::DownloadEntity;
using executions::PlaylistExecutionItem;
using executions::PlaylistExecutionSession;
using l10n::AppLocalizations;

namespace {

// Indexes into frames_. They must match the order in which the dialog's constructor adds the
// widgets.
enum Frame { kFrameProgress = 0, kFrameContent = 1, kFramePost = 2 };
// Indexes into the body's stack, in the order in which ExecutionDetailBody adds its widgets.
enum Body { kBodyLoading = 0, kBodyMessage = 1, kBodyList = 2 };

// A busy indicator without a figure.
QWidget* busyIndicator(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  auto* bar = new QProgressBar(holder);
  // One bar is made for the dialog's first frame and one for the body, so this name occurs twice
  // below the dialog.
  bar->setObjectName(QStringLiteral("playlist-execution-progress"));
  // Equal limits of 0 switch QProgressBar to its busy animation, which needs no value.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(160);
  column->addStretch();
  column->addWidget(bar, 0, Qt::AlignHCenter);
  column->addStretch();
  return holder;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// The check-all icon: empty, half-ticked or ticked.
QIcon checkIcon(QWidget* widget, std::optional<bool> state) {
  const qreal ratio = widget->devicePixelRatioF();
  // The pixmap is sized in device pixels and painted in logical ones: at a ratio of 2 it is 40 by
  // 40 pixels, while the painter still works in a square of 20.
  QPixmap pixmap(QSize(20, 20) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new QPixmap holds undefined content, so it is cleared before the style draws over it.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QStyleOptionButton option;
  option.rect = QRect(0, 0, 20, 20);
  // An empty state stands for a partly ticked page and maps to the style's NoChange look.
  option.state = QStyle::State_Enabled | (!state ? QStyle::State_NoChange : *state ? QStyle::State_On : QStyle::State_Off);
  widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, widget);
  return QIcon(pixmap);
}

// Keeps titles and names to one line: "a\nb" becomes "a b".
QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// The panel's size follows its window's, within these bounds.
constexpr int kPanelMinWidth = 720;
constexpr int kPanelMaxWidth = 1120;
constexpr int kPanelMinHeight = 480;
constexpr int kPanelMaxHeight = 760;
constexpr int kPanelOuterMargin = 32;

// Guards setPageSize(): a size outside the offered list never reaches the pages.
bool isOfferedPageSize(int size) {
  return std::find(std::begin(kExecutionDetailPageSizes), std::end(kExecutionDetailPageSizes), size) !=
         std::end(kExecutionDetailPageSizes);
}

// Hands out a copy of the notifier's list, or an empty list when there is no notifier, so callers
// need no null check of their own.
QList<DownloadEntity> notifierDownloads(const download_views::DownloadActionServices& actions) {
  const auto* notifier = actions.downloads.get();
  return notifier ? notifier->state().downloads : QList<DownloadEntity>{};
}

// Only the page's: every rule of the dialog asks about the downloads of the page's items.
ExecutionDetailDownloads pageOwnDownloads(const QList<PlaylistExecutionItem>& items,
                                          const download_views::DownloadActionServices& actions) {
  // Without a provider of pending deletions an empty set is passed instead.
  return executionPageDownloads(
      items, notifierDownloads(actions),
      actions.lists.pendingDeletions ? actions.lists.pendingDeletions->value() : QSet<qint64>{});
}

// The rows' commands work on the dialog's selection; a row that leaves for another destination
// closes the dialog first.
std::shared_ptr<const download_views::DownloadActionServices> scopedActionServices(
    PlaylistExecutionDetailDialog* dialog, const std::shared_ptr<const download_views::DownloadActionServices>& base,
    downloads::BatchSelectionProvider* selection) {
  // Works on a copy, so the selection and the wrapped hand-offs below stay private to this dialog.
  // A missing base gives default services, and the result is therefore never null; feedRowInputs()
  // and the post view dereference it unchecked.
  download_views::DownloadActionServices scoped = base ? *base : download_views::DownloadActionServices{};
  scoped.lists.selection = selection;
  // The wrapped calls may be held longer than the dialog lives, so they reach it through a weak
  // pointer and still run the original call once it is gone.
  QPointer<PlaylistExecutionDetailDialog> self(dialog);
  // Wrapped only when set: an empty function stays empty, so code that tests for the hand-off
  // still gets the right answer.
  if (scoped.handOffs.launchStudio) {
    scoped.handOffs.launchStudio = [self, launch = scoped.handOffs.launchStudio](QString path, QString tool) {
      if (self) self->reject();
      launch(std::move(path), std::move(tool));
    };
  }
  if (scoped.playback.openFullPage) {
    scoped.playback.openFullPage = [self, open = scoped.playback.openFullPage](QWidget* context, DownloadEntity d,
                                                                               QList<DownloadEntity> carousel) {
      // The page opens on the dialog's parent instead of `context`, because the dialog is closed
      // before the call. Only when the dialog is already gone is `context` used.
      QWidget* host = self ? self->parentWidget() : context;
      if (self) self->reject();
      open(host, std::move(d), std::move(carousel));
    };
  }
  return std::make_shared<const download_views::DownloadActionServices>(std::move(scoped));
}

// The rows' live inputs: the notifier's slot waits and missing files, the progress registry's figures.
void feedRowInputs(ExecutionDetailListView* list, std::shared_ptr<const download_views::DownloadActionServices> actions,
                   std::shared_ptr<downloads::DownloadProgressRegistry> progress) {
  // The painter asks for these inputs through the callback instead of being handed them, so a
  // repaint is enough to show new figures. The captured pointers keep the services and the
  // registry alive as long as the painter holds the callback.
  list->painter().setRowInputs([actions, progress](const DownloadEntity& d) {
    download_views::DownloadRowInputs inputs;
    if (const auto* notifier = actions->downloads.get()) {
      inputs.waitingForSlot = notifier->state().waitingForSlotIds.contains(d.id);
      inputs.fileMissing = notifier->state().isFileMissing(d.id);
    }
    if (progress) {
      const std::optional<downloads::DownloadProgressSnapshot> snapshot = progress->snapshotFor(d.id);
      // A snapshot is applied only when it carries this download's id, so a row never shows the
      // figures of another download.
      if (snapshot && snapshot->id == d.id) download_views::applyProgressSnapshot(inputs, *snapshot);
    }
    return inputs;
  });
  list->painter().setLaneInputs([actions](const DownloadEntity& d) -> std::optional<download_views::DownloadLaneInputs> {
    download_views::DownloadLaneInputs inputs;
    inputs.download = d;
    if (const auto* notifier = actions->downloads.get()) {
      // True only when waiting for a slot changes the status to be shown. A download that is in
      // the waiting set but would display the same status does not count as waiting.
      inputs.waitsForSlot =
          download_views::displayedStatus(d.status, notifier->state().waitingForSlotIds.contains(d.id)) != d.status;
      inputs.fileMissing = notifier->state().isFileMissing(d.id);
    }
    inputs.offersStopAndSave = download_views::offersStopAndSave(d, std::nullopt);
    // The sign-in and browser offers depend on whether a hand-off is there to carry them out.
    inputs.signInAvailable = bool(actions->handOffs.loginAndRetry);
    inputs.browserAvailable = bool(actions->handOffs.openInBrowser);
    return inputs;
  });
}

// What a row's menu and lane run: its own delete trims its item afterwards.
struct ExecutionRowContext {
  ExecutionDetailListView* list = nullptr;
  std::shared_ptr<const download_views::DownloadActionServices> actions;
  executions::PlaylistExecutionProviders* providers = nullptr;
  // This and the item list below are pointers to members of ExecutionDetailPages, not copies. A
  // click therefore sees the record and the items of that moment, and the pages object must
  // outlive each copy of this context.
  const std::optional<PlaylistExecutionSession>* session = nullptr;
  const QList<PlaylistExecutionItem>* items = nullptr;
};

// Builds the callbacks for one row at the moment of the click. Without a session, providers or an
// item at the row's index they stay empty, and the deletion then has no follow-up on the
// execution's items.
download_views::DownloadRowMenuCallbacks rowCallbacks(const ExecutionRowContext& context, int row) {
  download_views::DownloadRowMenuCallbacks callbacks;
  const int item = context.list->rows().entryAt(row).item;
  const std::optional<PlaylistExecutionSession>& session = *context.session;
  if (session && item < context.items->size() && context.providers) {
    executions::PlaylistExecutionRepository* repository = &context.providers->executionRepository();
    // The session and video ids are captured by value, because the page may show other items by
    // the time the deletion is accepted.
    callbacks.onDeleteAccepted = [repository, id = session->id,
                                  video = (*context.items)[item].videoId](QSet<qint64> ids) -> QCoro::Task<void> {
      // An empty set means that no download was deleted, so the item is kept.
      if (ids.isEmpty()) co_return;
      static_cast<void>(co_await repository->removeItemsAfterDownloadDeletion(id, {video}, ids));
    };
  }
  return callbacks;
}

// Serves both the list's menu request and the lane's "more" button. A row without lane inputs gets
// no menu.
void showRowMenu(const ExecutionRowContext& context, int row, QPoint global, QWidget* owner) {
  const std::optional<download_views::DownloadLaneInputs> inputs = context.list->painter().laneInputs(row);
  if (!inputs) return;
  const download_views::DownloadRowMenuCallbacks callbacks = rowCallbacks(context, row);
  QMenu* menu = download_views::buildDownloadContextMenu({context.list, context.actions}, *inputs, callbacks,
                                                    context.list->painter().look(), owner);
  if (!menu) return;
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global);
}

// The "more" button opens the row's menu at the button's lower left corner; `rect` is taken in
// viewport coordinates. The other buttons go to the shared lane handler with the same row
// callbacks as the menu.
void pressLaneButton(const ExecutionRowContext& context, int row, download_views::DownloadLaneButton pressed,
                     const QRectF& rect, QWidget* owner) {
  const std::optional<download_views::DownloadLaneInputs> inputs = context.list->painter().laneInputs(row);
  if (!inputs) return;
  if (pressed == download_views::DownloadLaneButton::more) {
    showRowMenu(context, row, context.list->viewport()->mapToGlobal(rect.bottomLeft().toPoint()), owner);
    return;
  }
  download_views::handleDownloadLaneButton({context.list, context.actions}, pressed, *inputs, rowCallbacks(context, row));
}

// The dialog covers its window, so that a click beside the panel reaches it; the panel is as
// large as the window allows within its bounds.
void sizeToWindow(QDialog* dialog) {
  // Without a parent window the dialog takes the size that just fits the largest panel and its
  // margins: 1184 by 824.
  QWidget* host = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
  const QSize area =
      host ? host->size() : QSize(kPanelMaxWidth + 2 * kPanelOuterMargin, kPanelMaxHeight + 2 * kPanelOuterMargin);
  // A window of 1000 by 700 gives a panel of 936 by 636, which is the window less 32 on each side.
  // One of 1600 by 1000 reaches the upper bounds and gives 1120 by 760.
  const int width = std::clamp(area.width() - 2 * kPanelOuterMargin, kPanelMinWidth, kPanelMaxWidth);
  const int height = std::clamp(area.height() - 2 * kPanelOuterMargin, kPanelMinHeight, kPanelMaxHeight);
  // Looks the panel up by name and uses it unchecked, so this may run only after the constructor
  // has created the panel under this name.
  dialog->findChild<QFrame*>(QStringLiteral("playlist-execution-detail-panel"))->setFixedSize(width, height);
  if (host) {
    // The dialog is a window of its own, so the host's corner has to be converted to screen
    // coordinates.
    dialog->setGeometry(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()));
  } else {
    dialog->resize(width + 2 * kPanelOuterMargin, height + 2 * kPanelOuterMargin);
  }
}

}  // namespace

// ---- the execution and its page, watched ----

// The execution's record among the watched sessions and the page of its items shown, each
// loaded live; every change is reported to `changed`.
class ExecutionDetailPages final {
 public:
  // Starts nothing by itself: watchSessions() begins the first watch, and follow() adds the one
  // for the items once the session is known.
  ExecutionDetailPages(executions::PlaylistExecutionProviders* providers, QString executionId,
                       std::function<void()> changed)
      : providers_(providers), executionId_(std::move(executionId)), changed_(std::move(changed)) {}
  Q_DISABLE_COPY_MOVE(ExecutionDetailPages)

  void watchSessions() {
    // Without providers the sessions never count as loaded, and the dialog stays on its progress
    // frame.
    if (!providers_) return;
    sessionsWatch_ = std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>>(
        providers_->watchSessions());
    sessionsWatch_->start([this](const core::Result<QList<PlaylistExecutionSession>>& sessions) {
      // A failed reading keeps the last known record and reports nothing.
      if (sessions.isFailure()) return;
      sessionsLoaded_ = true;
      // Cleared before the search, so an execution that is no longer in the list leaves the
      // session empty while sessionsLoaded_ is true. redraw() takes this pair as the sign that the
      // execution is gone.
      session_.reset();
      for (const PlaylistExecutionSession& s : sessions.dataOrThrow()) {
        if (s.id == executionId_) {
          session_ = s;
          break;
        }
      }
      // Reported only after the fields are complete, because the callback reads them straight
      // away.
      changed_();
    });
  }
  // Ends both watches, so no further report can reach the dialog while it is being destroyed.
  void stop() {
    pageWatch_.reset();
    sessionsWatch_.reset();
  }

  bool sessionsLoaded() const { return sessionsLoaded_; }
  const std::optional<PlaylistExecutionSession>& session() const { return session_; }
  int page() const { return page_; }
  int pageSize() const { return pageSize_; }
  const ExecutionDetailPaging& paging() const { return paging_; }
  bool pageLoaded() const { return pageLoaded_; }
  const std::optional<QString>& pageError() const { return pageError_; }
  const QList<PlaylistExecutionItem>& items() const { return items_; }

  // Only the lower end is limited here. The number is weighed against the session's totals when
  // follow() builds the paging.
  void setPage(int page) { page_ = std::max(0, page); }
  void setPageSize(int size) {
    pageSize_ = size;
    // Back to the first page, because the old page number would name other items at the new size.
    page_ = 0;
  }
  // The pager over the session's totals, and the watch of the page it names.
  void follow() {
    // Needs a session; redraw() calls this only after checking that there is one.
    paging_ = executionDetailPaging(*session_, page_, pageSize_);
    const executions::PlaylistExecutionPageRequest request{executionId_, paging_.offset, pageSize_};
    // An unchanged offset and limit keep the running watch. redraw() comes through here each time,
    // also after a report of this very watch, so restarting it would drop the items and load them
    // again without end.
    if (watchedRequest_ == std::make_pair(request.offset, request.limit)) return;
    // Noted before the watch starts, so a redraw caused by its first report finds the request
    // already in place.
    watchedRequest_ = std::make_pair(request.offset, request.limit);
    // The old page's items and error go at once, so the body shows its busy state and no row of
    // the previous page remains.
    pageLoaded_ = false;
    pageError_.reset();
    items_.clear();
    pageWatch_.reset();
    if (!providers_) return;
    pageWatch_ = std::make_unique<executions::PlaylistExecutionWatch<QList<PlaylistExecutionItem>>>(
        providers_->watchItemsPage(request));
    pageWatch_->start([this](const core::Result<QList<PlaylistExecutionItem>>& page) {
      // A failure also counts as loaded; otherwise the body would keep showing its busy state
      // instead of the error.
      pageLoaded_ = true;
      if (page.isFailure()) {
        pageError_ = core::readableMessage(page.exceptionOrNull());
        items_.clear();
      } else {
        // A good reading after a failed one takes the error away again.
        pageError_.reset();
        items_ = page.dataOrThrow();
      }
      changed_();
    });
  }

 private:
  executions::PlaylistExecutionProviders* providers_;
  QString executionId_;
  std::function<void()> changed_;
  bool sessionsLoaded_ = false;
  std::optional<PlaylistExecutionSession> session_;
  int page_ = 0;
  int pageSize_ = kExecutionDetailDefaultPageSize;
  ExecutionDetailPaging paging_;
  // The offset and limit of the page watched.
  std::optional<std::pair<int, int>> watchedRequest_;
  bool pageLoaded_ = false;
  std::optional<QString> pageError_;
  QList<PlaylistExecutionItem> items_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<PlaylistExecutionSession>>> sessionsWatch_;
  std::unique_ptr<executions::PlaylistExecutionWatch<QList<PlaylistExecutionItem>>> pageWatch_;
};

// ---- the header: the execution's icon, title and status, retry, its menu and close ----

class ExecutionDetailHeader final {
 public:
  // Either call may be empty; the click handlers test for that.
  struct Calls {
    std::function<void()> onRetry;
    std::function<void(executions::PlaylistExecutionAction action)> onAction;
  };

  // The header is a child of `content`; `dialog` gives the style and closes on the close button.
  ExecutionDetailHeader(QDialog* dialog, QWidget* content, const QString& executionId,
                        controls::DownloadRowImages* images, Calls calls)
      : dialog_(dialog), images_(images) {
    // The widgets belong to their Qt parents. This class holds plain pointers and deletes nothing.
    header_ = new QWidget(content);
    header_->setObjectName(QStringLiteral("playlist-execution-detail-header"));
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(16, 12, 12, 12);
    icon_ = new QLabel(header_);
    icon_->setObjectName(QStringLiteral("playlist-execution-detail-icon-") + executionId);
    icon_->setFixedSize(24, 24);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new QLabel(header_);
    title_->setObjectName(QStringLiteral("playlist-execution-detail-title"));
    // The title is text from outside the program, so it must not be read as rich text.
    title_->setTextFormat(Qt::PlainText);
    QFont bold = theme::AppTypography::font(theme::AppTypography::textTheme(theme::TextRole::titleMedium));
    bold.setBold(true);
    title_->setFont(bold);
    title_->setMinimumWidth(120);
    // The ignored width keeps a long title from widening the header; show() shortens the text to
    // fit instead.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = new QLabel(header_);
    status_->setTextFormat(Qt::PlainText);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title_);
    texts->addWidget(status_);
    row->addLayout(texts, 1);
    retry_ = new QPushButton(header_);
    retry_->setObjectName(QStringLiteral("playlist-execution-retry-failed"));
    retry_->setIcon(dialog->style()->standardIcon(QStyle::SP_BrowserReload));
    // Push buttons in a QDialog are auto-default, and Enter could otherwise start a retry.
    retry_->setAutoDefault(false);
    QObject::connect(retry_, &QPushButton::clicked, dialog, [onRetry = calls.onRetry] {
      if (onRetry) onRetry();
    });
    row->addWidget(retry_);
    menu_ = new PlaylistExecutionActionsMenu(header_);
    // Replaces the general name that the menu button gave itself with one that carries the
    // execution id.
    menu_->setObjectName(QStringLiteral("playlist-execution-actions-button-") + executionId);
    QObject::connect(menu_, &PlaylistExecutionActionsMenu::actionChosen, dialog,
                     [onAction = calls.onAction](executions::PlaylistExecutionAction action) {
                       if (onAction) onAction(action);
                     });
    row->addWidget(menu_);
    close_ = new QToolButton(header_);
    close_->setObjectName(QStringLiteral("playlist-execution-detail-close"));
    close_->setIcon(dialog->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::StrongFocus);
    close_->setFixedSize(40, 40);
    QObject::connect(close_, &QToolButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close_);
  }
  Q_DISABLE_COPY_MOVE(ExecutionDetailHeader)

  QWidget* widget() const { return header_; }

  void applyTexts() {
    close_->setToolTip(AppLocalizations::commonClose());
    close_->setAccessibleName(AppLocalizations::commonClose());
    retry_->setText(AppLocalizations::commonRetry());
  }

  // Fills the header from the session and the offers. It runs at each redraw, so it must undo what
  // an earlier state left behind, such as the warning colour or a visible retry button.
  void show(const PlaylistExecutionSession& s, const ExecutionDetailOffers& offers) {
    {
      const qreal ratio = dialog_->devicePixelRatioF();
      QPixmap icon;
      // A fixed collection gets the playlist glyph in the accent colour; the other kinds show the
      // icon of their platform.
      if (s.sourceKind == QLatin1String("fixed_collection")) {
        icon = QPixmap(QSize(24, 24) * ratio);
        icon.setDevicePixelRatio(ratio);
        icon.fill(Qt::transparent);
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        controls::paintGlyph(p, controls::AppGlyph::playlist, QRectF(0, 0, 24, 24),
                             QColor::fromRgba(download_views::DownloadListTheme::current().roles().accent));
      } else {
        icon = images_->platformIcon(s.sourcePlatform, 24, ratio);
      }
      icon_->setPixmap(icon);
    }
    const QString title = oneLine(s.title);
    // The title is cut to the label's present width, but never to less than 120, the label's
    // minimum, because the width may not be settled before the first layout. The tooltip and the
    // accessible name keep the full title.
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(120, title_->width())));
    title_->setToolTip(title);
    title_->setAccessibleName(title);
    QString status;
    QString statusKey;
    // One line serves three messages in this order: a partly failed control action, the wait for
    // the destination, and the uploader's name.
    if (const std::optional<executions::PlaylistExecutionControlFailure> failure = s.controlFailure()) {
      status = AppLocalizations::batchOpsPartialFailure(failure->succeeded, failure->failed);
      statusKey = QStringLiteral("playlist-execution-control-failure");
      status_->setStyleSheet(
          QStringLiteral("color: %1;")
              .arg(QColor::fromRgba(download_views::DownloadListTheme::current().roles().warning).name()));
    } else {
      // The warning's style sheet has to go first, since it would override the palette role set
      // next.
      status_->setStyleSheet(QString());
      status_->setForegroundRole(QPalette::PlaceholderText);
      if (offers.organizationRecovery) {
        // Uses the resolved total, else the reported one, else 0.
        status = AppLocalizations::playlistExecutionOrganizationWaiting(
            s.resolvedTotal.value_or(s.reportedTotal.value_or(0)));
      } else if (s.uploader && !s.uploader->trimmed().isEmpty()) {
        status = oneLine(s.uploader->trimmed());
      }
    }
    // The object name changes with the meaning of the line, so the label must not be looked up
    // under one fixed name.
    status_->setObjectName(statusKey.isEmpty() ? QStringLiteral("playlist-execution-detail-status") : statusKey);
    status_->setText(status);
    // An empty status hides the label, so it takes no room under the title.
    status_->setVisible(!status.isEmpty());
    // During recovery the banner has its own retry button, so the header drops its one. The menu
    // receives the same flag and agrees with the button.
    const bool offerRetry = offers.canRetry && !offers.organizationRecovery;
    retry_->setVisible(offerRetry);
    menu_->setSession(s, offerRetry, offers.canPlay, offers.canOpenFolder);
  }

 private:
  QDialog* dialog_;
  controls::DownloadRowImages* images_;
  QWidget* header_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* retry_ = nullptr;
  PlaylistExecutionActionsMenu* menu_ = nullptr;
  QToolButton* close_ = nullptr;
};

// ---- the banner of a destination that could not be organised ----

class ExecutionDetailRecoveryBanner final {
 public:
  // Creates the banner without texts; applyTexts() and show() supply them. Both callbacks may be
  // empty.
  ExecutionDetailRecoveryBanner(QDialog* dialog, QWidget* content, std::function<void()> onRetry,
                                std::function<void()> onChangeDestination) {
    banner_ = new QFrame(content);
    banner_->setObjectName(QStringLiteral("playlist-execution-organization-recovery"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(16, 8, 16, 8);
    auto* icon = new QLabel(banner_);
    QPixmap folder(QSize(24, 24) * dialog->devicePixelRatioF());
    folder.setDevicePixelRatio(dialog->devicePixelRatioF());
    folder.fill(Qt::transparent);
    {
      // The inner block ends the painter before the finished pixmap is handed to the label.
      QPainter p(&folder);
      p.setRenderHint(QPainter::Antialiasing);
      controls::paintGlyph(p, controls::AppGlyph::warning, QRectF(0, 0, 24, 24),
                           dialog->palette().color(QPalette::WindowText));
    }
    icon->setPixmap(folder);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    title_ = new QLabel(banner_);
    title_->setTextFormat(Qt::PlainText);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    path_ = new QLabel(banner_);
    path_->setObjectName(QStringLiteral("playlist-execution-organization-destination"));
    path_->setTextFormat(Qt::PlainText);
    path_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(path_);
    row->addLayout(texts, 1);
    retry_ = new QPushButton(banner_);
    retry_->setObjectName(QStringLiteral("playlist-execution-organization-retry"));
    retry_->setFlat(false);
    QObject::connect(retry_, &QPushButton::clicked, dialog, [onRetry = std::move(onRetry)] {
      if (onRetry) onRetry();
    });
    row->addWidget(retry_);
    change_ = new QPushButton(banner_);
    change_->setObjectName(QStringLiteral("playlist-execution-change-destination"));
    change_->setDefault(false);
    change_->setAutoDefault(false);
    change_->setIcon(dialog->style()->standardIcon(QStyle::SP_DirIcon));
    QObject::connect(change_, &QPushButton::clicked, dialog, [onChange = std::move(onChangeDestination)] {
      if (onChange) onChange();
    });
    row->addWidget(change_);
  }
  Q_DISABLE_COPY_MOVE(ExecutionDetailRecoveryBanner)

  QWidget* widget() const { return banner_; }

  void applyTexts() {
    title_->setText(AppLocalizations::playlistExecutionDestinationUnavailable());
    retry_->setText(AppLocalizations::commonRetry());
    change_->setText(AppLocalizations::playlistExecutionChangeLocation());
  }

  // Hides the banner unless the destination needs recovery. While it is hidden the path and the
  // buttons keep their last state, which is set anew before the banner shows again.
  void show(const PlaylistExecutionSession& s, const ExecutionDetailOffers& offers) {
    banner_->setVisible(offers.organizationRecovery);
    if (offers.organizationRecovery) {
      path_->setText(AppLocalizations::playlistExecutionPlannedFolder(plannedExecutionFolderLabel(s)));
      retry_->setVisible(offers.canRetry);
      // Another location is offered only for a session that has createFolder set.
      change_->setVisible(s.createFolder);
    }
  }

 private:
  QFrame* banner_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* path_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* change_ = nullptr;
};

// ---- the body: loading, a message, or the item list ----

class ExecutionDetailBody final {
 public:
  ExecutionDetailBody(QDialog* dialog, QWidget* content, controls::DownloadRowImages* images) {
    stack_ = new QStackedWidget(content);
    // The order of the three additions in this constructor defines the Body indexes: busy bar,
    // message, list.
    stack_->addWidget(busyIndicator(stack_));
    auto* messageBox = new QWidget(stack_);
    auto* messageColumn = new QVBoxLayout(messageBox);
    auto* errorIcon = new QLabel(messageBox);
    errorIcon->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(36, 36));
    message_ = new QLabel(messageBox);
    message_->setObjectName(QStringLiteral("playlist-execution-detail-message"));
    // Messages can carry error texts from elsewhere, so they are shown literally.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    messageColumn->addStretch();
    messageColumn->addWidget(errorIcon, 0, Qt::AlignHCenter);
    messageColumn->addWidget(message_);
    messageColumn->addStretch();
    stack_->addWidget(messageBox);
    list_ = new ExecutionDetailListView(images, stack_);
    stack_->addWidget(list_);
  }
  Q_DISABLE_COPY_MOVE(ExecutionDetailBody)

  QWidget* widget() const { return stack_; }
  ExecutionDetailListView* list() const { return list_; }

  void showLoading() { stack_->setCurrentIndex(kBodyLoading); }
  void showMessage(const QString& text) {
    message_->setText(text);
    stack_->setCurrentIndex(kBodyMessage);
  }
  void showList() { stack_->setCurrentIndex(kBodyList); }

 private:
  QStackedWidget* stack_ = nullptr;
  QLabel* message_ = nullptr;
  ExecutionDetailListView* list_ = nullptr;
};

// ---- the footer: the pager, the page size, the selection's actions and the check-all box ----

class ExecutionDetailFooter final {
 public:
  // Unlike the header's calls, these are used without a test for emptiness, so the dialog has to
  // fill them before it creates the footer.
  struct Calls {
    // -1 or +1 from the page shown.
    std::function<void(int step)> onPageStep;
    std::function<void(int size)> onPageSize;
    std::function<int()> pageSize;
    std::function<void()> onDelete;
    std::function<void()> onCheckAll;
    std::function<void()> onClearSelection;
  };

  ExecutionDetailFooter(QDialog* dialog, QWidget* content,
                        std::shared_ptr<const download_views::DownloadActionServices> actions, Calls calls)
      : actions_(std::move(actions)), calls_(std::move(calls)) {
    footer_ = new QWidget(content);
    footer_->setObjectName(QStringLiteral("playlist-execution-footer"));
    footer_->setFixedHeight(64);
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(12, 8, 12, 8);
    auto* pager = new QWidget(footer_);
    pager->setObjectName(QStringLiteral("playlist-execution-pagination"));
    auto* pagerRow = new QHBoxLayout(pager);
    pagerRow->setContentsMargins(0, 0, 0, 0);
    previous_ = new QToolButton(pager);
    previous_->setObjectName(QStringLiteral("playlist-execution-previous-page"));
    previous_->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(previous_, &QToolButton::clicked, dialog, [step = calls_.onPageStep] { step(-1); });
    pageText_ = new QLabel(pager);
    pageText_->setObjectName(QStringLiteral("playlist-execution-page-text"));
    // The fixed width keeps the arrows in place while the page numbers grow or shrink.
    pageText_->setFixedWidth(72);
    pageText_->setAlignment(Qt::AlignCenter);
    next_ = new QToolButton(pager);
    next_->setObjectName(QStringLiteral("playlist-execution-next-page"));
    next_->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(next_, &QToolButton::clicked, dialog, [step = calls_.onPageStep] { step(1); });
    // Sets the arrows for the direction at creation; later changes arrive through the dialog's
    // changeEvent().
    followDirection(dialog->layoutDirection());
    pagerRow->addWidget(previous_);
    pagerRow->addWidget(pageText_);
    pagerRow->addWidget(next_);
    pager->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(pager);

    pageSize_ = new QToolButton(footer_);
    pageSize_->setObjectName(QStringLiteral("playlist-execution-page-size"));
    pageSize_->setPopupMode(QToolButton::InstantPopup);
    pageSize_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    pageSize_->setFocusPolicy(Qt::StrongFocus);
    auto* sizes = new QMenu(pageSize_);
    for (int size : kExecutionDetailPageSizes) {
      QAction* action = sizes->addAction(QString::number(size));
      action->setObjectName(QStringLiteral("playlist-execution-page-size-%1").arg(size));
      action->setCheckable(true);
      QObject::connect(action, &QAction::triggered, dialog, [choose = calls_.onPageSize, size] { choose(size); });
    }
    // Ticks are set when the menu opens, by comparing each entry's text with the current size.
    // Triggering a checkable action flips its own tick, so without this step several sizes could
    // appear ticked.
    QObject::connect(sizes, &QMenu::aboutToShow, dialog, [current = calls_.pageSize, sizes] {
      for (QAction* action : sizes->actions()) action->setChecked(action->text() == QString::number(current()));
    });
    pageSize_->setMenu(sizes);
    row->addWidget(pageSize_);

    // The middle keeps its room while the selection's actions are hidden.
    auto* middle = new QWidget(footer_);
    auto* middleRow = new QHBoxLayout(middle);
    middleRow->setContentsMargins(0, 0, 0, 0);
    selectionActions_ = new QWidget(middle);
    middleRow->addWidget(selectionActions_);
    actionsRow_ = new QHBoxLayout(selectionActions_);
    actionsRow_->setContentsMargins(0, 0, 0, 0);
    // The stretch pushes the delete button to the right while no batch bar stands in front of it.
    actionsRow_->addStretch();
    delete_ = new QPushButton(selectionActions_);
    delete_->setObjectName(QStringLiteral("playlist-execution-delete-selected"));
    delete_->setIcon(dialog->style()->standardIcon(QStyle::SP_TrashIcon));
    delete_->setAutoDefault(false);
    delete_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 6px 14px; }")
            .arg(QColor::fromRgba(download_views::DownloadListTheme::current().roles().error).name(),
                 QStringLiteral("white")));
    QObject::connect(delete_, &QPushButton::clicked, dialog, [onDelete = calls_.onDelete] { onDelete(); });
    actionsRow_->addWidget(delete_);
    row->addWidget(middle, 1);

    checkAll_ = new QToolButton(footer_);
    checkAll_->setObjectName(QStringLiteral("playlist-execution-check-all"));
    checkAll_->setFocusPolicy(Qt::StrongFocus);
    checkAll_->setIconSize(QSize(20, 20));
    checkAll_->setAutoRaise(true);
    QObject::connect(checkAll_, &QToolButton::clicked, dialog, [onCheckAll = calls_.onCheckAll] { onCheckAll(); });
    row->addWidget(checkAll_);
  }
  Q_DISABLE_COPY_MOVE(ExecutionDetailFooter)

  QWidget* widget() const { return footer_; }
  // isVisible() also considers the parents, so a bar in a hidden frame, for example behind an
  // opened post, does not count as shown.
  bool batchBarShown() const { return batchBar_ && batchBar_->isVisible(); }

  void applyTexts() {
    previous_->setToolTip(AppLocalizations::playlistExecutionPreviousPage());
    previous_->setAccessibleName(AppLocalizations::playlistExecutionPreviousPage());
    next_->setToolTip(AppLocalizations::playlistExecutionNextPage());
    next_->setAccessibleName(AppLocalizations::playlistExecutionNextPage());
    pageSize_->setToolTip(AppLocalizations::youtubePlaylistSurfaceChooseDisplayCount());
    pageSize_->setAccessibleName(AppLocalizations::youtubePlaylistSurfaceChooseDisplayCount());
    delete_->setText(AppLocalizations::batchOpsDelete());
  }

  // The pager's arrows point the way the pages go.
  void followDirection(Qt::LayoutDirection direction) {
    previous_->setArrowType(direction == Qt::RightToLeft ? Qt::RightArrow : Qt::LeftArrow);
    next_->setArrowType(direction == Qt::RightToLeft ? Qt::LeftArrow : Qt::RightArrow);
  }

  // Draws the footer from values the caller has already worked out, so the pager, the check-all
  // box and the selection's actions all reflect the same moment.
  void show(const ExecutionDetailPaging& paging, int pageSize, const QList<PlaylistExecutionItem>& items,
            const ExecutionDetailDownloads& known, const ExecutionDetailSelectionSummary& summary) {
    previous_->setEnabled(paging.previousEnabled);
    next_->setEnabled(paging.nextEnabled);
    pageText_->setText(paging.text);
    pageText_->setAccessibleName(paging.text);
    pageSize_->setText(QString::number(pageSize));

    checkAll_->setEnabled(!items.isEmpty());
    // All ticked gives true, some ticked gives an empty value for the half tick, and none ticked
    // gives false.
    checkAll_->setIcon(checkIcon(checkAll_, summary.allSelected   ? std::optional<bool>(true)
                                            : summary.anySelected ? std::optional<bool>()
                                                                  : std::optional<bool>(false)));
    const QString checkTip =
        summary.allSelected ? AppLocalizations::batchOpsDeselectAll() : AppLocalizations::batchOpsSelectAll();
    checkAll_->setToolTip(checkTip);
    checkAll_->setAccessibleName(checkTip);

    selectionActions_->setVisible(summary.anySelected);
    delete_->setVisible(summary.hasDeletable);
    // Ticked items alone are not enough for the bar, because its commands work on downloads. The
    // delete button follows its own flag and can appear without the bar.
    const bool wantBar = summary.anySelected && summary.pageDownloadSelected;
    if (wantBar) {
      QList<DownloadEntity> pageDownloads;
      // The bar gets the downloads of all items on the page, not just the ticked ones. Which of
      // them are selected is known from the selection in the scoped services.
      for (const PlaylistExecutionItem& item : items) pageDownloads.append(executionItemDownloads(item, known));
      // Created the first time it is needed and then only hidden and shown again.
      if (!batchBar_) {
        download_views::BatchOperationsBarServices services;
        services.actions = actions_;
        download_views::BatchOperationsBarOptions options;
        options.inlineBar = true;
        options.showSelectionCount = false;
        // The footer has its own delete button, which also removes the execution's items, so the
        // bar leaves its one out.
        options.showDelete = false;
        options.onClearSelection = calls_.onClearSelection;
        auto* bar = new download_views::BatchOperationsBar(std::move(services), std::move(options), selectionActions_);
        bar->setObjectName(QStringLiteral("playlist-execution-batch-actions"));
        // Goes in front of the stretch and the delete button and takes the free width.
        actionsRow_->insertWidget(0, bar, 1);
        batchBar_ = bar;
      }
      batchBar_->setDownloads(pageDownloads);
      batchBar_->show();
    } else if (batchBar_) {
      batchBar_->hide();
    }
  }

 private:
  std::shared_ptr<const download_views::DownloadActionServices> actions_;
  Calls calls_;
  QWidget* footer_ = nullptr;
  QToolButton* previous_ = nullptr;
  QLabel* pageText_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* pageSize_ = nullptr;
  QWidget* selectionActions_ = nullptr;
  QHBoxLayout* actionsRow_ = nullptr;
  QPointer<download_views::BatchOperationsBar> batchBar_;
  QPushButton* delete_ = nullptr;
  QToolButton* checkAll_ = nullptr;
};

// ---- the frame of one opened post ----

class ExecutionDetailPost final {
 public:
  ExecutionDetailPost(QStackedWidget* frames, std::shared_ptr<const download_views::DownloadActionServices> actions,
                      const PlaylistExecutionDetailServices& services, std::function<void()> onClose)
      : actions_(std::move(actions)),
        progress_(services.progress),
        thumbnails_(services.thumbnails),
        onClose_(std::move(onClose)) {
    // The holder is an empty page of the frame stack; show() puts the post's view into it on
    // demand.
    holder_ = new QWidget(frames);
    auto* column = new QVBoxLayout(holder_);
    column->setContentsMargins(0, 0, 0, 0);
  }
  Q_DISABLE_COPY_MOVE(ExecutionDetailPost)

  QWidget* widget() const { return holder_; }
  // The group key of the post opened.
  const std::optional<QString>& key() const { return key_; }
  // Only notes the key. The view appears at the next redraw, which calls show().
  void open(const QString& key) { key_ = key; }
  // Leaves the view in place, in contrast to close(); a post opened later is then shown in that
  // view through setGroup().
  void forget() { key_.reset(); }
  // Forgets the post and lets its view go.
  void close() {
    key_.reset();
    if (view_) {
      // The view itself triggers this through its close callback, so it must not be deleted while
      // its own code is still running.
      view_->deleteLater();
      view_ = nullptr;
    }
  }

  // Shows the opened post's downloads among `all`; false when none is left.
  bool show(const QList<DownloadEntity>& all, std::optional<QString> backLabel) {
    QList<DownloadEntity> post;
    for (const DownloadEntity& d : all) {
      // A post's downloads are those of kind "tiktok_post" whose selection id equals the opened
      // key.
      if (d.sourceKind == QLatin1String("tiktok_post") && d.sourceSelectionId == key_) post.append(d);
    }
    // Tells redraw() to go back to the list. It also keeps front() below from being called on an
    // empty list.
    if (post.isEmpty()) return false;
    download_views::TikTokPostGroup group;
    group.downloads = post;
    group.title = post.front().title;
    group.groupId = *key_;
    // An existing view takes the new downloads in place, so frequent redraws do not rebuild it.
    if (auto* view = qobject_cast<download_views::TikTokPostDetailView*>(view_)) {
      view->setGroup(std::move(group));
      return true;
    }
    download_views::TikTokPostDetailDependencies deps;
    deps.downloads = actions_->downloads;
    deps.progress = progress_;
    deps.actions = actions_;
    deps.thumbnails = thumbnails_;
    // The view calls this when it wants a bar. The bar gets the scoped services, so its commands
    // act on the dialog's own selection.
    deps.batchBar = [actions = actions_](QList<DownloadEntity> selectable, QWidget* parent) -> QWidget* {
      download_views::BatchOperationsBarServices services;
      services.actions = actions;
      auto* bar = new download_views::BatchOperationsBar(std::move(services), {}, parent);
      bar->setDownloads(selectable);
      return bar;
    };
    auto* created =
        new download_views::TikTokPostDetailView(std::move(group), onClose_, std::move(backLabel), std::move(deps), holder_);
    holder_->layout()->addWidget(created);
    view_ = created;
    return true;
  }

 private:
  std::shared_ptr<const download_views::DownloadActionServices> actions_;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress_;
  std::shared_ptr<media_output::DownloadThumbnailService> thumbnails_;
  std::function<void()> onClose_;
  QWidget* holder_ = nullptr;
  QWidget* view_ = nullptr;
  std::optional<QString> key_;
};

// ---- the dialog ----

PlaylistExecutionDetailDialog::PlaylistExecutionDetailDialog(QString executionId,
                                                             PlaylistExecutionDetailCallbacks callbacks,
                                                             PlaylistExecutionDetailServices services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), services_(std::move(services)) {
  setObjectName(QStringLiteral("download-history-execution-detail-") + executionId);
  setModal(true);
  // Must exist before the scoped services are made, because they point to it. It belongs to the
  // dialog and is destroyed with it.
  ticks_.downloads = new downloads::BatchSelectionProvider(this);
  scopedActions_ = scopedActionServices(this, services_.actions, ticks_.downloads);
  auto* images = new controls::DownloadRowImages(this);
  QPointer<PlaylistExecutionDetailDialog> self(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(kPanelOuterMargin, kPanelOuterMargin, kPanelOuterMargin, kPanelOuterMargin);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("playlist-execution-detail-panel"));
  // The dialog paints a dimmed picture of its window over its whole area, so the panel has to fill
  // its own background.
  panel->setAutoFillBackground(true);
  panel->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(panel, 0, Qt::AlignCenter);
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  frames_ = new QStackedWidget(panel);
  panelColumn->addWidget(frames_);
  // The first of three frames; the content and the post follow below in the order of the Frame
  // indexes.
  frames_->addWidget(busyIndicator(frames_));

  auto* content = new QWidget(frames_);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = std::make_unique<ExecutionDetailHeader>(
      this, content, executionId, images, ExecutionDetailHeader::Calls{callbacks.onRetry, callbacks.onAction});
  column->addWidget(header_->widget());
  banner_ =
      std::make_unique<ExecutionDetailRecoveryBanner>(this, content, callbacks.onRetry, callbacks.onChangeDestination);
  column->addWidget(banner_->widget());
  column->addWidget(divider(content));
  body_ = std::make_unique<ExecutionDetailBody>(this, content, images);
  column->addWidget(body_->widget(), 1);
  column->addWidget(divider(content));
  ExecutionDetailFooter::Calls footerCalls;
  // Steps from the page the pager shows, not from the page last asked for: with page 2 shown, the
  // next button asks for 3.
  footerCalls.onPageStep = [this](int step) { setPage(pages_->paging().shownPage + step); };
  footerCalls.onPageSize = [this](int size) { setPageSize(size); };
  footerCalls.pageSize = [this] { return pages_->pageSize(); };
  footerCalls.onDelete = [this] { core::runDetached(deleteSelectedItems(), QStringLiteral("[Home]")); };
  footerCalls.onCheckAll = [this] { togglePageSelection(); };
  footerCalls.onClearSelection = [self] {
    if (self) self->clearSelection();
  };
  footer_ = std::make_unique<ExecutionDetailFooter>(this, content, scopedActions_, std::move(footerCalls));
  column->addWidget(footer_->widget());
  frames_->addWidget(content);

  post_ = std::make_unique<ExecutionDetailPost>(frames_, scopedActions_, services_, [self] {
    if (self) self->closePost();
  });
  frames_->addWidget(post_->widget());
  // Each change the pages report leads straight to a full redraw, which uses the parts created
  // above.
  pages_ = std::make_unique<ExecutionDetailPages>(services_.providers, executionId, [this] { redraw(); });

  ExecutionDetailListView* list = body_->list();
  feedRowInputs(list, scopedActions_, services_.progress);
  // Points into pages_, so that object must stay the same one for the dialog's whole life.
  const ExecutionRowContext rows{list, scopedActions_, services_.providers, &pages_->session(), &pages_->items()};
  connect(list, &ExecutionDetailListView::itemToggled, this, &PlaylistExecutionDetailDialog::toggleItemSelection);
  connect(list, &ExecutionDetailListView::downloadToggled, this, [this](qint64 id) {
    QSet<qint64> next = ticks_.downloads->value();
    // remove() returns false when the id was not ticked, and then it is inserted; either way the
    // tick is flipped.
    if (!next.remove(id)) next.insert(id);
    ticks_.downloads->set(std::move(next));
  });
  connect(list, &ExecutionDetailListView::retryRequested, this, [this, onRetryItem = callbacks.onRetryItem](int item) {
    const QList<PlaylistExecutionItem>& items = pages_->items();
    // The index refers to the page now shown, so it is checked before the item's video id is
    // looked up.
    if (item >= 0 && item < items.size() && onRetryItem) onRetryItem(items[item].videoId);
  });
  connect(list, &ExecutionDetailListView::postOpened, this, &PlaylistExecutionDetailDialog::openPost);
  connect(list, &ExecutionDetailListView::laneButtonPressed, this,
          [this, rows](int row, download_views::DownloadLaneButton button, const QRectF& rect) {
            pressLaneButton(rows, row, button, rect, this);
          });
  connect(list, &ExecutionDetailListView::menuRequested, this,
          [this, rows](int row, QPoint global) { showRowMenu(rows, row, global, this); });

  // Every input is watched: any change draws the dialog again. The downloads change in bursts
  // (a queue moving many rows at once): those draw once, after the burst.
  connect(ticks_.downloads, &downloads::BatchSelectionProvider::changed, this, [this] { redraw(); });
  if (scopedActions_->downloads) {
    connect(scopedActions_->downloads.get(), &downloads::DownloadsNotifier::changed, this,
            [this] { scheduleRedraw(); });
  }
  if (scopedActions_->lists.pendingDeletions) {
    connect(scopedActions_->lists.pendingDeletions.data(), &download_views::PendingDownloadDeletionIdsProvider::changed,
            this, [this] { scheduleRedraw(); });
  }
  if (services_.progress) {
    // Progress repaints only the visible rows. The painter fetches the figures itself, so a full
    // redraw for each step is not needed.
    connect(services_.progress.get(), &downloads::DownloadProgressRegistry::changed, list->viewport(),
            qOverload<>(&QWidget::update));
  }
  // Lets eventFilter() hear when the window below moves or changes size.
  if (parent) parent->window()->installEventFilter(this);
  // Reads the session as well as the helpers, so it has to come after pages_ is created.
  retranslate();
  sizeToWindow(this);
  frames_->setCurrentIndex(kFrameProgress);
  // Started last, because a report runs redraw(), which needs all of the parts above.
  pages_->watchSessions();
}

// The watches are stopped before the members go, since their callbacks would call redraw() on
// parts already destroyed.
PlaylistExecutionDetailDialog::~PlaylistExecutionDetailDialog() { pages_->stop(); }

int PlaylistExecutionDetailDialog::page() const { return pages_->page(); }

const std::optional<PlaylistExecutionSession>& PlaylistExecutionDetailDialog::session() const {
  return pages_->session();
}

const QList<PlaylistExecutionItem>& PlaylistExecutionDetailDialog::pageItems() const { return pages_->items(); }

bool PlaylistExecutionDetailDialog::pageLoaded() const { return pages_->pageLoaded(); }

ExecutionDetailListView* PlaylistExecutionDetailDialog::list() const { return body_->list(); }

// Joins the two halves of the selection, ticked items and ticked downloads, into one value that
// does not change with later ticks.
ExecutionDetailSelection PlaylistExecutionDetailDialog::selection() const {
  return {ticks_.itemIds, ticks_.downloads->value()};
}

void PlaylistExecutionDetailDialog::retranslate() {
  header_->applyTexts();
  banner_->applyTexts();
  footer_->applyTexts();
  const std::optional<PlaylistExecutionSession>& session = pages_->session();
  // The name stays empty until the session is known; redraw() sets it then.
  body_->list()->setAccessibleName(session ? oneLine(session->title) : QString());
}

void PlaylistExecutionDetailDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) footer_->followDirection(layoutDirection());
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    // The status line, the button hints and the body's message are set by the show functions, so
    // new texts need a redraw as well.
    redraw();
    // Placeholder texts are painted: they follow at the next paint.
    body_->list()->viewport()->update();
  }
}

void PlaylistExecutionDetailDialog::mousePressEvent(QMouseEvent* event) {
  const QWidget* panel = findChild<QFrame*>(QStringLiteral("playlist-execution-detail-panel"));
  // The panel is a direct child of the dialog, so its geometry and the click position share the
  // same coordinates.
  if (panel && !panel->geometry().contains(event->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(event);
}

// Only watches: the event is passed on, so the window still handles its own move or resize.
bool PlaylistExecutionDetailDialog::eventFilter(QObject* watched, QEvent* event) {
  if (parentWidget() && watched == parentWidget()->window() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
    sizeToWindow(this);
  }
  return QDialog::eventFilter(watched, event);
}

void PlaylistExecutionDetailDialog::keyPressEvent(QKeyEvent* event) {
  // Escape first dismisses the selection's bar, as its own button does.
  if (event->key() == Qt::Key_Escape && footer_->batchBarShown()) {
    clearSelection();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PlaylistExecutionDetailDialog::showEvent(QShowEvent* event) {
  // Opaque over a picture of its window: a see-through window shows black where no compositor
  // blends it.
  if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) backdrop_ = host->grab();
  QDialog::showEvent(event);
}

void PlaylistExecutionDetailDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The picture is stretched to the present size, so it still covers the dialog after the window
  // was resized.
  if (!backdrop_.isNull()) painter.drawPixmap(rect(), backdrop_);
  // Alpha 110 of 255 darkens the picture by about 43 percent.
  painter.fillRect(rect(), QColor(0, 0, 0, 110));
}

void PlaylistExecutionDetailDialog::scheduleRedraw() {
  // Further requests are dropped while one is queued: 30 changes in one burst lead to one redraw.
  if (redrawScheduled_) return;
  redrawScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // redraw() clears the flag, so a direct redraw in the meantime leaves nothing for the
        // queued call to do.
        if (redrawScheduled_) redraw();
      },
      Qt::QueuedConnection);
}

// Brings each part in line with the current state. The order matters: the session first, then the
// page it allows, then either the opened post or the list with its header and footer. It runs
// often and must give the same result when nothing has changed.
void PlaylistExecutionDetailDialog::redraw() {
  redrawScheduled_ = false;
  const std::optional<PlaylistExecutionSession>& session = pages_->session();
  if (!session) {
    frames_->setCurrentIndex(kFrameProgress);
    // An empty session has two meanings. Before the first report it is still loading; after it,
    // the execution is gone.
    if (pages_->sessionsLoaded() && !closeScheduled_) {
      // The execution went (removed elsewhere): the dialog closes itself, once.
      closeScheduled_ = true;
      QPointer<PlaylistExecutionDetailDialog> self(this);
      controls::scheduleAfterNextFrame(this, [self] {
        // The dialog may have been destroyed or closed by other means before the next frame.
        if (self && self->isVisible()) self->reject();
      });
    }
    return;
  }
  // Must come before the items are read, because a change of page empties them.
  pages_->follow();
  // Uses all of the notifier's downloads, not just the page's, because the offers concern the
  // execution as a whole.
  const ExecutionDetailOffers offers = executionDetailOffersAmong(*session, notifierDownloads(*scopedActions_));

  if (const std::optional<QString> post = post_->key()) {
    if (post_->show(notifierDownloads(*scopedActions_), oneLine(session->title))) {
      frames_->setCurrentIndex(kFramePost);
      // The list, the header and the footer are hidden behind the post and need no update until it
      // closes.
      return;
    }
    // The post's downloads were deleted: back to the list, and the key goes after the frame.
    frames_->setCurrentIndex(kFrameContent);
    QPointer<PlaylistExecutionDetailDialog> self(this);
    controls::scheduleAfterNextFrame(this, [self, key = *post] {
      // Another post may have been opened, or this one closed, before the frame came. Only the key
      // that was found empty is forgotten.
      if (self && self->post_->key() == key) {
        self->post_->forget();
        self->redraw();
      }
    });
  } else {
    frames_->setCurrentIndex(kFrameContent);
  }
  header_->show(*session, offers);
  body_->list()->setAccessibleName(oneLine(session->title));
  banner_->show(*session, offers);

  const QList<PlaylistExecutionItem>& items = pages_->items();
  const ExecutionDetailDownloads known = pageOwnDownloads(items, *scopedActions_);
  // Checked in this order: still loading, page failed, nothing found by a failed execution, list.
  // An empty page in another state shows an empty list, not an error.
  if (!pages_->pageLoaded()) {
    body_->showLoading();
  } else if (pages_->pageError()) {
    body_->showMessage(*pages_->pageError());
  } else if (items.isEmpty() && (session->state == executions::PlaylistExecutionState::failed ||
                                 session->state == executions::PlaylistExecutionState::needsAttention)) {
    // A missing or blank summary is replaced by a general text, so the message is never empty.
    const QString summary = session->errorSummary.value_or(QString()).trimmed();
    body_->showMessage(summary.isEmpty() ? AppLocalizations::playlistExecutionCouldNotAnalyze() : summary);
  } else {
    body_->showList();
  }
  // The list is filled even when the busy bar or a message covers it, so it does not hold on to
  // the rows of an earlier page.
  ExecutionDetailListView* list = body_->list();
  list->rows().setRowState({selection(), ticks_.deleting, offers.organizationRecovery});
  list->rows().setEntries(items, executionDetailEntries(items, known));
  footer_->show(pages_->paging(), pages_->pageSize(), items, known,
                executionDetailSelectionSummary(items, selection(), known, ticks_.deleting));
}

void PlaylistExecutionDetailDialog::setPage(int page) {
  // The selection refers to items of the page shown, so it is dropped before the page changes.
  clearSelection();
  pages_->setPage(page);
  body_->list()->scrollToTop();
  redraw();
}

void PlaylistExecutionDetailDialog::setPageSize(int size) {
  if (!isOfferedPageSize(size)) return;
  clearSelection();
  pages_->setPageSize(size);
  body_->list()->scrollToTop();
  redraw();
}

// Clears both halves of the selection. Ticked downloads announce their change through the
// provider, which redraws; ticked items have no signal, so they need the explicit redraw at the
// end.
void PlaylistExecutionDetailDialog::clearSelection() {
  const bool hadItems = !ticks_.itemIds.isEmpty();
  // Emptied before the provider is set, because its signal redraws at once and would otherwise
  // draw the old item ticks.
  ticks_.itemIds.clear();
  if (!ticks_.downloads->value().isEmpty()) ticks_.downloads->set({});
  if (hadItems) redraw();
}

void PlaylistExecutionDetailDialog::toggleItemSelection(int item, bool checked) {
  const QList<PlaylistExecutionItem>& items = pages_->items();
  // The signal carries an index, which may no longer fit if the page was replaced in the meantime.
  if (item < 0 || item >= items.size()) return;
  const ExecutionDetailSelection next = toggledExecutionItem(selection(), items[item], checked);
  // Stored before the downloads are set, since the redraw started by the provider reads both
  // halves.
  ticks_.itemIds = next.itemIds;
  // Exactly one of the branches brings the redraw: the provider's signal when the downloads
  // changed, the direct call when only the item ticks did.
  if (next.downloadIds != ticks_.downloads->value()) {
    ticks_.downloads->set(next.downloadIds);
  } else {
    redraw();
  }
}

void PlaylistExecutionDetailDialog::togglePageSelection() {
  const QList<PlaylistExecutionItem>& items = pages_->items();
  if (items.isEmpty()) return;
  // Works out the same summary that the footer is drawn from, so a click does what the check-all
  // box and its tooltip announce.
  const ExecutionDetailSelectionSummary summary =
      executionDetailSelectionSummary(items, selection(), pageOwnDownloads(items, *scopedActions_), ticks_.deleting);
  const ExecutionDetailSelection next = toggledExecutionPage(selection(), items, summary.allSelected);
  ticks_.itemIds = next.itemIds;
  if (next.downloadIds != ticks_.downloads->value()) {
    ticks_.downloads->set(next.downloadIds);
  } else {
    redraw();
  }
}

void PlaylistExecutionDetailDialog::openPost(const QString& key) {
  // The post's view works on the same selection provider as the list, so ticks from one must not
  // carry over to the other.
  clearSelection();
  post_->open(key);
  redraw();
}

void PlaylistExecutionDetailDialog::closePost() {
  clearSelection();
  // The key has to be gone before the redraw, which would otherwise show the post again.
  post_->close();
  redraw();
}

// Deletes the ticked items in steps: plan, mark the items as being deleted, look up their
// downloads, let the shared deletion ask and delete, then remove the items from the execution. The
// dialog can disappear at each wait, so `self` is checked before its members are used again.
QCoro::Task<void> PlaylistExecutionDetailDialog::deleteSelectedItems() {
  if (!services_.providers || !pages_->session()) co_return;
  QPointer<PlaylistExecutionDetailDialog> self(this);
  // One reading of the selection and the downloads; the deletion works on this copy.
  const QList<PlaylistExecutionItem> items = pages_->items();
  const ExecutionDetailDownloads known = pageOwnDownloads(items, *scopedActions_);
  const ExecutionDeletionPlan plan = executionDeletionPlan(items, selection(), known.byId, ticks_.deleting);
  if (plan.empty()) co_return;
  // Copied now, because the session may be replaced or emptied during the waits.
  const QString executionId = pages_->session()->id;
  // The marks show in the rows from here on. Each way out below has to take them off again,
  // through release() or at the end of commit().
  for (const QString& id : plan.targetIds) ticks_.deleting.insert(id);
  redraw();
  executions::PlaylistExecutionRepository* repository = &services_.providers->executionRepository();
  const core::Result<QList<DownloadEntity>> found =
      co_await repository->getItemDeletionDownloads(executionId, plan.targetIds, plan.downloadIds);
  // The dialog may have been destroyed during the wait; after that `this` must not be touched.
  if (!self) co_return;
  // Takes the marks off when nothing was removed. The plan is captured by value, and a repeated
  // call does no harm because removing an absent id changes nothing.
  auto release = [self, plan] {
    if (!self) return;
    for (const QString& id : plan.targetIds) self->ticks_.deleting.remove(id);
    self->redraw();
  };
  if (found.isFailure()) {
    release();
    controls::AppSnackBar::error(this, core::readableMessage(found.exceptionOrNull()));
    co_return;
  }
  // Runs after the downloads are deleted and receives their ids. It removes the matching items
  // from the execution and takes the marks off.
  auto commit = [self, plan, executionId, repository, release](QSet<qint64> deletedIds) -> QCoro::Task<void> {
    const core::Result<executions::PlaylistExecutionItemRemovalResult> removed =
        co_await repository->removeItemsAfterDownloadDeletion(executionId, plan.targetIds, deletedIds);
    if (!self) co_return;
    if (removed.isFailure()) {
      release();
      controls::AppSnackBar::error(self, core::readableMessage(removed.exceptionOrNull()));
      co_return;
    }
    const executions::PlaylistExecutionItemRemovalResult& result = removed.dataOrThrow();
    // All targets lose their mark, but only the items really removed lose their tick. Items that
    // were kept stay ticked.
    for (const QString& id : plan.targetIds) self->ticks_.deleting.remove(id);
    for (const QString& id : result.removedVideoIds) self->ticks_.itemIds.remove(id);
    self->redraw();
    const qint64 failed = executionDeletionFailures(plan, result.retainedVideoIds, deletedIds);
    // With 5 targets and 2 failures the message reports 3 and 2. A dialog that has been closed in
    // the meantime shows no message.
    if (failed > 0 && self->isVisible()) {
      controls::AppSnackBar::warning(self, AppLocalizations::batchOpsPartialFailure(plan.targetIds.size() - failed, failed));
    }
  };
  const QList<DownloadEntity> targets = found.dataOrThrow();
  // Items without any download leave nothing to ask about, so they are removed straight away with
  // an empty set of deleted ids.
  if (targets.isEmpty()) {
    co_await commit({});
    co_return;
  }
  const bool asked = co_await download_views::deleteDownloadsWithFileAwareness(
      download_views::DownloadActionContext{body_->list(), scopedActions_}, targets,
      [commit](QSet<qint64> ids) -> QCoro::Task<void> { co_await commit(std::move(ids)); }, release);
  // A false answer ends the deletion, and the marks come off here.
  if (!asked && self) release();
}

// Opens the dialog and completes when it has closed. The dialog is made a child of the context's
// window, which it covers and follows.
QCoro::Task<void> showPlaylistExecutionDetail(QWidget* context, QString executionId,
                                              PlaylistExecutionDetailCallbacks callbacks,
                                              PlaylistExecutionDetailServices services) {
  QPointer<PlaylistExecutionDetailDialog> dialog = new PlaylistExecutionDetailDialog(
      std::move(executionId), std::move(callbacks), std::move(services), context ? context->window() : nullptr);
  // Closing must not delete the dialog, because the wait below is tied to it and it is released
  // explicitly afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->open();
  co_await qCoro(dialog.data(), &QDialog::finished);
  // The wait can end inside the dialog's own signal, so the deletion is left to the event loop. If
  // the parent has already destroyed the dialog, the pointer is null.
  if (dialog) dialog->deleteLater();
}

}  // namespace app::home

#include "widgets/navigation/drop_handler.h"

#include "core/links/batch_import_service.h"
#include "core/logging/app_logger.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/navigation/drop_url_collector.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrent>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace app::navigation {

namespace {

using namespace std::chrono_literals;

QString dropUriListFormat() { return QStringLiteral("text/uri-list"); }
QString dropPlainTextFormat() { return QStringLiteral("text/plain"); }

bool dropHandlerIsWebLink(const QString& text) {
  return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// A file URL becomes the local path it names; anything else stays as it was written, so that a
// link keeps its own spelling (QUrl would rewrite it).
QString dropItemFromUri(const QString& line) {
  if (!line.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return line;
  QUrl url(line);
  if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) url.setHost(QString());
  if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) return line;
  return url.toLocalFile();
}

// Runs a drop nobody awaits; its failure is logged and never reaches the event loop.
QCoro::Task<void> dropRunDetached(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Failed to import dropped URLs: "), error);
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Failed to import dropped URLs: unknown error"));
  }
}

// Tells the listeners once a drop is over, however it ended, while the handler is still there.
class DropFinishNotice final {
 public:
  explicit DropFinishNotice(DropHandler* handler) : handler_(handler) {}
  ~DropFinishNotice() {
    if (handler_) Q_EMIT handler_->dropFinished();
  }
  Q_DISABLE_COPY_MOVE(DropFinishNotice)

 private:
  QPointer<DropHandler> handler_;
};

}  // namespace

DropHandler::DropHandler(QWidget* window, DropActions actions, QObject* parent)
    : QObject(parent), window_(window), actions_(std::move(actions)) {}

DropHandler::~DropHandler() = default;

bool DropHandler::overlayShown() const { return hovering_ && !(actions_.studioShown && actions_.studioShown()); }

void DropHandler::dragEntered() { setHovering(true); }

void DropHandler::dragLeft() { setHovering(false); }

void DropHandler::dropped(const QMimeData& data) {
  setHovering(false);
  dropRunDetached(handleDrop(pathTexts(data)));
}

QStringList DropHandler::pathTexts(const QMimeData& data) {
  static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
  QStringList items;
  if (data.hasFormat(dropUriListFormat())) {
    // The list is ASCII by its definition; UTF-8 keeps what a careless source wrote readable.
    const QString list = QString::fromUtf8(data.data(dropUriListFormat()));
    for (const QString& raw : list.split(lineBreak)) {
      const QString line = raw.trimmed();
      if (line.isEmpty() || line.startsWith(u'#')) continue;
      items.append(dropItemFromUri(line));
    }
    return items;
  }
  if (data.hasFormat(dropPlainTextFormat())) {
    for (const QString& raw : data.text().split(lineBreak)) {
      const QString line = raw.trimmed();
      if (!line.isEmpty()) items.append(dropItemFromUri(line));
    }
  }
  return items;
}

QCoro::Task<void> DropHandler::handleDrop(QStringList pathTexts) {
  const QPointer<DropHandler> self(this);
  const DropFinishNotice notice(this);
  // The actions are the shell's; a copy stays valid for this drop even if the handler goes.
  const DropActions actions = actions_;
  setHovering(false);

  if (pathTexts.size() == 1 && dropHandlerIsWebLink(pathTexts.front())) {
    const QString url = pathTexts.front();
    actions.navigateToHome();
    co_await QCoro::sleepFor(0ms);
    if (!self) co_return;
    if (!actions.hasHomeScreen()) {
      core::appLogger.warning(QStringLiteral("[Shell] A dropped link was not started: no home screen"));
      co_return;
    }
    co_await actions.setUrlAndStart(url);
    co_return;
  }

  const DroppedUrlText collected = co_await collectDroppedUrlText(pathTexts);
  if (!self) co_return;
  if (collected.supportedItems == 0) {
    if (!(actions.studioShown && actions.studioShown())) {
      warn(l10n::AppLocalizations::homeBatchDownloadNoValidUrls());
    }
    co_return;
  }

  // Up to a hundred lists of a megabyte each: parsed off the event loop.
  const core::BatchImportResult parsed =
      co_await QtConcurrent::run([text = collected.text] { return core::BatchImportService::parseUrls(text); });
  if (!self) co_return;
  actions.navigateToHome();
  if (!parsed.hasValidUrls()) {
    warn(l10n::AppLocalizations::homeBatchDownloadNoValidUrls());
    co_return;
  }

  try {
    const bool home = co_await actions.waitForHomeScreen();
    if (!self) co_return;
    if (!home) {
      core::appLogger.warning(
          parsed.isCleanSingle()
              ? QStringLiteral("[Shell] A dropped link was not started: no home screen")
              : QStringLiteral("[Shell] %1 dropped links were not opened in the batch import: no home screen")
                    .arg(parsed.validUrls.size()));
      co_return;
    }
    warnDroppedItemsUnusable(collected.unusableItems);
    if (parsed.isCleanSingle()) {
      co_await actions.setUrlAndStart(parsed.validUrls.front());
    } else {
      co_await actions.showBatchImport(collected.text);
    }
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Failed to import dropped URLs: "), error);
  }
}

void DropHandler::warnDroppedItemsUnusable(int count) {
  if (count <= 0) return;
  warn(l10n::AppLocalizations::itemsSkipped(count), kDropUnusableToastDuration);
}

void DropHandler::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  Q_EMIT hoveringChanged(hovering);
}

void DropHandler::warn(const QString& message, std::optional<std::chrono::milliseconds> duration) {
  if (actions_.showToast) {
    actions_.showToast(message, duration);
    return;
  }
  if (!window_) return;
  controls::ToastOptions options;
  options.duration = duration;
  controls::AppSnackBar::warning(window_, message, options);
}

// ---- The drop target

DropTarget::DropTarget(QWidget* target, DropHandler* handler) : QObject(target), target_(target), handler_(handler) {
  target->setAcceptDrops(true);
  // Drags reach the innermost widget that takes drops (a text field does); the whole window is
  // one drop target, so its descendants' drag events are taken here too.
  qApp->installEventFilter(this);
}

DropTarget::~DropTarget() {
  if (qApp) qApp->removeEventFilter(this);
}

bool DropTarget::accepts(const QMimeData& data) {
  return data.hasFormat(dropUriListFormat()) || data.hasFormat(dropPlainTextFormat());
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::DragLeave:
      break;
    default:
      return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || !target_ || (widget != target_ && !target_->isAncestorOf(widget))) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const QMimeData* data = drop->mimeData();
      // A move would tell the source to delete what it dropped.
      const Qt::DropActions offered = drop->possibleActions();
      const Qt::DropAction action = offered.testFlag(Qt::CopyAction)   ? Qt::CopyAction
                                    : offered.testFlag(Qt::LinkAction) ? Qt::LinkAction
                                                                       : Qt::IgnoreAction;
      if (!data || !accepts(*data) || action == Qt::IgnoreAction) {
        // Other kinds stay with whatever inside takes them.
        if (widget != target_) return false;
        drop->ignore();
        return true;
      }
      drop->setDropAction(action);
      drop->accept();
      if (!handler_) return true;
      if (event->type() == QEvent::DragEnter) handler_->dragEntered();
      if (event->type() == QEvent::Drop) handler_->dropped(*data);
      return true;
    }
    default:  // DragLeave; the widget left may have hover marks of its own to clear
      if (handler_) handler_->dragLeft();
      return false;
  }
}

}  // namespace app::navigation

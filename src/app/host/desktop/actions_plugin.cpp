#include "app/host/desktop/actions_plugin.h"

#include "core/desktop/desktop_utilities.h"
#include "core/desktop/host_channel.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/app_snack_bar.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <chrono>
#include <functional>

namespace app::desktop {

using desktop::MethodReply;

namespace {

QVariantMap shareArguments(const QVariant& arguments) {
  return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
}

// Numbers only: a number written as text is no coordinate.
std::optional<double> shareNumber(const QVariantMap& arguments, const char* key) {
  const QVariant value = arguments.value(QString::fromLatin1(key));
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
      return value.toDouble();
    default:
      return std::nullopt;
  }
}

QUrl sharedFileUrl(const QString& path) { return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()); }

// Runs `fallback` when the call fails: the service is missing or refused.
void callOrFallBack(const QDBusMessage& message, std::function<void()> fallback) {
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                     if (done->isError()) fallback();
                     done->deleteLater();
                   });
}

}  // namespace

ActionsPlugin::ActionsPlugin(QWidget* view, QObject* parent) : QObject(parent), view_(view) {}

QString ActionsPlugin::methodChannelName() { return desktop::channelPrefix() + QStringLiteral("/macos_actions"); }

QCoro::Task<MethodReply> ActionsPlugin::handleMethodCall(QString method, QVariant arguments) {
  if (method == QLatin1String("shareFile")) {
    MethodReply reply = co_await shareFile(std::move(arguments));
    co_return reply;
  }
  co_return MethodReply::notImplemented();
}

QRectF ActionsPlugin::pickerRect(const std::optional<QRectF>& anchor, const QSizeF& viewSize) {
  if (!anchor || anchor->width() <= 0 || anchor->height() <= 0) return {};
  const QRectF inside = anchor->intersected(QRectF(QPointF(0, 0), viewSize));
  return inside.isEmpty() ? QRectF() : inside;
}

QCoro::Task<MethodReply> ActionsPlugin::shareFile(QVariant arguments) {
  const QVariantMap map = shareArguments(arguments);
  const QVariant path = arguments.typeId() == QMetaType::QString ? arguments : map.value(QStringLiteral("path"));
  if (path.typeId() != QMetaType::QString) {
    co_return MethodReply::error(desktop::kInvalidArgs.toString(), QStringLiteral("shareFile expects a String path"));
  }
  const QString file = path.toString();
  std::optional<QRectF> anchor;
  const auto x = shareNumber(map, "x");
  const auto y = shareNumber(map, "y");
  const auto width = shareNumber(map, "width");
  const auto height = shareNumber(map, "height");
  if (x && y && width && height) anchor = QRectF(*x, *y, *width, *height);

  if (!QFileInfo::exists(file)) {
    co_return MethodReply::error(QStringLiteral("FILE_NOT_FOUND"), QStringLiteral("File does not exist: ") + file);
  }

  QPointer<ActionsPlugin> self(this);
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  QWidget* view = self ? self->view_.data() : nullptr;
  if (!view || !view->window()->windowHandle()) {
    co_return MethodReply::error(QStringLiteral("NO_WINDOW"), QStringLiteral("No content view available"));
  }

  using l10n::AppLocalizations;
  const QString link = map.value(QStringLiteral("link")).typeId() == QMetaType::QString
                           ? map.value(QStringLiteral("link")).toString()
                           : QString();
  auto* menu = new QMenu(view);
  menu->setObjectName(QStringLiteral("shareMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<QWidget> toastView(view);
  const auto addEntry = [menu](const char* id, std::function<void()> run) {
    QAction* action = menu->addAction(AppLocalizations::contextMenuLabel(QString::fromLatin1(id)));
    action->setObjectName(QString::fromLatin1(id));
    QObject::connect(action, &QAction::triggered, menu, std::move(run));
  };
  addEntry("copyFile", [file, toastView] {
    const bool copied = ClipboardService::setFile(file);
    if (!toastView) return;
    if (copied) {
      controls::AppSnackBar::success(toastView, AppLocalizations::contextMenuCopiedFile());
    } else {
      controls::AppSnackBar::error(toastView, AppLocalizations::contextMenuCopyFailed());
    }
  });
  if (!link.isEmpty()) {
    addEntry("copyUrl", [link, toastView] {
      QGuiApplication::clipboard()->setText(link);
      const bool copied = QGuiApplication::clipboard()->text() == link;
      if (!toastView) return;
      if (copied) {
        controls::AppSnackBar::success(toastView, AppLocalizations::downloadsUrlCopied());
      } else {
        controls::AppSnackBar::error(toastView, AppLocalizations::contextMenuCopyFailed());
      }
    });
  }
  addEntry("showInFolder", [file] { showInFolder(file); });

  const QRectF rect = pickerRect(anchor, view->size());
  menu->popup(view->mapToGlobal(QPointF(rect.left(), rect.bottom()).toPoint()));
  co_return MethodReply::success();
}

void ActionsPlugin::showInFolder(const QString& path) {
  const QUrl url = sharedFileUrl(path);
  QDBusMessage message = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  message << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
  // Without a file manager service the folder itself opens, without the item selected.
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  callOrFallBack(message, [folder] { QDesktopServices::openUrl(folder); });
}

}  // namespace app::desktop

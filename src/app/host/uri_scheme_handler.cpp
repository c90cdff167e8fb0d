/*
 * Receives links from the host over a method channel and hands them to the callback for their
 * kind. initialize installs the channel's handler and then reports readiness. Each call's text
 * goes through parseLink into answerUriSchemeCall, a task of its own that awaits handleUri and
 * sends the reply. Links can still be in progress when this object is destroyed, so the task works
 * with a guarded pointer and its own copies.
 */
#include "app/host/uri_scheme_handler.h"

#include "core/desktop/host_channel.h"
#include "core/logging/app_logger.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace app::host {

namespace {

// The call's link, its handling and the reply; nobody awaits this task, so nothing may escape it.
QCoro::Task<void> answerUriSchemeCall(QPointer<UriSchemeHandler> handler, std::optional<core::Uri> link,
                                      desktop::MethodResult result) {
  // Stays false when the handler is already gone, so the host still gets an answer.
  bool handled = false;
  if (!handler.isNull()) handled = co_await handler->handleUri(std::move(link));
  if (result) result(desktop::MethodReply::success(handled));
}

}  // namespace

UriSchemeHandler::UriSchemeHandler(desktop::MethodChannel& channel, QString scheme, LinkCallback download,
                                   LinkCallback browserUpdate, QObject* parent)
    : QObject(parent),
      channel_(&channel),
      scheme_(std::move(scheme)),
      download_(std::move(download)),
      browserUpdate_(std::move(browserUpdate)) {}

UriSchemeHandler::~UriSchemeHandler() {
  // Clears the channel only if initialize installed a handler there; otherwise it could remove one
  // that belongs to somebody else.
  if (ready_ && !channel_.isNull()) channel_->setLibraryHandler({});
}

void UriSchemeHandler::initialize() {
  if (ready_ || channel_.isNull()) return;
  // Set only when there is a channel, as the destructor relies on it. The handler goes in before
  // the readiness call, because the host may send its queued links at once.
  ready_ = true;
  QPointer<UriSchemeHandler> self(this);
  channel_->setLibraryHandler([self](const QString& method, const QVariant& arguments, const desktop::MethodResult& result) {
    // Other methods and arguments that are not text get an empty success, which differs from the
    // true or false a link gets.
    if (self.isNull() || method != QLatin1String("handleUri") || arguments.typeId() != QMetaType::QString) {
      if (result) result(desktop::MethodReply::success());
      return;
    }
    answerUriSchemeCall(self, parseLink(arguments.toString()), result);
  });
  channel_->invokeOnHost(QStringLiteral("uriHandlerReady"), {}, [](const desktop::MethodReply& reply) {
    // A host without the method has nothing queued for us.
    if (reply.isSuccess() || reply.kind == desktop::MethodReply::Kind::notImplemented) return;
    core::appLogger.debug(QStringLiteral("URI handler readiness signal failed: ") + reply.toString());
  });
}

QCoro::Task<bool> UriSchemeHandler::handleUri(std::optional<core::Uri> link) {
  if (!link || link->scheme().compare(scheme_, Qt::CaseInsensitive) != 0) co_return false;
  const bool isDownload = link->host().compare(QLatin1String("download"), Qt::CaseInsensitive) == 0;
  const bool isBrowserUpdate = link->host().compare(QLatin1String("browser-update"), Qt::CaseInsensitive) == 0;
  // Only this missing callback gives false. A download link without its callback, or a link with
  // an unknown host, counts as handled and gives true below.
  if (isBrowserUpdate && !browserUpdate_) co_return false;
  // Copied: the handler may be gone when the callback resumes.
  const LinkCallback callback = isDownload ? download_ : isBrowserUpdate ? browserUpdate_ : LinkCallback();
  if (!callback) co_return true;
  try {
    co_await callback(*link);
  } catch (const std::exception& error) {
    core::appLogger.warning(QStringLiteral("Download deep link failed"), error, core::captureStackTrace());
  } catch (...) {
    core::appLogger.warning(QStringLiteral("Download deep link failed"), QStringLiteral("unknown error"),
                            core::captureStackTrace());
  }
  co_return true;
}

std::optional<core::Uri> UriSchemeHandler::parseLink(QStringView text) {
  // Cheap bound first: a UTF-16 unit is at least one UTF-8 byte.
  if (text.isEmpty() || text.size() > kMaxLinkBytes) return std::nullopt;
  // The limit is in bytes: 40,000 letters "é" pass the first test as 40,000 units, but take 80,000
  // bytes and are refused here, above 65,536.
  if (text.toUtf8().size() > kMaxLinkBytes) return std::nullopt;
  // The parser refuses white space and control characters anywhere.
  return core::Uri::parse(text);
}

}  // namespace app::host

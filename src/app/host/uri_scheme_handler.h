#pragma once

// The application's side of the URL-scheme channel "<prefix>/uri_scheme". The host keeps the
// links it is given (opened links, the Services text) until this handler says "uriHandlerReady";
// then each arrives as "handleUri" with the link text. Links of our scheme go by host: "download"
// to the download callback, "browser-update" to the browser-update callback; anything else is
// ignored. Everything runs on the main thread in arrival order.

#include "core/links/uri.h"
#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringView>

#include <functional>
#include <optional>

namespace app::desktop {
class MethodChannel;
}

namespace app::host {


class UriSchemeHandler final : public QObject {
  Q_OBJECT
 public:
  // Awaited per link; an exception is logged, never passed to the host.
  using LinkCallback = std::function<QCoro::Task<void>(const core::Uri& link)>;

  // Longer link texts are refused unread: nothing a web page or the Services menu sends needs more.
  static constexpr qsizetype kMaxLinkBytes = 64 * 1024;

  // `scheme` is the brand's URL scheme; without `browserUpdate`, browser-update links are refused.
  UriSchemeHandler(desktop::MethodChannel& channel, QString scheme, LinkCallback download, LinkCallback browserUpdate = {},
                   QObject* parent = nullptr);
  ~UriSchemeHandler() override;
  Q_DISABLE_COPY_MOVE(UriSchemeHandler)

  // Takes the channel's calls from the host, then tells the host it may flush its queued links.
  // Only the first call acts.
  void initialize();
  bool isReady() const { return ready_; }

  // True when the link has our scheme (whatever happened to it next); false for no link, another
  // scheme, or a browser-update link without its callback.
  QCoro::Task<bool> handleUri(std::optional<core::Uri> link);

  // The link in a text from the host, or none: empty, over 64 KiB, holding white space or control
  // characters, or not a link.
  static std::optional<core::Uri> parseLink(QStringView text);

 private:
  QPointer<desktop::MethodChannel> channel_;
  QString scheme_;
  LinkCallback download_;
  LinkCallback browserUpdate_;
  bool ready_ = false;
};

}  // namespace app::host

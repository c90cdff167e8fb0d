#pragma once

// A website download request (the app's URL scheme, or the built-in browser's suggestion) as the
// home screen takes it: the link goes into the field, the requested quality becomes a preset for
// this one start, and a request from outside the app is asked about first. Until the user says
// yes nothing is fetched, no cookie is exported and no folder is written: the link is only text.

#include "core/links/deep_links.h"
#include "core/utils/task_forward.h"
#include "features/intake/public/single_link_road.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::home {

// Who asked: any program or web page may open a link of the scheme, the built-in browser only
// from a page the user is on.
enum class WebsiteDownloadOrigin { outsideApp, builtInBrowser };

// The preset for a requested quality: none for the app default (the active preset as it is);
// "best" or "<height>p" copies of the working preset (audio-only ones turned to video); an
// unsupported quality keeps the presets in manual mode, so the user picks.
std::optional<settings::ActivePresetState> websiteDownloadPresetOverride(const settings::ActivePresetState& active,
                                                                        const core::WebsiteDownloadQuality& quality);

// What the question names: the link's host (lower case, no "www.") and the quality asked for.
QString websiteDownloadHost(const QString& link);
QString websiteDownloadQualityLabel(const core::WebsiteDownloadQuality& quality);

struct WebsiteDownloadHandoffDependencies {
  std::function<void(const QString& link)> setFieldText;
  std::function<settings::ActivePresetState()> activePreset;
  std::function<QCoro::Task<void>(intake::StartDownloadOptions)> startDownload;
  // The question before a request from outside starts; true: download.
  std::function<QCoro::Task<bool>(QString host, QString quality)> confirm;
  std::function<void(const QString& message)> warn;
  // An invalid request: the message under the field and the field's attention cue.
  std::function<void(const QString& message)> rejectLink;
};

// Ends quietly once `screen` is gone. Answers whether a start was asked of the road.
QCoro::Task<bool> handleWebsiteDownloadRequest(WebsiteDownloadHandoffDependencies deps,
                                               core::WebsiteDownloadDeepLinkRequest request,
                                               WebsiteDownloadOrigin origin, QPointer<QObject> screen);


// Requests from outside the app, asked about one at a time: any program may open the scheme as
// often as it likes, so the requests that wait are bounded, the rest dropped with a log line, and
// a link already waiting or being asked about is not asked again.
class WebsiteDownloadRequestQueue final {
 public:
  static constexpr qsizetype kMaxWaiting = 8;
  using Handle = std::function<QCoro::Task<void>(core::WebsiteDownloadDeepLinkRequest)>;

  explicit WebsiteDownloadRequestQueue(Handle handle);
  // Waiting requests are dropped; the one being handled ends on its own.
  ~WebsiteDownloadRequestQueue();
  Q_DISABLE_COPY_MOVE(WebsiteDownloadRequestQueue)

  void submit(core::WebsiteDownloadDeepLinkRequest request);
  bool busy() const;
  qsizetype waitingCount() const;

 private:
  struct State;
  static QCoro::Task<void> drain(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace app::home

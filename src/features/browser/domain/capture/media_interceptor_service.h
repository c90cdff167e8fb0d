#pragma once

// The scripts the browser runs in pages to find their media and follow their in-page navigation,
// built from resources and the brand word. The hooks run in the page's own world, where they see
// its fetch, XHR and media source calls; they hand their messages by DOM events to the relay, which
// runs in the app's world and alone posts on the channels.

#include "core/config/brand_config.h"

#include <QtCore/QString>

namespace app::browser {

class MediaInterceptorService final {
 public:
  MediaInterceptorService() = delete;
  // The page-world media interceptor: run after a page has loaded.
  static QString generateScript(const QString& brandWord = core::BrandConfig::current().brandWord());
  // The page-world monitor of route, title and scroll changes.
  static QString generateSpaMonitorScript(const QString& brandWord = core::BrandConfig::current().brandWord());
  // An expression whose value is the JSON text of the reports of the page's own media elements and
  // media links, for the app's world, where no interceptor hooks run.
  static QString generatePageMediaScanScript();
  // The app-world half that posts both scripts' messages ("mediaInterceptor", "spaUrlChange").
  static QString generateRelayScript(const QString& brandWord = core::BrandConfig::current().brandWord());
};

class YouTubeDownloadButtonService final {
 public:
  YouTubeDownloadButtonService() = delete;
  // "submitting", "started", "expired"; anything else means ready.
  static QString stateScript(const QString& state);
  // A single-quoted JavaScript literal.
  static QString jsString(const QString& text);
};

}  // namespace app::browser

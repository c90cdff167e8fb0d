#pragma once

#include "core/utils/task_forward.h"
#include "features/intake/download_starter.h"

#include <QtCore/QPointer>

#include <functional>
#include <memory>

namespace app::core {
class AppContainer;
class BrandConfig;
}  // namespace app::core

class QWidget;

namespace app::intake {

class IntakeQuestions;

// The starter's ports over the application's container; the screen adds its mounted check and
// feedback.
DownloadStarter::Ports downloadStarterPorts(core::AppContainer& container);

// What a front door puts on its starter: where its starts are shown (the counting is the
// container's unless it brings its own), what it asks, and what it checks of a save folder.
struct FrontDoorStarts {
  StartScreenPorts screen;
  std::shared_ptr<IntakeQuestions> questions;
  // A TikTok post with several outputs goes into its own collection (not from the capture popup).
  bool organizesTikTokPosts = true;
  // The door's check of a save folder; none: the system's folders and no check.
  std::shared_ptr<StartFolders> folders;
  // The brand whose rules the starts follow; none: the build's.
  const core::BrandConfig* brand = nullptr;
};

// The one starter of a front door: the container's ports, the library's start folder and the
// door's own screen, questions and folder check.
std::shared_ptr<DownloadStarter> downloadStarterFor(core::AppContainer& container, FrontDoorStarts door);

// A door that is there while the screen `screen` holds (set once the screen exists) is.
std::shared_ptr<StartScreenPresence> screenPresence(std::shared_ptr<QPointer<QWidget>> screen);

// The library's filing of the starts over the container's library; `organizesTikTokPosts`: a
// TikTok post with several outputs goes into its own collection.
std::shared_ptr<StartLibrary> startLibraryFor(core::AppContainer& container, bool organizesTikTokPosts);

// The cookies of the starts (and of the analyses before them) over the queue's lease store.
std::shared_ptr<StartCookies> starterCookiesFor(core::AppContainer& container);

// The counting of the starts over the container's analytics.
std::shared_ptr<StartAnalyticsSink> startAnalyticsFor(core::AppContainer& container);

// The questions of a front door that puts only the Library Root gate (the browser panel, and the
// capture popup, which checks it without a dialog).
std::shared_ptr<IntakeQuestions> libraryRootQuestions(std::function<QCoro::Task<bool>()> gate);

}  // namespace app::intake

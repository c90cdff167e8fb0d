#pragma once

// The home screen as the application builds it, for the road benches: the preferences file the
// bench wrote, the container with its tools, the queue started after the first frame and a
// 1200x800 window that is shown and settled.

#include "../dialogs/dialogs_bench_application.h"
#include "../downloads/bench_await.h"
#include "../downloads/bench_road_start.h"
#include "app/di/app_container.h"
#include "app/wiring/downloads_queue_startup.h"
#include "app/wiring/home_screen_wiring.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "features/browser/data/services/browser_request_context_record.h"
#include "features/home/ui/home_screen.h"
#include "features/settings/public/ui/settings_notifier.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtWidgets/QWidget>

#include <memory>

namespace app::bench {

struct BenchHomeWindow {
  core::AppContainer* container = nullptr;
  QWidget* window = nullptr;
  home::HomeScreen* home = nullptr;
};

// The tool registry of a profile under `root`, initialized.
inline std::shared_ptr<core::BinaryManager> openBenchTools(const QString& root) {
  core::BinaryManager::Options toolOptions;
  toolOptions.dataFolder = QDir(root).filePath(QStringLiteral("data/tools"));
  auto tools = std::make_shared<core::BinaryManager>(std::move(toolOptions));
  static_cast<void>(awaitInLoop(tools->initialize()));
  return tools;
}

// Nothing, with `error` set, when the preferences or the container do not open.
inline std::optional<BenchHomeWindow> openBenchHomeWindow(const QString& preferencesPath,
                                                          std::shared_ptr<core::BinaryManager> tools, QString& error) {
  preferences::PreferenceStore::Options store;
  store.filePath = preferencesPath;
  auto preferences = awaitInLoop(preferences::PreferenceStore::open(store));
  if (preferences.isFailure()) {
    error = QStringLiteral("the preferences did not open");
    return std::nullopt;
  }
  core::AppContainer::Inputs inputs;
  inputs.preferences = std::move(preferences).dataOrThrow();
  // The bench seeds its new profile's settings before the container opens, so the file is there
  // before the application's start could see a profile without one. Every bench profile is new:
  // it gets the record the start gives a new profile, or its downloads would ask the keyring as an
  // earlier version's profile does once.
  browser::BrowserRequestContextRecord::startFresh(*inputs.preferences);
  auto switches = std::make_shared<BenchQuietSwitches>();
  inputs.telemetryPolicy = switches;
  inputs.telemetryStore = switches;
  inputs.proxySink = switches;
  core::AppContainer::Overrides overrides;
  overrides.binaryManager = std::move(tools);
  auto created = core::AppContainer::create(std::move(inputs), std::move(overrides));
  if (created.isFailure()) {
    error = created.toString();
    return std::nullopt;
  }
  BenchHomeWindow opened;
  opened.container = std::move(created).dataOrThrow().release();
  while (!opened.container->settings().notifier().isLoaded()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  opened.window = new QWidget();
  downloads::startDownloadQueueAfterFirstFrame(*opened.container, opened.window);
  opened.home = static_cast<home::HomeScreen*>(home::createHomeScreen(*opened.container, {}, opened.window));
  opened.window->resize(1200, 800);
  opened.home->resize(1200, 800);
  opened.window->show();
  configBenchSettle();
  return opened;
}

}  // namespace app::bench

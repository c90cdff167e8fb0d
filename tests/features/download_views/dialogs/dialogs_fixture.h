/*
 * Builds the environment a dialog test runs in: English texts, the light theme and a visible host
 * window that dialogs take as their parent. Settings are opened on demand over a file in the
 * test's temporary folder; closing and opening them again reads that file anew, while the
 * in-memory secrets stay. Dialogs are found by searching the application's top-level windows, so a
 * test needs no pointer from the code that opened them. Tear-down closes the settings and drains
 * events before the temporary folder is given up.
 */
#pragma once

// What the download dialogs' tests share: the settings notifier over a real preference file
// (opened again for a "restart"), the modal dialog that is up, and screenshots in both themes.

#include "features/settings/data/settings_repository_impl.h"
#include "features/settings/settings_test_support.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app::download_views::dialog_testing {

class DialogTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    host_.resize(900, 760);
    host_.show();
    // Waits for the host to be on screen, since the dialogs are opened over it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
  }

  void TearDown() override {
    closeSettings();
    settings::testing::drainEvents();
    TempDirTest::TearDown();
  }

  QString preferencePath() const { return tempDir().filePath(QStringLiteral("preferences.json")); }

  // The settings notifier over the preference file as it is now, loaded.
  settings::SettingsNotifier& openSettings() {
    // Releases the earlier notifier and store first, so two stores of this fixture are not open on
    // the same file.
    closeSettings();
    store_ = settings::testing::openStore(preferencePath());
    auto source = settings::SettingsLocalDatasource::create(store_, secrets_);
    auto repository = std::make_shared<settings::SettingsRepositoryImpl>(source, core::Brand::tarnu);
    const QString folder = tempDir().path();
    settings_ =
        std::make_unique<settings::SettingsNotifier>(repository, std::make_shared<app::testing::IgnoringProxySink>(),
                                                     [folder] { return core::Result<QString>::success(folder); });
    // The wait captures a plain pointer, which stays valid because settings_ is not replaced
    // before this method returns.
    settings::SettingsNotifier* notifier = settings_.get();
    EXPECT_TRUE(settings::testing::waitUntil([notifier] { return notifier->isLoaded(); }));
    return *settings_;
  }

  void closeSettings() {
    // The notifier goes before the store it was built over; draining then lets events they left
    // behind run while the fixture still exists.
    settings_.reset();
    store_.reset();
    settings::testing::drainEvents();
  }

  // The dialog of that type that is up (the show functions open them over a barrier, without
  // Qt's modality).
  template <typename Dialog>
  static Dialog* shownDialog() {
    // Hidden dialogs are passed over, so one that was closed but not yet deleted is not taken for
    // the open one.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  template <typename Dialog>
  static Dialog* waitForDialog() {
    using namespace std::chrono_literals;
    (void)app::testing::runUntil([] { return shownDialog<Dialog>() != nullptr; }, 5s);
    // The result of the wait is ignored because this second search decides: after five seconds
    // without a dialog it gives null, which callers must check.
    auto* dialog = shownDialog<Dialog>();
    if (dialog) (void)QTest::qWaitForWindowExposed(dialog);
    return dialog;
  }

  // Draws `make()`'s widget in the light and the dark theme into screenshots/dialogs/<name>-*.png.
  static void screenshots(const QString& name, const std::function<QWidget*()>& make) {
    using namespace std::chrono_literals;
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("dialogs"));
    for (const bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                  : theme::AppTheme::lightTheme(core::Brand::tarnu),
                             false);
      // Built once per theme, after the theme is applied, and deleted at the end of the round, so
      // make() must return a new widget that nobody else deletes.
      std::unique_ptr<QWidget> widget(make());
      widget->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
      app::testing::runFor(120ms);
      widget->grab().save(app::testing::screenshotDirectory() + QStringLiteral("/dialogs/") + name +
                          (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
    }
    // Puts back the theme SetUp() chose, so code after the screenshots does not run in the dark
    // one.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  }

  QWidget host_;
  // Not reset by closeSettings(), so settings opened again find the same secrets, as they would
  // after a restart.
  std::shared_ptr<core::InMemorySecureStorage> secrets_ = std::make_shared<core::InMemorySecureStorage>();
  std::shared_ptr<preferences::PreferenceStore> store_;
  std::unique_ptr<settings::SettingsNotifier> settings_;
};

}  // namespace app::download_views::dialog_testing

#pragma once

// The sorting rules screen's tests, offscreen and on a real X server, over the real rule store in
// a preference file of their own: three sample rules, the screen's cards and the stored order.

#include "core/config/brand_config.h"
#include "core/preferences/preference_store.h"
#include "features/download_views/dialogs/sorting_rules_screen.h"
#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/public/queue/sorting_rules_notifier.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::download_views {

class SortingRulesScreenFixture : public ::app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    store_ = settings::testing::openStore(tempDir().filePath(QStringLiteral("prefs.json")));
    ASSERT_TRUE(store_);
    rules_ = std::make_shared<downloads::SortingRulesNotifier>(std::make_shared<downloads::PreferenceSortingRuleRepository>(store_));
    ASSERT_TRUE(::app::testing::awaitTask(rules_->loadFuture()));
  }

  void TearDown() override {
    screen_.reset();
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  }

  static downloads::SortingRule namedRule(const QString& id, const QString& name) {
    downloads::SortingRule made;
    made.id = id;
    made.name = name;
    return made;
  }

  // "YouTube videos" (a folder), "Music" (a folder and a template) and "Shorts, paused" (disabled).
  void addThreeRules() {
    downloads::SortingRule videos = namedRule(QStringLiteral("1"), QStringLiteral("YouTube videos"));
    videos.condition.platform = QStringLiteral("youtube");
    videos.condition.fileExtension = QStringLiteral("mp4");
    videos.destFolder = QStringLiteral("/home/me/Videos/YouTube");
    downloads::SortingRule music = namedRule(QStringLiteral("2"), QStringLiteral("Music"));
    music.condition.fileExtension = QStringLiteral("mp3");
    music.renameTemplate = QStringLiteral("{uploader} - {title}.{ext}");
    music.destFolder = QStringLiteral("/home/me/Music");
    downloads::SortingRule shorts = namedRule(QStringLiteral("3"), QStringLiteral("Shorts, paused"));
    shorts.condition.urlContains = QStringLiteral("shorts");
    shorts.renameTemplate = QStringLiteral("{date} {title}");
    shorts.isEnabled = false;
    for (const downloads::SortingRule& each : {videos, music, shorts}) {
      ASSERT_TRUE(::app::testing::awaitTask(rules_->addRule(each)).isSuccess());
    }
  }

  QListWidget* list() { return screen_->findChild<QListWidget*>(QStringLiteral("sortingRules_list")); }

  // The rule names on the cards, top to bottom.
  QStringList shownNames() {
    QStringList names;
    for (int i = 0; i < list()->count(); ++i) {
      QWidget* card = list()->itemWidget(list()->item(i));
      names.append(card ? card->findChild<QLabel*>(QStringLiteral("sortingRules_name"))->text() : QString());
    }
    return names;
  }

  // "<id>@<order>" of every rule in the preference file, in stored order.
  QStringList storedOrder() {
    EXPECT_TRUE(::app::testing::awaitTask(store_->reload()).isSuccess());
    const auto stored = downloads::PreferenceSortingRuleRepository::decode(
        store_->getString(QLatin1String(downloads::PreferenceSortingRuleRepository::kKey)).dataOrThrow().value_or(QString()));
    QStringList ids;
    for (const downloads::SortingRule& each : stored.dataOrThrow()) {
      ids.append(each.id + QLatin1Char('@') + QString::number(each.order));
    }
    return ids;
  }

  // Where a picture of the screen named `name` goes, its folder made.
  static QString screenshotPath(const QString& name) {
    const QString path = QDir(::app::testing::screenshotDirectory()).filePath(QStringLiteral("sorting_rules/") + name);
    QDir().mkpath(QFileInfo(path).path());
    return path;
  }

  std::shared_ptr<preferences::PreferenceStore> store_;
  std::shared_ptr<downloads::SortingRulesNotifier> rules_;
  std::unique_ptr<SortingRulesScreen> screen_;
};

}  // namespace app::download_views

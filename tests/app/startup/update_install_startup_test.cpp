#include "app/startup/update_install_startup.h"

#include "core/desktop/notification_center_service.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QVariantMap>

#include <gtest/gtest.h>

namespace app::core {
namespace {

TEST(UpdateNotAppliedNoticeTest, OneNoticeNamesTheTargetAndNoneWithoutOne) {
  const testing::TempDir dir;
  const auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("prefs.json")));
  desktop::NotificationCenterService notices(preferences);
  struct Case {
    const char* name;
    QVariantMap properties;
  };
  const QList<Case> ignored = {
      {"no target", {{QStringLiteral("error_code"), QStringLiteral("missing_target_version")}}},
      {"an empty target", {{QStringLiteral("target_version"), QString()}}},
      {"a target that is not text", {{QStringLiteral("target_version"), 2}}},
  };
  for (const Case& c : ignored) {
    notifyUpdateNotApplied(notices, c.properties);
    EXPECT_TRUE(notices.notifications().empty()) << c.name;
  }

  notifyUpdateNotApplied(notices, {{QStringLiteral("target_version"), QStringLiteral("2.0.0")},
                                   {QStringLiteral("handoff_step"), QStringLiteral("relaunch_failed")}});
  notifyUpdateNotApplied(notices, {{QStringLiteral("target_version"), QStringLiteral("2.0.1")}});
  ASSERT_EQ(notices.notifications().size(), 1u) << "a second attempt adds a second notice";
  const desktop::AppNotification& notice = notices.notifications().front();
  EXPECT_EQ(notice.id, QStringLiteral("app-update-not-applied"));
  EXPECT_EQ(notice.type, desktop::AppNotificationType::appUpdateNotApplied);
  EXPECT_FALSE(notice.title.isEmpty());
  EXPECT_TRUE(notice.body.contains(QStringLiteral("2.0.1"))) << notice.body.toStdString();
  ASSERT_TRUE(notice.bodyText.has_value());
  EXPECT_EQ(notice.bodyText->key, QStringLiteral("autoUpdate.notAppliedBody"));
  EXPECT_EQ(notice.bodyText->args.at(QStringLiteral("version")), QStringLiteral("2.0.1"));
}

}  // namespace
}  // namespace app::core

/*
 * Exercises the notification centre on top of a preference store in a temporary directory: order
 * and length of the list, the stored JSON text, wording by language, and reading of damaged text.
 * The fixture opens a store for each test, and a second service built on the same store plays the
 * part of the next start. Where a test reads back what an addition stored, it drains pending
 * events first.
 */
#include "core/desktop/notification_center_service.h"

#include "core/l10n/localization_layer.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"

#include <gtest/gtest.h>

namespace app::desktop {
namespace {

using settings::testing::finish;
using settings::testing::openStore;

class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences_ = openStore(dir_.filePath(QStringLiteral("preferences.json")));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
    // preferences_ without checking it again.
    ASSERT_TRUE(preferences_);
  }
  // Reads the raw text under the service's key without going through decode, so a test can check
  // the exact characters. A key with no value gives an empty string.
  QString stored() const {
    return preferences_->getString(QLatin1String(NotificationCenterService::kStorageKey)).dataOrThrow().value_or(QString());
  }

  // Declared before preferences_ and so destroyed after it: the fixture lets go of the store while
  // the directory object still exists.
  testing::TempDir dir_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

TEST_F(NotificationCenterTest, KeepsTheFiftyNewestAndReplacesByIdAtTheTop) {
  NotificationCenterService center(preferences_);
  int events = 0;
  QObject::connect(&center, &NotificationCenterService::notificationsChanged, [&events] { ++events; });
  // One addition more than the list keeps: t0 to t50 go in, t0 falls off the end, and t50 at the
  // front to t1 at the back remain.
  for (int i = 0; i < 51; ++i) {
    center.add(AppNotificationType::downloadComplete, QStringLiteral("t%1").arg(i), QStringLiteral("b"));
  }
  ASSERT_EQ(center.notifications().size(), 50U);
  EXPECT_EQ(center.notifications().front().title, QStringLiteral("t50"));
  EXPECT_EQ(center.notifications().back().title, QStringLiteral("t1"));
  // No id was passed to these additions, so the service made them itself; two neighbours must not
  // share one, since an addition with a known id replaces that entry.
  EXPECT_EQ(center.notifications().front().id.size(), 36);
  EXPECT_NE(center.notifications()[0].id, center.notifications()[1].id);

  // Index 10 is t40, in the middle of the list. Adding under its id must move the entry to the
  // front and remove the old one, so the size stays at 50.
  const QString older = center.notifications()[10].id;
  center.add(AppNotificationType::ticketReply, QStringLiteral("reply"), QStringLiteral("new"), older,
             std::map<QString, QString>{{QStringLiteral("ticketId"), QStringLiteral("7")}});
  EXPECT_EQ(center.notifications().size(), 50U);
  EXPECT_EQ(center.notifications().front().id, older);
  EXPECT_EQ(std::count_if(center.notifications().begin(), center.notifications().end(),
                          [&](const AppNotification& n) { return n.id == older; }),
            1);
  // 51 additions and one replacement give 52 signals: a replacement is announced once, not as a
  // removal and an insertion.
  EXPECT_EQ(events, 52);

  // What the next start reads is what this one holds.
  settings::testing::drainEvents();
  NotificationCenterService reloaded(preferences_);
  EXPECT_EQ(reloaded.notifications(), center.notifications());
  center.dispose();
  // After dispose an addition must no longer signal a change, so the count stays at 52.
  center.add(AppNotificationType::downloadFailed, QStringLiteral("x"), QStringLiteral("y"));
  EXPECT_EQ(events, 52);
}

TEST_F(NotificationCenterTest, TheStoredFormatIsByteExact) {
  AppNotification entry;
  entry.id = QStringLiteral("id-1");
  entry.type = AppNotificationType::followingNewUpload;
  entry.title = QStringLiteral("Tïtle \"q\"");
  entry.body = QStringLiteral("line\nnext");
  entry.timestamp = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
  AppNotification second = entry;
  second.id = QStringLiteral("id-2");
  // QDateTime resolves no finer than milliseconds, so the rest travels in this field: 89 ms and 5
  // µs are written as .089005, while the first entry, without the field, ends in .089.
  second.extraMicroseconds = 5;
  second.isRead = true;
  second.metadata = std::map<QString, QString>{{QStringLiteral("videoId"), QStringLiteral("v")}};
  // The text is compared whole, so field order counts too. In the raw literals \" and \n are the
  // two-character JSON escapes, while ï is expected unescaped. isRead is written even when false;
  // metadata is left out when unset.
  EXPECT_EQ(NotificationCenterService::encode({entry, second}),
            QStringLiteral(R"([{"id":"id-1","type":"followingNewUpload","title":"Tïtle \"q\"","body":"line\nnext",)"
                           R"("timestamp":"2026-03-04T05:06:07.089","isRead":false},)"
                           R"({"id":"id-2","type":"followingNewUpload","title":"Tïtle \"q\"","body":"line\nnext",)"
                           R"("timestamp":"2026-03-04T05:06:07.089005","isRead":true,"metadata":{"videoId":"v"}}])"));
  EXPECT_EQ(NotificationCenterService::decode(NotificationCenterService::encode({entry, second})),
            (AppNotificationList{entry, second}));
}

TEST_F(NotificationCenterTest, AnEntryStoredByKeyIsWordedInTheLanguageItIsShownIn) {
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  // The keyed text sits on a different side in each entry: the download has a keyed title and a
  // plain body, the group a plain title and a keyed body. The third entry has no key at all.
  const AppNotificationText completed{QStringLiteral("notification.downloadCompleted"), {}};
  const AppNotificationText failed{QStringLiteral("playlistExecution.notificationFailed"), {{QStringLiteral("total"), QStringLiteral("3")}}};
  {
    NotificationCenterService center(preferences_);
    center.add(AppNotificationType::downloadComplete, completed.worded(), QStringLiteral("clip.mp4"), completed,
               std::nullopt, QStringLiteral("download:7"));
    center.add(AppNotificationType::downloadFailed, QStringLiteral("Road trip"), failed.worded(), std::nullopt, failed,
               QStringLiteral("download_group:p"));
    center.add(AppNotificationType::ticketReply, QStringLiteral("Worded once"), QStringLiteral("by the sender"));
    settings::testing::drainEvents();
  }
  // The stored words stay readable; the key and its arguments follow them.
  const QString text = stored();
  EXPECT_TRUE(text.contains(QStringLiteral(R"("title":"Download completed","body":"clip.mp4",)"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(R"("titleText":{"key":"notification.downloadCompleted","args":{}})")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral(R"("bodyText":{"key":"playlistExecution.notificationFailed","args":{"total":"3"}})")))
      << text.toStdString();

  for (const QString& language : {QStringLiteral("de"), QStringLiteral("ar")}) {
    ASSERT_TRUE(l10n::activateLanguage(language));
    NotificationCenterService reloaded(preferences_);
    ASSERT_EQ(reloaded.notifications().size(), 3U);
    // The newest entry comes first, so the indexes run against the order of the additions above:
    // the ticket reply is 0, the group 1, the single download 2.
    const AppNotification& plain = reloaded.notifications()[0];
    const AppNotification& group = reloaded.notifications()[1];
    const AppNotification& single = reloaded.notifications()[2];
    EXPECT_EQ(single.shownTitle(), l10n::translate(QStringLiteral("notification.downloadCompleted")));
    EXPECT_NE(single.shownTitle(), single.title) << "worded again, not the stored English";
    EXPECT_EQ(single.shownBody(), QStringLiteral("clip.mp4"));
    EXPECT_EQ(group.shownTitle(), QStringLiteral("Road trip"));
    EXPECT_EQ(group.shownBody(), l10n::translate(QStringLiteral("playlistExecution.notificationFailed"),
                                                 {{QStringLiteral("total"), QStringLiteral("3")}}));
    EXPECT_NE(group.shownBody(), group.body);
    EXPECT_EQ(plain.shownTitle(), QStringLiteral("Worded once"));
  }
  // The active language outlives the test body, so English is put back for whatever runs next in
  // this process.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));

  // A text by key that does not read leaves the entry with its stored words.
  const QString damaged =
      R"([{"id":"a","type":"downloadComplete","title":"Stored","body":"b","timestamp":"2026-01-02T03:04:05.006",)"
      R"("titleText":{"key":7},"bodyText":{"key":"k","args":{"n":1}}}])";
  // The title key is a number and the body argument n is a number where a string is needed. Each
  // text is dropped as a whole, the body's valid key "k" included.
  const AppNotificationList read = NotificationCenterService::decode(damaged);
  ASSERT_EQ(read.size(), 1U);
  EXPECT_FALSE(read.front().titleText);
  EXPECT_FALSE(read.front().bodyText);
  EXPECT_EQ(read.front().shownTitle(), QStringLiteral("Stored"));
}

TEST_F(NotificationCenterTest, AStoredEntryThatDoesNotReadIsLeftOutAlone) {
  // Deliberately has an unknown type and no isRead, so the loop below also checks the defaults for
  // both.
  const QString good = R"({"id":"a","type":"somethingNew","title":"t","body":"b","timestamp":"2026-01-02T03:04:05.006"})";
  const struct {
    const char* element;
  } bad[] = {
      {R"({"id":"b","type":"downloadFailed","title":"t","body":"b","timestamp":"yesterday"})"},
      {R"({"id":1,"type":"downloadFailed","title":"t","body":"b","timestamp":"2026-01-02T03:04:05.006"})"},
      {R"({"id":"c","type":"downloadFailed","title":"t","body":"b","timestamp":"2026-01-02T03:04:05","metadata":{"k":1}})"},
      {R"("not an object")"},
  };
  for (const auto& entry : bad) {
    // The bad element follows the good one in the same array, so a result of one entry shows that
    // the failure did not spread to its neighbour.
    const AppNotificationList list =
        NotificationCenterService::decode(QStringLiteral("[") + good + QStringLiteral(",") + QLatin1String(entry.element) + QStringLiteral("]"));
    ASSERT_EQ(list.size(), 1U) << entry.element;
    EXPECT_EQ(list.front().id, QStringLiteral("a"));
    // An unknown type reads as a finished download, a missing flag as unread.
    EXPECT_EQ(list.front().type, AppNotificationType::downloadComplete);
    EXPECT_FALSE(list.front().isRead);
    EXPECT_FALSE(list.front().metadata);
  }
  // Damage to the outer text is different from damage to one entry: an object in place of the
  // array, or an array cut off midway, gives an empty list.
  EXPECT_TRUE(NotificationCenterService::decode(QStringLiteral("{\"id\":\"a\"}")).empty());
  EXPECT_TRUE(NotificationCenterService::decode(QStringLiteral("[1,")).empty());

  // The stored text stays as it was until the next addition.
  finish(preferences_->setString(QLatin1String(NotificationCenterService::kStorageKey), QStringLiteral("[1,")));
  NotificationCenterService center(preferences_);
  EXPECT_TRUE(center.notifications().empty());
  EXPECT_EQ(stored(), QStringLiteral("[1,"));
}

}  // namespace
}  // namespace app::desktop

/*
 * Drives the support screen in an exposed window over hand-made download lists and reads the
 * results back from its widgets, its group model and the preferences file. The fixture's builder
 * joins each screen to the current preference store and to a call log that the screen's callbacks
 * fill. Dismissals travel from a click through the store to disk, so the restart case ends the
 * first screen, opens the file again and only then builds the second. The last test renders both
 * tabs in several brands, themes and layout directions.
 */
#include "features/support/ui/support_screen.h"

#include "features/downloads/records/download_entity.h"
#include "features/settings/settings_test_support.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/theme/app_theme_controller.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadEntity;
using downloads::DownloadStatus;

// A fixed clock keeps the order of the downloads independent of the day the tests run.
const QDateTime kScreenNow(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);

// Builds a failed download unless told otherwise. The default error text goes on the completed
// entry too, so it is the status, not an empty message, that keeps that entry out of the problem
// groups.
DownloadEntity download(qint64 id, DownloadStatus status, QString title, QString error = QStringLiteral("http403:Forbidden")) {
  DownloadEntity one;
  one.id = id;
  one.status = status;
  one.platform = QStringLiteral("youtube");
  one.url = QStringLiteral("https://example.invalid/watch/%1").arg(id);
  one.filename = QStringLiteral("file-%1.mp4").arg(id);
  // A higher id means an older entry: id 1 was updated at 11:59 and id 3 at 11:57, which fixes the
  // order in which the groups are expected.
  one.updatedAt = kScreenNow.addSecs(-60 * id);
  one.errorMessage = std::move(error);
  one.title = std::move(title);
  return one;
}

// Two titles that differ in case are one problem; the finished download is none.
QList<DownloadEntity> someFailures() {
  // Entries 1 and 2 share platform and error, and their titles differ in case and in a trailing
  // space. Entry 3 starts with a right-to-left override and contains markup, both of which must
  // reach the list as plain text.
  return {download(1, DownloadStatus::failed, QStringLiteral("Concert")),
          download(2, DownloadStatus::failed, QStringLiteral("concert ")),
          download(3, DownloadStatus::failed, QStringLiteral("\u202ELecture <b>1</b>"), QStringLiteral("http404:Not found")),
          download(4, DownloadStatus::completed, QStringLiteral("Done"))};
}

class SupportScreenTest : public ::testing::Test {
 protected:
  // Builds a screen on whatever store_ holds at that moment, so a test that simulates a restart
  // replaces store_ first. The callbacks capture the fixture, so the returned screen must be gone
  // before the fixture is.
  std::unique_ptr<SupportScreen> screen(QList<DownloadEntity> downloads) {
    SupportScreen::Dependencies deps;
    deps.preferences = store_;
    deps.openTickets = [this] { calls_.append(QStringLiteral("tickets")); };
    deps.openNewTicket = [this] { calls_.append(QStringLiteral("new ticket")); };
    deps.writeToUs = [this] { calls_.append(QStringLiteral("write")); };
    deps.openSettings = [this] { calls_.append(QStringLiteral("settings")); };
    auto shown = std::make_unique<SupportScreen>(std::move(deps), std::move(downloads));
    shown->resize(900, 640);
    shown->show();
    // A fatal ASSERT can't be used here because it returns void, and this function returns a
    // value.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    return shown;
  }

  static QString badge(SupportScreen& page) { return page.findChild<controls::SegmentedButton*>()->segment(0)->text(); }
  static QPushButton* button(SupportScreen& page, const char* name) { return page.findChild<QPushButton*>(QString::fromLatin1(name)); }
  // Takes the display text from the model row by row, so the comparison covers order and wording
  // without depending on what is painted.
  static QStringList rows(const SupportScreen& page) {
    QStringList shown;
    for (int row = 0; row < page.groups()->rowCount(); ++row) shown.append(page.groups()->index(row).data().toString());
    return shown;
  }

  // The order of these members matters: the path needs the directory and the store needs the path.
  // Destruction runs backwards, so the fixture lets go of the store before the directory.
  app::testing::TempDir dir_;
  QString file_ = dir_.filePath(QStringLiteral("preferences.json"));
  std::shared_ptr<settings::PreferenceStore> store_ = settings::testing::openStore(file_);
  QStringList calls_;
};

TEST_F(SupportScreenTest, OpensOnProblemsFoldedIntoGroupsAndDismissedOnesStayHiddenAcrossARestartUntilRestored) {
  {
    std::unique_ptr<SupportScreen> page = screen(someFailures());
    EXPECT_EQ(page->tab(), SupportScreen::Tab::problems);
    // The badge counts groups, not downloads: three failures fold into two problems.
    EXPECT_EQ(badge(*page), QStringLiteral("Problems  2"));
    // Each title is wrapped in U+2068 and U+2069, which confine the override inside the title so
    // that it can't reorder the platform name after it. The attempt count is shown for the group
    // of two and left out for the single failure.
    EXPECT_EQ(rows(*page), (QStringList{QStringLiteral("\u2068Concert\u2069 · youtube · 2 attempts"),
                                        QStringLiteral("\u2068\u202ELecture <b>1</b>\u2069 · youtube")}));
    EXPECT_FALSE(button(*page, "support-restore")->isVisible());
    // Dismiss the selected group, then the rest.
    auto* list = page->findChild<QListView*>(QStringLiteral("support-problem-list"));
    // Item views take mouse events on their viewport, and visualRect() gives viewport coordinates,
    // so the click has to go there. Row 1 is the lecture group, which holds one failure.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(page->groups()->index(1)).center());
    QTest::mouseClick(button(*page, "support-dismiss"), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return page->groups()->rowCount() == 1; }, 10s));
    EXPECT_EQ(badge(*page), QStringLiteral("Problems  1"));
    EXPECT_EQ(button(*page, "support-restore")->text(), QStringLiteral("Show 1 dismissed"));
    QTest::mouseClick(button(*page, "support-dismiss-all"), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return page->groups()->rowCount() == 0; }, 10s));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("support-all-clear"))->isVisible(), true);
    EXPECT_EQ(badge(*page), QStringLiteral("Problems"));
    // Dismissals are counted per failure while the badge counts groups: one from the lecture group
    // plus two from the concert group makes 3, although only two rows were removed.
    EXPECT_EQ(button(*page, "support-restore")->text(), QStringLiteral("Show 3 dismissed"));
    // On disk, as a restart reads it.
    ASSERT_TRUE(settings::testing::waitUntil([&] {
      // Each attempt opens a new store on the file, so the check sees what was written and not
      // what store_ holds in memory. A missing key counts as an empty list, and the wait goes on.
      return settings::testing::openStore(file_)->getStringList(kDismissedFailuresKey).dataOrThrow().value_or(QStringList{}).size() == 3;
    }));
  }
  // A restart: nothing left to show opens on Help; restoring brings the groups back and the key goes.
  store_ = settings::testing::openStore(file_);
  // The first screen was destroyed at the end of the block above, so this one can learn of the
  // dismissals only through the reopened store.
  std::unique_ptr<SupportScreen> again = screen(someFailures());
  EXPECT_EQ(again->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(again->groups()->rowCount(), 0);
  // The screen opened on Help, so the problems tab has to be brought up before its restore button
  // can be clicked.
  again->showTab(SupportScreen::Tab::problems);
  QTest::mouseClick(button(*again, "support-restore"), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return again->groups()->rowCount() == 2; }, 10s));
  EXPECT_FALSE(button(*again, "support-restore")->isVisible());
  // An empty list left under the key would fail here; the key itself has to be removed.
  ASSERT_TRUE(settings::testing::waitUntil([&] { return !store_->containsKey(kDismissedFailuresKey); }));
}

TEST_F(SupportScreenTest, HelpOpensWithoutFailuresALaterFailureOnlyChangesTheBadgeAndEveryCardReachesItsPage) {
  std::unique_ptr<SupportScreen> page = screen({download(4, DownloadStatus::completed, QStringLiteral("Done"))});
  EXPECT_EQ(page->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(badge(*page), QStringLiteral("Problems"));
  // The starting tab is picked when the screen is built. New failures arriving later must not pull
  // the user away from the tab being read.
  page->setDownloads(someFailures());
  EXPECT_EQ(page->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(badge(*page), QStringLiteral("Problems  2"));
  // The card uses the same grouped number as the badge, 2, although three entries in the list have
  // failed.
  EXPECT_TRUE(button(*page, "support-quick-failed")->accessibleName().endsWith(QStringLiteral("2 downloads failed. See what went wrong.")));

  for (const char* name : {"support-quick-tickets", "support-quick-settings", "support-contact-new-ticket", "support-contact-tickets",
                           "support-contact-write"}) {
    // The failed-downloads card is left out of this loop because it switches tabs inside the
    // screen and calls none of the callbacks.
    QTest::mouseClick(button(*page, name), Qt::LeftButton);
  }
  // The exact list proves one call per click, in click order; "tickets" occurs twice because two
  // of the buttons lead there.
  EXPECT_EQ(calls_, (QStringList{"tickets", "settings", "new ticket", "tickets", "write"}));
  QTest::mouseClick(button(*page, "support-quick-failed"), Qt::LeftButton);
  EXPECT_EQ(page->tab(), SupportScreen::Tab::problems);
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("support-problems"))->isVisible());
}

TEST_F(SupportScreenTest, TheScreenSwitchesLanguageLiveAndDrawsInEveryBrandThemeAndDirection) {
  const auto open = [this]() -> QWidget* {
    auto* page = new SupportScreen({.preferences = store_}, someFailures());
    page->resize(900, 640);
    return page;
  };
  // An empty result means that switching a live screen to Arabic and German left nothing to
  // report; otherwise the joined list becomes the failure message.
  const QStringList differences = app::testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")});
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();

  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  // Four brands, two modes, two directions and two tabs give 32 images. Mode and direction are set
  // before each screen is built, so it starts out in that look.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        std::unique_ptr<SupportScreen> page = screen(someFailures());
        const QString look = core::brandName(brand) + QLatin1Char('-') +
                             QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                             QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
        for (const SupportScreen::Tab tab : {SupportScreen::Tab::problems, SupportScreen::Tab::help}) {
          page->showTab(tab);
          // Lets pending layout and paint work from the tab change run before the picture is
          // taken.
          QApplication::processEvents();
          const QString name = QString::fromLatin1(tab == SupportScreen::Tab::problems ? "support-problems-" : "support-help-") + look;
          EXPECT_TRUE(page->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
      }
    }
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  // The layout direction belongs to the whole application and would carry over into later tests.
  // The loops use only non-fatal checks, so a failed save still gets as far as this reset.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::support

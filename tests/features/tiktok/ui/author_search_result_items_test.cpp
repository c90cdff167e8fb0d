/*
 * Builds three author rows in one real window and checks their texts, accessible names, reactions
 * to mouse and keyboard, and avatar fallback. The rows differ in the data and callbacks they get,
 * so each shows another variant: tappable with metadata, passive with a caller's button, and a
 * profile made from typed input. The avatar part comes last because it has to wait for a network
 * failure, and a picture of the window is saved at the end.
 */
#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "features/tiktok/public/ui/author_search_result_items.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_cached_image.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::tiktok {
namespace {

// Collects label texts at any depth, in the order findChildren returns them, so expected lists
// depend on the order in which a row creates its labels. Labels without text are left out.
QStringList textsOf(QWidget* row) {
  QStringList texts;
  for (QLabel* label : row->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) texts.append(label->text());
  }
  return texts;
}

// The rows as the search sheet will host them, in one window.
TEST(AuthorSearchResultItemsTest, RowsShowTheirAuthorsAndActOnTap) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  TikTokAuthorSearchResult full;
  full.id = full.uniqueId = QStringLiteral("dancer.one");
  full.nickname = QStringLiteral("Dancer One");
  full.profileUrl = QStringLiteral("https://www.tiktok.com/@dancer.one");
  full.avatarUrl = QStringLiteral("https://127.0.0.1:1/avatar.jpg");
  full.verified = true;
  full.followerCount = 1'260'000;
  full.videoCount = 999;
  full.privateAccount = true;
  // A copy keeps the video count of 999, so its absence from the marked row's texts comes from the
  // platform mark and not from missing data.
  TikTokAuthorSearchResult plain = full;
  plain.uniqueId = QStringLiteral("plain");
  plain.avatarUrl = QStringLiteral("http://cdn.example/a.jpg");  // not https: never fetched
  plain.followerCount.reset();
  plain.privateAccount = false;
  int taps = 0;
  auto* tapped = new TikTokAuthorSearchResultItem(full, [&taps] { ++taps; });
  auto* follow = new QPushButton(QStringLiteral("Follow"));
  // The empty callback makes the row passive, which the focus policy check below relies on. The
  // last argument turns on the platform mark.
  auto* marked = new TikTokAuthorSearchResultItem(plain, {}, follow, true);
  // The leading @ marks a user name, and its upper and lower case must survive into the labels.
  const InstagramAuthorSearchResult profile = *InstagramAuthorSearchDataSource::exactAuthorFromInput(QStringLiteral("@Some.User"));
  auto* instagram = new InstagramAuthorSearchResultItem(profile, [&taps] { ++taps; }, nullptr, true);
  // Adding a row to the layout makes the window its parent, so the window deletes the rows when
  // the test ends.
  column->addWidget(tapped);
  column->addWidget(marked);
  column->addWidget(instagram);
  window.resize(420, 260);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(tapped->accessibleName(), QStringLiteral("Dancer One, @dancer.one"));
  // 1,260,000 followers are shortened to one decimal, 1.3M, while 999 is below a thousand and
  // stays in full.
  EXPECT_EQ(textsOf(tapped), (QStringList{QStringLiteral("Dancer One"), QStringLiteral("@dancer.one"), QStringLiteral("1.3M"),
                                          QStringLiteral("999")}));
  EXPECT_TRUE(tapped->findChild<QWidget*>(QStringLiteral("author-row-private")));
  EXPECT_TRUE(tapped->findChild<controls::AppCachedImage*>());
  EXPECT_TRUE(tapped->findChild<QLabel*>(QStringLiteral("author-row-chevron")));
  EXPECT_EQ(tapped->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(tapped, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  tapped->setFocus();
  // Space on the focused row must act like a click, so the counter goes from 1 to 2.
  QTest::keyClick(tapped, Qt::Key_Space);
  EXPECT_EQ(taps, 2);

  // The platform mark leaves the metadata out; the caller's control takes the trailing place.
  EXPECT_EQ(textsOf(marked), (QStringList{QStringLiteral("Dancer One"), QStringLiteral("@plain")}));
  // The avatar address is set but is not https, so the row creates no image widget at all.
  EXPECT_FALSE(marked->findChild<controls::AppCachedImage*>());
  EXPECT_EQ(marked->trailing(), follow);
  EXPECT_EQ(marked->focusPolicy(), Qt::NoFocus);

  EXPECT_EQ(instagram->accessibleName(), l10n::AppLocalizations::authorSearchInstagramProfile(QStringLiteral("@Some.User")));
  EXPECT_EQ(textsOf(instagram), (QStringList{QStringLiteral("@Some.User"), QStringLiteral("instagram.com/Some.User")}));

  // The avatar's link fails (nothing listens there): the person disc shows while it loads and
  // stays in its place after.
  auto* avatar = tapped->findChild<controls::AppCachedImage*>();
  ASSERT_TRUE(avatar);
  // Samples one pixel, 14 to the left of the disc's middle, and takes any colour other than the
  // window background as drawn. The position comes from the avatar's parent because the avatar
  // itself is hidden after a failure.
  const auto discDrawn = [&] {
    const QImage drawn = tapped->grab().toImage();
    const QPoint middle = avatar->parentWidget()->mapTo(tapped, avatar->parentWidget()->rect().center());
    return drawn.pixelColor(middle.x() - 14, middle.y()) != window.palette().color(QPalette::Window);
  };
  EXPECT_TRUE(discDrawn());
  // Waits for any state except loading, so an unexpected outcome is reported by the next check and
  // not as a timeout.
  ASSERT_TRUE(testing::runUntil([&] { return avatar->state() != controls::AppCachedImage::State::loading; },
                                std::chrono::seconds(20)));
  EXPECT_EQ(avatar->state(), controls::AppCachedImage::State::broken);
  EXPECT_FALSE(avatar->isVisible());
  EXPECT_TRUE(discDrawn());

  // Saving does not create directories, so the path is made first.
  QDir().mkpath(testing::screenshotDirectory() + QStringLiteral("/tiktok"));
  window.grab().save(testing::screenshotDirectory() + QStringLiteral("/tiktok/author-rows.png"));
}

}  // namespace
}  // namespace app::tiktok

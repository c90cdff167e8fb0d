// The announcement banner in a real window over the announcements notifier and a real preference
// file: links open through a recording opener (https only), text stays plain, and a dismissal
// outlives a restart unless the announcement is critical. Screenshots of every brand, light and
// dark, with the update banner above it as the home screen stacks them.

#include "features/home/banners/announcement_banner.h"

#include "banner_test_support.h"
#include "core/preferences/preference_store.h"
#include "core/update/app_update_notifier.h"
#include "core/update/auto_update_notifier.h"
#include "features/home/banners/update_banner.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using backend::AnnouncementResponse;
using core::Brand;

using AnnouncementWindow = testing::BannerWindow<AnnouncementBanner>;

// Each test gets its own preference file, store and recording opener, so no dismissal or opened
// link carries over between tests. The language and the theme are process-wide instead, so the
// constructor sets the one and the destructor resets the other.
class AnnouncementBannerTest : public ::testing::Test {
 protected:
  // English has to be active before a banner is built, because a test compares the button text
  // with "Open". The store is opened through a helper since gtest's ASSERT macros return void and
  // cannot be used in a constructor; a fatal failure there still keeps the test body from running.
  AnnouncementBannerTest() {
    l10n::activateLanguage(QStringLiteral("en"));
    openStore();
  }
  // The colour and screenshot tests leave the last brand they applied in force, so the light tarnu
  // theme is put back for whatever runs next in the process.
  ~AnnouncementBannerTest() override { theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu)); }

  // A fresh store object over the same file, as the next run of the app opens it.
  void openStore() {
    // On the first call there is no store and this is skipped. On a reopen the old store's reload
    // is awaited first: nothing else in the restart test waits for the write that a click on
    // dismiss started.
    if (store) ASSERT_TRUE(app::testing::awaitTask(store->reload()).isSuccess());
    // The fixture's reference goes before the file is opened again, so a reopened store has to get
    // its values from disk. Windows that were given the old store must be gone by then too.
    store.reset();
    preferences::PreferenceStore::Options options;
    options.filePath = temp.filePath(QStringLiteral("preferences.json"));
    // A failed open turns into a null store, which the next assertion reports.
    store = app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
    ASSERT_NE(store, nullptr);
  }

  // The notifier is passed as a plain pointer and stays owned by the test, so tests declare it
  // before the window and it is destroyed after it. Store and opener are shared pointers.
  AnnouncementBannerServices services(backend::AnnouncementsNotifier& notifier) {
    return {&notifier, store, opener};
  }

  // The parameters run id, type, content, title, while the record is filled as id, title, content,
  // type. The title comes last here so that it can be left out.
  static AnnouncementResponse announcement(const char* id, const char* type, QString content,
                                           QString title = QStringLiteral("Service notice")) {
    return {QString::fromLatin1(id), std::move(title), std::move(content), QString::fromLatin1(type)};
  }

  static void showAndWait(QWidget& window) { testing::showBannerWindow(window); }

  // The wait's result is dropped because the return value tells the same: null when no modal
  // window appeared within 3 seconds, or when the modal one is not a QDialog. Callers must check
  // for null before using it.
  static QDialog* waitForModal() {
    (void)app::testing::runUntil([] { return QApplication::activeModalWidget() != nullptr; }, 3s);
    return qobject_cast<QDialog*>(QApplication::activeModalWidget());
  }

  static QString shotPath(const QString& name) {
    // Saving an image does not create missing folders, so the folder is made here; mkpath also
    // succeeds when it already exists.
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/banners"));
    return app::testing::screenshotDirectory() + QStringLiteral("/home/banners/") + name + QStringLiteral(".png");
  }

  // Declared before the store so that it is destroyed after it, and the store never outlives the
  // fixture's folder.
  app::testing::TempDir temp;
  std::shared_ptr<preferences::PreferenceStore> store;
  std::shared_ptr<testing::RecordingLinkOpener> opener = std::make_shared<testing::RecordingLinkOpener>();
};

TEST_F(AnnouncementBannerTest, EmptyListShowsNothing) {
  backend::AnnouncementsNotifier notifier;
  AnnouncementWindow window(services(notifier));
  showAndWait(window);
  EXPECT_FALSE(window.banner->isVisible());
  EXPECT_FALSE(window.banner->shown().has_value());
}

TEST_F(AnnouncementBannerTest, LinkAtTheEndOfASentenceOpensWithoutTheFullStop) {
  backend::AnnouncementsNotifier notifier;
  notifier.setAnnouncements({announcement("a1", "info", QStringLiteral("Planned maintenance, see https://x.test/a."))});
  AnnouncementWindow window(services(notifier));
  showAndWait(window);
  ASSERT_TRUE(window.banner->openButton()->isVisible());
  EXPECT_EQ(window.banner->openButton()->text(), QStringLiteral("Open"));
  QTest::mouseClick(window.banner->openButton(), Qt::LeftButton);
  EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://x.test/a"))});

  // The same link from the whole announcement: the dialog closes first.
  QTest::mouseClick(window.banner, Qt::LeftButton, {}, QPoint(40, 12));
  // The click has returned while the dialog is still open, so the banner must show it without a
  // nested event loop; with exec() the test would hang at the click.
  QDialog* dialog = waitForModal();
  ASSERT_NE(dialog, nullptr);
  // The dialog is destroyed after it closes, which leaves the plain pointer dangling. QPointer
  // turns null at that moment, so the wait below covers the destruction and not just the hiding.
  QPointer<QDialog> watched(dialog);
  auto* open = dialog->findChild<QPushButton*>(QStringLiteral("announcement-dialog-open"));
  ASSERT_NE(open, nullptr);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return watched.isNull(); }, 2s));
  // One entry from the banner's button and one from the dialog's: the recorder keeps both, even
  // though the address is the same.
  EXPECT_EQ(opener->opened.size(), 2);
  EXPECT_EQ(opener->opened.back(), QUrl(QStringLiteral("https://x.test/a")));
}

TEST_F(AnnouncementBannerTest, BadInputOffersNoLinkAndStaysPlainAndSmall) {
  // After the 11 characters of "Long read. " come 102,400 x's without a space, so this tests a
  // single word far too long for a line as well as sheer length.
  const QString huge = QStringLiteral("Long read. ") + QString(100 * 1024, QLatin1Char('x'));
  struct Case {
    const char* name;
    QString title;
    QString content;
  };
  const QList<Case> cases{
      {"javascript", QStringLiteral("Try this"), QStringLiteral("javascript:alert(document.cookie)")},
      {"plain http", QStringLiteral("Old link"), QStringLiteral("see http://x.test/a")},
      {"scheme alone", QStringLiteral("Nothing after"), QStringLiteral("https://")},
      {"100 KB", QStringLiteral("<b>Bold?</b> <a href='https://x.test'>no</a>"), huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new notifier for each case, since all four records share the id "bad" and state kept from
    // one case could affect the next.
    backend::AnnouncementsNotifier notifier;
    notifier.setAnnouncements({{QStringLiteral("bad"), c.title, c.content, QStringLiteral("warning")}});
    AnnouncementWindow window(services(notifier));
    showAndWait(window);
    // The last case has an https address in its title only, so this also checks that a title is
    // not searched for links.
    EXPECT_FALSE(window.banner->openButton()->isVisible());
    // Two lines and 120 pixels are the limits for any content, the 100 KB text included; the full
    // text is left to the dialog.
    EXPECT_LE(window.banner->contentLabel()->shownLines().size(), 2);
    EXPECT_LE(window.banner->height(), 120);
    QTest::mouseClick(window.banner, Qt::LeftButton, {}, QPoint(40, 12));
    QDialog* dialog = waitForModal();
    ASSERT_NE(dialog, nullptr);
    auto* heading = dialog->findChild<QLabel*>(QStringLiteral("announcement-dialog-title"));
    ASSERT_NE(heading, nullptr);
    // With Qt's default automatic format the <b> title would be rendered as rich text. Plain
    // format shows the tags as typed, so the label's text equals the title.
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    EXPECT_EQ(heading->text(), c.title);
    EXPECT_EQ(dialog->findChild<QPlainTextEdit*>()->toPlainText(), c.content) << "the whole text, as text";
    // Without a link the dialog has no open button at all, whereas the banner keeps its button and
    // hides it.
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("announcement-dialog-open")), nullptr);
    if (c.content == huge) dialog->grab().save(shotPath(QStringLiteral("announcement-dialog-100k")));
    QTest::keyClick(dialog, Qt::Key_Escape);
    // The dialog must be gone before the next case starts, or waitForModal would return this one
    // again.
    ASSERT_TRUE(app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 2s));
    EXPECT_TRUE(opener->opened.isEmpty());
  }
}

TEST_F(AnnouncementBannerTest, DismissedWarningStaysGoneAfterARestartCriticalReturns) {
  // w1 appears twice with different types and texts, to show that a dismissal goes by id. The
  // critical one carries a link, and i1 is what remains when both others are dismissed.
  const std::vector<AnnouncementResponse> fetched{
      announcement("w1", "warning", QStringLiteral("Downloads from one site are slow today.")),
      announcement("w1", "info", QStringLiteral("The same id twice.")),
      announcement("c1", "critical", QStringLiteral("Update now: https://x.test/security")),
      announcement("i1", "info", QStringLiteral("New themes.")),
  };
  {
    // The inner block is the first run of the app: its end destroys the window and the notifier
    // before the store is opened again.
    backend::AnnouncementsNotifier notifier;
    // A fetched list is filtered by two sets of ids: those stored in the preferences and those
    // dismissed in this run. Both are empty here, so all four records pass and w1 is shown first.
    notifier.setAnnouncements(backend::withoutDismissedAnnouncements(
        fetched, backend::storedAnnouncementDismissals(*store), notifier.dismissedIds()));
    AnnouncementWindow window(services(notifier));
    showAndWait(window);
    ASSERT_EQ(window.banner->shown()->id, QStringLiteral("w1"));
    window.banner->dismissButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.banner->dismissButton(), Qt::Key_Space);
    ASSERT_TRUE(window.banner->shown().has_value());
    EXPECT_EQ(window.banner->shown()->id, QStringLiteral("c1")) << "one dismissal removes both records of w1";
    QTest::mouseClick(window.banner->dismissButton(), Qt::LeftButton);
    EXPECT_EQ(window.banner->shown()->id, QStringLiteral("i1"));
    // The notifier remembers both ids for this run, the critical one included; only the stored
    // list checked after the restart tells them apart.
    EXPECT_EQ(notifier.dismissedIds(), (QSet<QString>{QStringLiteral("w1"), QStringLiteral("c1")}));
    // A fetch later in the same run drops both.
    notifier.setAnnouncements(backend::withoutDismissedAnnouncements(
        fetched, backend::storedAnnouncementDismissals(*store), notifier.dismissedIds()));
    EXPECT_EQ(window.banner->shown()->id, QStringLiteral("i1"));
  }
  openStore();
  // The store holds w1 alone, and once despite its two records. The dismissal of c1 lived only in
  // the first notifier.
  EXPECT_EQ(backend::storedAnnouncementDismissals(*store), QStringList{QStringLiteral("w1")});
  // This notifier starts without dismissed ids, so only the stored w1 filters the list. Both w1
  // records drop out and c1 is the first one left.
  backend::AnnouncementsNotifier nextRun;
  nextRun.setAnnouncements(backend::withoutDismissedAnnouncements(
      fetched, backend::storedAnnouncementDismissals(*store), nextRun.dismissedIds()));
  AnnouncementWindow window(services(nextRun));
  showAndWait(window);
  ASSERT_TRUE(window.banner->shown().has_value());
  EXPECT_EQ(window.banner->shown()->id, QStringLiteral("c1")) << "critical comes back, the warning does not";
}

TEST_F(AnnouncementBannerTest, StoredDismissalsKeepTheNewest200) {
  QStringList many;
  // Fills the list exactly to its limit with old-0 to old-199, oldest first, so that one more id
  // must push one out.
  for (int i = 0; i < 200; ++i) many << QStringLiteral("old-%1").arg(i);
  ASSERT_TRUE(app::testing::awaitTask(store->setStringList(QString::fromLatin1(backend::kAnnouncementDismissalsKey), many)));
  app::testing::awaitTask(backend::rememberAnnouncementDismissal(store, announcement("old-5", "info", {})));
  EXPECT_EQ(backend::storedAnnouncementDismissals(*store).size(), 200) << "an id already stored is not added again";
  app::testing::awaitTask(backend::rememberAnnouncementDismissal(store, announcement("new", "info", {})));
  const QStringList stored = backend::storedAnnouncementDismissals(*store);
  ASSERT_EQ(stored.size(), 200);
  // Adding "new" to 200 ids makes 201, so old-0 falls off the front and old-1 moves up. Had the
  // repeated old-5 been appended earlier, old-0 would already have gone then and the front would
  // now be old-2.
  EXPECT_EQ(stored.front(), QStringLiteral("old-1"));
  EXPECT_EQ(stored.back(), QStringLiteral("new"));
  // A value of another type is treated as no list, and replaced.
  ASSERT_TRUE(app::testing::awaitTask(store->setInt(QString::fromLatin1(backend::kAnnouncementDismissalsKey), 3)));
  app::testing::awaitTask(backend::rememberAnnouncementDismissal(store, announcement("x", "warning", {})));
  EXPECT_EQ(backend::storedAnnouncementDismissals(*store), QStringList{QStringLiteral("x")});
}

TEST_F(AnnouncementBannerTest, KeyboardOpensTheWholeAnnouncementAndEscapeCloses) {
  backend::AnnouncementsNotifier notifier;
  notifier.setAnnouncements({announcement("k1", "info", QStringLiteral("Read more at https://x.test/news"))});
  AnnouncementWindow window(services(notifier));
  showAndWait(window);
  window.banner->setFocus(Qt::TabFocusReason);
  // Focus only counts once the window is active, which the window system may grant a little later,
  // so it is waited for.
  ASSERT_TRUE(app::testing::runUntil([&] { return window.banner->hasFocus(); }, 2s));
  QTest::keyClick(window.banner, Qt::Key_Space);
  QDialog* dialog = waitForModal();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("Read more at https://x.test/news"));
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 2s));
  EXPECT_TRUE(opener->opened.isEmpty());
  // The closed dialog had taken the activation, so the window asks for it back before the tab
  // order is walked: banner, open button, dismiss button.
  window.activateWindow();
  window.banner->setFocus(Qt::TabFocusReason);
  // The window's own focus child is followed rather than the application's: a loaded X server
  // without a window manager may take the activation away, which moves no focus inside the window.
  QTest::keyClick(window.banner, Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), window.banner->openButton());
  QTest::keyClick(window.banner->openButton(), Qt::Key_Space);
  EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://x.test/news"))});
  QTest::keyClick(window.focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(window.focusWidget(), window.banner->dismissButton());
  QTest::keyClick(window.banner->dismissButton(), Qt::Key_Return);
  // It was the only announcement, so dismissing it leaves nothing to show and the banner hides.
  EXPECT_FALSE(window.banner->isVisible());
}

// Every kind's words and buttons read on its colour in every brand, light and dark: the title, the
// text and the open button as body text must (4.5:1), the close mark as a control must (3:1).
TEST_F(AnnouncementBannerTest, EveryKindReadsOnItsColourInEveryBrandLightAndDark) {
  for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      // The theme is applied before the window is built, so the banner is created under the
      // colours being measured. Four brands, two modes and three kinds make 24 combinations.
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      for (const char* type : {"info", "warning", "critical"}) {
        const std::string name = core::brandName(brand).toStdString() + (dark ? "-dark-" : "-light-") + type;
        SCOPED_TRACE(name);
        backend::AnnouncementsNotifier notifier;
        notifier.setAnnouncements({announcement(
            "c1", type, QStringLiteral("Servers move tonight; see https://x.test/move."), QStringLiteral("Heads up"))});
        AnnouncementWindow window(services(notifier));
        showAndWait(window);
        AnnouncementBanner& banner = *window.banner;
        ASSERT_TRUE(banner.isVisible());
        // Focus is cleared so that no focus mark is drawn into the areas measured below.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        auto* title = banner.findChild<BannerText*>(QStringLiteral("announcement-banner-title"));
        ASSERT_NE(title, nullptr);
        const struct {
          QWidget* part;
          double least;
        } parts[] = {
            {title, 4.5}, {banner.contentLabel(), 4.5}, {banner.openButton(), 4.5}, {banner.dismissButton(), 3.0}};
        for (const auto& [part, least] : parts) {
          SCOPED_TRACE(part->objectName().toStdString());
          ASSERT_TRUE(part->isVisible());
          // The contrast is measured on the banner as a whole, so each part's rectangle is
          // translated from its own coordinates into the banner's.
          const QRect place(part->mapTo(&banner, QPoint(0, 0)), part->size());
          EXPECT_GE(testing::strongestBannerInkContrast(banner, place), least);
        }
      }
    }
  }
}

// The home screen's top as it will stack them: the update banner, then the announcement.
TEST_F(AnnouncementBannerTest, ScreensInEveryBrandLightAndDark) {
  core::AppUpdateNotifier offers;
  // Holds a pointer to the offers, so it is declared after them and destroyed first. The remaining
  // dependencies stay empty.
  core::AutoUpdateNotifier updates(core::AutoUpdateNotifier::Dependencies{&offers, {}, {}, {}, {}, {}});
  struct Round {
    Brand brand;
    bool dark;
    const char* language;
  };
  // Eight rounds in English plus two in Arabic make ten, and each saves one picture per kind: 30
  // files in all.
  QList<Round> rounds;
  for (const Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) rounds.append({brand, dark, "en"});
  }
  // Right to left, where the strips mirror.
  rounds.append({Brand::tarnu, false, "ar"});
  rounds.append({Brand::pelmor, true, "ar"});
  for (const Round& round : rounds) {
    {
      const Brand brand = round.brand;
      const bool dark = round.dark;
      // Language and theme are set before the widgets are created, so text and layout direction
      // are right from the start.
      l10n::activateLanguage(QString::fromLatin1(round.language));
      // The -rtl ending keeps the Arabic rounds from overwriting the English pictures of the same
      // brand and mode, as in "-dark-rtl-top-info" against "-dark-top-info".
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) +
                           (QLatin1String(round.language) == QLatin1String("ar") ? QStringLiteral("-rtl") : QString());
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      core::UpdateCheckResponse offer;
      offer.update_available = true;
      offer.version = QStringLiteral("3.1.0");
      offer.checksum = QStringLiteral("c0ffee");
      offer.download_url = QStringLiteral("https://dl.test/app.AppImage");
      offer.release_notes = QStringLiteral("Faster starts and a calmer download list.");
      offers.setAnswer(offer);
      // Declared before the window that holds the banner, so it is still alive while the banner is
      // being destroyed.
      backend::AnnouncementsNotifier notifier;
      QWidget top;
      top.setAutoFillBackground(true);
      auto* column = new QVBoxLayout(&top);
      column->setContentsMargins(16, 16, 16, 16);
      column->setSpacing(8);
      UpdateBannerServices updateServices;
      updateServices.offers = &offers;
      updateServices.updates = &updates;
      updateServices.opener = opener;
      updateServices.brand = brand;
      column->addWidget(new UpdateBanner(updateServices, &top));
      auto* banner = new AnnouncementBanner(services(notifier), &top);
      column->addWidget(banner);
      column->addStretch();
      top.resize(1000, 220);
      showAndWait(top);
      for (const char* type : {"info", "warning", "critical"}) {
        // The same banner is reused and only the type changes under the id s1, so it must redraw
        // for a record whose id it is already showing.
        notifier.setAnnouncements({announcement("s1", type,
                                                QStringLiteral("The video service changes its limits on Monday. "
                                                               "Downloads keep working; see https://x.test/limits."),
                                                QStringLiteral("Heads up"))});
        // Lets the event loop run briefly so that the new text is laid out and painted before the
        // picture is taken.
        app::testing::runFor(20ms);
        ASSERT_TRUE(banner->isVisible());
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        top.grab().save(shotPath(name + QStringLiteral("-top-") + QLatin1String(type)));
      }
    }
  }
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::home

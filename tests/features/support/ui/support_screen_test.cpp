/*
 * Shows the Support screen alone, over downloads made by hand and callbacks that write down their
 * call, and checks what it lists, opens, paints and announces. Clicks on a problem go through the
 * delegate's geometry, since its buttons are painted, and calls_ tells which page was reached and
 * in what order. The tests on looks read pixels from grabbed widgets and compare them with the
 * theme's colours. Dismissed problems pass through a preferences file, so a second screen over a
 * newly opened store stands for a restart. Language and layout direction hold for the whole
 * process, so a test that sets either puts it back.
 */
#include "features/support/ui/support_screen.h"

#include "features/downloads/records/download_entity.h"
#include "features/support/ui/failure_entry_delegate.h"
#include "features/settings/settings_test_support.h"
#include "features/support/domain/support_faq.h"
#include "features/support/ui/support_faq_section.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme_controller.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QVariantAnimation>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabBar>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using downloads::DownloadEntity;
using downloads::DownloadStatus;

// A fixed time that the records' dates are counted from, so their order does not depend on when
// the test runs.
const QDateTime kScreenNow(QDate(2026, 12, 31), QTime(12, 0), Qt::UTC);

// The default error has the stored form, a code, a colon and the words after it.
DownloadEntity download(qint64 id, DownloadStatus status, QString title, QString error = QStringLiteral("http403:Forbidden")) {
  DownloadEntity one;
  one.id = id;
  one.status = status;
  one.platform = QStringLiteral("youtube");
  one.url = QStringLiteral("https://example.invalid/watch/%1").arg(id);
  one.filename = QStringLiteral("file-%1.mp4").arg(id);
  // Each id lies a minute further back: id 1 at 11:59, id 2 at 11:58. A lower id is therefore the
  // newer failure.
  one.updatedAt = kScreenNow.addSecs(-60 * id);
  one.errorMessage = std::move(error);
  one.title = std::move(title);
  return one;
}

// Two titles that differ in case are one problem; the finished download is none.
QList<DownloadEntity> someFailures() {
  // The first two have different links and still make one group; the space after "concert " does
  // not count either. The third title begins with a right-to-left override and holds tags, to show
  // that a title can neither turn its row around nor be read as markup.
  return {download(1, DownloadStatus::failed, QStringLiteral("Concert")),
          download(2, DownloadStatus::failed, QStringLiteral("concert ")),
          download(3, DownloadStatus::failed, QStringLiteral("\u202ELecture <b>1</b>"), QStringLiteral("http404:Not found")),
          download(4, DownloadStatus::completed, QStringLiteral("Done"))};
}

// Asks the FAQ table itself what a search over all its categories finds in the language now
// active, so the expected ids follow the table's texts.
QStringList idsOfShown(const QString& query) {
  QStringList ids;
  for (const FaqEntry& entry : faqShownEntries(query, std::nullopt)) ids.append(entry.id);
  return ids;
}

class SupportScreenTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture and write to calls_, so a screen must not outlive it; each
  // test keeps its screen in a local variable. The window is waited for because geometry and
  // pictures are only right once it is laid out and shown.
  std::unique_ptr<SupportScreen> screen(QList<DownloadEntity> downloads, std::optional<core::Brand> brand = {},
                                        QSize size = {900, 640}) {
    SupportScreen::Dependencies deps;
    deps.preferences = store_;
    deps.openTickets = [this] { calls_.append(QStringLiteral("tickets")); };
    deps.openNewTicket = [this] { calls_.append(QStringLiteral("new ticket")); };
    deps.writeToUs = [this] { calls_.append(QStringLiteral("write")); };
    deps.openSettings = [this] { calls_.append(QStringLiteral("settings")); };
    deps.openSettingsSection = [this](settings::SettingsSection section) {
      calls_.append(QStringLiteral("settings:") + settings::sectionName(section));
    };
    deps.openInBrowser = [this](const QString& url) { calls_.append(QStringLiteral("browser:") + url); };
    // Answers true at once, as for a retry that was taken on; the screen then gives the notice
    // "Trying again".
    deps.retry = [this](qint64 id) -> QCoro::Task<bool> {
      calls_.append(QStringLiteral("retry:%1").arg(id));
      co_return true;
    };
    deps.openPreparedTicket = [this](const QString& subject, const QString& message) {
      calls_.append(QStringLiteral("ticket:") + subject + QLatin1Char('|') + message);
    };
    deps.notify = [this](const QString& text) { calls_.append(QStringLiteral("notify:") + text); };
    // The provider belongs to focusOwner_, so a test that asks for it by the same owner gets the
    // very object the screen listens to.
    deps.faqFocus = &SupportFaqFocusProvider::of(focusOwner_);
    deps.brand = brand;
    auto shown = std::make_unique<SupportScreen>(std::move(deps), std::move(downloads));
    shown->resize(size);
    shown->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    return shown;
  }

  // The count shown beside the Problems label (empty: none); the label itself stays the bare text.
  static QString badge(SupportScreen& page) {
    QString label;
    // The tab control depends on the look: some have segments, the flat one a QTabBar. Whichever
    // is found gives the label.
    if (auto* segments = page.findChild<controls::SegmentedButton*>()) label = segments->segment(0)->text();
    else label = page.findChild<QTabBar*>(QStringLiteral("support-tabs"))->tabText(0);
    EXPECT_EQ(label, QStringLiteral("Problems"));
    auto* shown = page.findChild<QWidget*>(QStringLiteral("support-tab-badge"));
    if (!shown || shown->isHidden()) return {};
    return shown->accessibleName();
  }
  static QPushButton* button(SupportScreen& page, const char* name) { return page.findChild<QPushButton*>(QString::fromLatin1(name)); }
  // data() without a role gives the display text, one line for each group in the order shown.
  static QStringList rows(const SupportScreen& page) {
    QStringList shown;
    for (int row = 0; row < page.groups()->rowCount(); ++row) shown.append(page.groups()->index(row).data().toString());
    return shown;
  }

  // The order of these three matters, as members are initialised in the order of their
  // declaration: store_ opens file_, which lies in dir_.
  app::testing::TempDir dir_;
  QString file_ = dir_.filePath(QStringLiteral("preferences.json"));
  std::shared_ptr<preferences::PreferenceStore> store_ = settings::testing::openStore(file_);
  // One line for each callback, in the order of the calls, with its argument after a colon where
  // it has one.
  QStringList calls_;
  QObject focusOwner_;

  // Clicks the painted button of `row`.
  static void clickButton(SupportScreen& page, int row, FailureButton which) {
    // This does not scroll, so the row has to lie in the visible part of the list already.
    const FailureEntryGeometry shape = page.failureDelegate()->geometryAt(page.groups()->index(row));
    for (const auto& [button, rect] : shape.buttons) {
      if (button != which) continue;
      QTest::mouseClick(page.failureList()->viewport(), Qt::LeftButton, {}, rect.center());
      return;
    }
    ADD_FAILURE() << "no such button in row " << row;
  }
};

TEST_F(SupportScreenTest, OpensOnProblemsFoldedIntoGroupsAndDismissedOnesStayHiddenAcrossARestartUntilRestored) {
  {
    std::unique_ptr<SupportScreen> page = screen(someFailures());
    EXPECT_EQ(page->tab(), SupportScreen::Tab::problems);
    // Four downloads make two groups: 1 and 2 fold together, 3 stands alone and 4 did not fail.
    EXPECT_EQ(badge(*page), QStringLiteral("2"));
    // The title stands between the isolate marks U+2068 and U+2069, so the override in the second
    // one cannot reach the platform and the count after it.
    EXPECT_EQ(rows(*page), (QStringList{QStringLiteral("\u2068Concert\u2069 · youtube · 2 attempts"),
                                        QStringLiteral("\u2068\u202ELecture <b>1</b>\u2069 · youtube")}));
    EXPECT_FALSE(button(*page, "support-restore")->isVisible());
    // Dismiss one group with its own close button, then the rest.
    QListView* list = page->failureList();
    const QRect close = page->failureDelegate()->geometryAt(page->groups()->index(1)).dismiss;
    ASSERT_FALSE(close.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, close.center());
    ASSERT_TRUE(app::testing::runUntil([&] { return page->groups()->rowCount() == 1; }, 10s));
    EXPECT_EQ(badge(*page), QStringLiteral("1"));
    EXPECT_EQ(button(*page, "support-restore")->text(), QStringLiteral("Show 1 dismissed"));
    QTest::mouseClick(button(*page, "support-dismiss-all"), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return page->groups()->rowCount() == 0; }, 10s));
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("support-all-clear"))->isVisible(), true);
    EXPECT_EQ(badge(*page), QString());
    // This counts downloads, not groups: one from the group closed first and two from the other.
    EXPECT_EQ(button(*page, "support-restore")->text(), QStringLiteral("Show 3 dismissed"));
    // On disk, as a restart reads it.
    ASSERT_TRUE(settings::testing::waitUntil([&] {
      // A newly opened store has to take its answer from the file, while store_ could give it from
      // memory before anything is written.
      return settings::testing::openStore(file_)->getStringList(kDismissedFailuresKey).dataOrThrow().value_or(QStringList{}).size() == 3;
    }));
  }
  // A restart: nothing left to show opens on Help; restoring brings the groups back and the key goes.
  store_ = settings::testing::openStore(file_);
  // The same failures as before; all of them are dismissed, so for the choice of the first tab
  // there are none.
  std::unique_ptr<SupportScreen> again = screen(someFailures());
  EXPECT_EQ(again->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(again->groups()->rowCount(), 0);
  again->showTab(SupportScreen::Tab::problems);
  QTest::mouseClick(button(*again, "support-restore"), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return again->groups()->rowCount() == 2; }, 10s));
  EXPECT_FALSE(button(*again, "support-restore")->isVisible());
  ASSERT_TRUE(settings::testing::waitUntil([&] { return !store_->containsKey(kDismissedFailuresKey); }));
}

TEST_F(SupportScreenTest, HelpOpensWithoutFailuresALaterFailureOnlyChangesTheBadgeAndEveryCardReachesItsPage) {
  std::unique_ptr<SupportScreen> page = screen({download(4, DownloadStatus::completed, QStringLiteral("Done"))});
  EXPECT_EQ(page->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(badge(*page), QString());
  page->setDownloads(someFailures());
  EXPECT_EQ(page->tab(), SupportScreen::Tab::help);
  EXPECT_EQ(badge(*page), QStringLiteral("2"));
  // The number is that of the groups: three downloads failed, but two of them are one problem. The
  // card's title comes first in the name, hence endsWith.
  EXPECT_TRUE(button(*page, "support-quick-failed")->accessibleName().endsWith(QStringLiteral("2 downloads failed. See what went wrong.")));

  for (const char* name : {"support-quick-tickets", "support-quick-settings", "support-contact-new-ticket", "support-contact-tickets",
                           "support-contact-write"}) {
    QTest::mouseClick(button(*page, name), Qt::LeftButton);
  }
  // Two of the five buttons lead to the tickets, one among the quick cards and one among the
  // contacts, so "tickets" comes twice.
  EXPECT_EQ(calls_, (QStringList{"tickets", "settings", "new ticket", "tickets", "write"}));
  QTest::mouseClick(button(*page, "support-quick-failed"), Qt::LeftButton);
  EXPECT_EQ(page->tab(), SupportScreen::Tab::problems);
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("support-problems"))->isVisible());
}

// Unlike download(), this sets a real link, an error code to be diagnosed and an engine whose
// downloads can be retried, so that the entries get their full texts and buttons. Any link that is
// not a YouTube one gets the platform vimeo.
DownloadEntity failureOn(qint64 id, QString url, downloads::DownloadErrorCode code, QString title) {
  DownloadEntity one;
  one.id = id;
  one.status = DownloadStatus::failed;
  one.platform = url.contains(QStringLiteral("youtube")) ? QStringLiteral("youtube") : QStringLiteral("vimeo");
  one.url = std::move(url);
  one.filename = QStringLiteral("file-%1.mp4").arg(id);
  one.updatedAt = kScreenNow.addSecs(-60 * id);
  one.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(code, QStringLiteral("words of the tool"));
  one.title = std::move(title);
  one.engine = downloads::DownloadEngine::ytdlp;
  return one;
}

QList<DownloadEntity> diagnosedFailures() {
  // Newest first, so ids 1, 2 and 3 are rows 0, 1 and 2. The full disk leads to a settings page,
  // the sign-in to the browser, and the timeout is there for its retry.
  return {failureOn(1, QStringLiteral("https://vimeo.com/1"), downloads::DownloadErrorCode::diskFull, QStringLiteral("Disk clip")),
          failureOn(2, QStringLiteral("https://www.youtube.com/watch?v=bbbbbbbbbbb"), downloads::DownloadErrorCode::loginRequired,
                    QStringLiteral("Members talk")),
          failureOn(3, QStringLiteral("https://vimeo.com/3"), downloads::DownloadErrorCode::networkTimeout, QStringLiteral("Slow one"))};
}

TEST_F(SupportScreenTest, EachProblemShowsItsDiagnosisAndItsPaintedButtonsReachTheirPages) {
  std::unique_ptr<SupportScreen> page = screen(diagnosedFailures(), core::Brand::tarnu);
  ASSERT_EQ(page->groups()->rowCount(), 3);
  EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("support-problems-header"))->isVisible());
  const FailureEntry* disk = page->groups()->entry(0);
  const FailureEntry* login = page->groups()->entry(1);
  EXPECT_EQ(disk->settingsSection, settings::SettingsSection::files);
  EXPECT_EQ(login->headline, QStringLiteral("Sign in to YouTube"));

  clickButton(*page, 0, FailureButton::openSettings);
  clickButton(*page, 1, FailureButton::openBrowser);
  clickButton(*page, 0, FailureButton::newTicket);
  clickButton(*page, 2, FailureButton::retry);
  // The notice follows the answer of the retry's coroutine and is the last call of the four
  // clicks, so once it is there the whole list can be compared.
  ASSERT_TRUE(app::testing::runUntil([&] { return calls_.contains(QStringLiteral("notify:Trying again")); }, 10s)) << calls_.join(u'\n').toStdString();
  const support::ErrorDiagnosis diagnosis = page->groups()->diagnose(0);
  // The ticket's subject stands before the bar, the site and the diagnosis's title; its message
  // stands after it, the title again, the explanation and, after a blank line, the link.
  EXPECT_EQ(calls_, (QStringList{QStringLiteral("settings:files"), QStringLiteral("browser:https://www.youtube.com/watch?v=bbbbbbbbbbb"),
                                 QStringLiteral("ticket:Vimeo \u2014 ") + diagnosis.title + QLatin1Char('|') + diagnosis.title +
                                     QLatin1Char('\n') + diagnosis.explanation + QStringLiteral("\n\nhttps://vimeo.com/1"),
                                 QStringLiteral("retry:3"), QStringLiteral("notify:Trying again")}));

  // The keyboard reaches the same actions: Enter runs the first button, Delete dismisses.
  calls_.clear();
  page->failureList()->setFocus();
  page->failureList()->setCurrentIndex(page->groups()->index(0));
  QTest::keyClick(page->failureList(), Qt::Key_Return);
  ASSERT_FALSE(calls_.isEmpty());
  // The first button of the full disk's entry is the retry, ahead of the settings. Only the front
  // is compared, since the retry's notice may follow it.
  EXPECT_EQ(calls_.front(), QStringLiteral("retry:1"));
  QTest::keyClick(page->failureList(), Qt::Key_Delete);
  ASSERT_TRUE(app::testing::runUntil([&] { return page->groups()->rowCount() == 2; }, 10s));
}

TEST_F(SupportScreenTest, FlatRowsOpenTheFirstAloneAndMoveTheirButtonsUnderTheTitleOnANarrowWindow) {
  std::unique_ptr<SupportScreen> page = screen(diagnosedFailures(), core::Brand::pelmor, {1400, 700});
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("support-problems-header"))->isVisible());
  // This look has a tab bar in place of the segments, so badge() reads its label from there.
  EXPECT_EQ(page->findChild<controls::SegmentedButton*>(), nullptr);
  EXPECT_EQ(badge(*page), QStringLiteral("3"));
  EXPECT_TRUE(page->groups()->isExpanded(0));
  EXPECT_FALSE(page->groups()->isExpanded(1));
  EXPECT_FALSE(page->groups()->isExpanded(2));
  // Measures again at each call, because the geometry changes with the width and with the rows
  // that are open.
  const auto shape = [&](int row) { return page->failureDelegate()->geometryAt(page->groups()->index(row)); };
  EXPECT_TRUE(shape(0).wide);
  EXPECT_FALSE(shape(0).body.isNull());
  // The title line toggles a row; the body follows only while it is open.
  QTest::mouseClick(page->failureList()->viewport(), Qt::LeftButton, {}, shape(1).toggle.center());
  EXPECT_TRUE(page->groups()->isExpanded(1));
  // The tip names what the next click would do, so an open row says "Collapse".
  EXPECT_EQ(page->groups()->data(page->groups()->index(1), FailureGroupsModel::kToggleTipRole).toString(), QStringLiteral("Collapse"));

  page->resize(640, 700);
  // The new width reaches the rows with a later layout, so the change is waited for.
  ASSERT_TRUE(app::testing::runUntil([&] { return !shape(0).wide; }, 10s));
  const FailureEntryGeometry narrow = shape(0);
  ASSERT_FALSE(narrow.buttons.isEmpty());
  // The buttons begin below the subtitle's last line, so they have left the title's line.
  EXPECT_GT(narrow.buttons.front().second.top(), narrow.subtitle.bottom());
  page->resize(1400, 700);
  ASSERT_TRUE(app::testing::runUntil([&] { return shape(0).wide; }, 10s));

  // A newer failure comes first and so opens; the rows that were there keep their state.
  QList<DownloadEntity> more = diagnosedFailures();
  DownloadEntity newest = failureOn(9, QStringLiteral("https://vimeo.com/9"), downloads::DownloadErrorCode::serverError, QStringLiteral("New"));
  // One minute after the fixed time, 12:01, and so newer than the others, which lie at 11:59 and
  // before.
  newest.updatedAt = kScreenNow.addSecs(60);
  more.prepend(newest);
  page->setDownloads(more);
  ASSERT_EQ(page->groups()->rowCount(), 4);
  // The old rows 0, 1 and 2 are now 1, 2 and 3. The first had opened by itself, the second by the
  // click, and the third was never open.
  EXPECT_TRUE(page->groups()->isExpanded(0));
  EXPECT_TRUE(page->groups()->isExpanded(1));
  EXPECT_TRUE(page->groups()->isExpanded(2));
  EXPECT_FALSE(page->groups()->isExpanded(3));
}

// The FAQ keeps the search texts of the language shown between keystrokes; a live switch makes
// them again, so the query then finds the new language's words and no longer the old ones.
TEST_F(SupportScreenTest, AFaqSearchAfterALiveLanguageSwitchLooksInTheNewLanguagesTexts) {
  // The destructor brings English back on every way out, also when an ASSERT ends the test early.
  // It stands before the page, so the page is destroyed before the language changes again.
  struct BackToEnglish {
    ~BackToEnglish() { l10n::activateLanguage(QStringLiteral("en")); }
  } backToEnglish;
  std::unique_ptr<SupportScreen> page = screen({});
  SupportFaqSection* faq = page->faq();
  QTest::keyClicks(faq->searchField(), QStringLiteral("bandwidth"));
  const QStringList english = idsOfShown(QStringLiteral("bandwidth"));
  // Makes the comparison below mean something, since two empty lists would be equal too.
  ASSERT_TRUE(english.contains(QStringLiteral("limitBandwidth"))) << english.join(u',').toStdString();
  EXPECT_EQ(faq->shownIds(), english);

  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("de")));
  // The query is still in the field and nobody types, so the list can only empty because the
  // switch itself ran the search again.
  ASSERT_TRUE(app::testing::runUntil([&] { return faq->shownIds().isEmpty(); }, 5s)) << faq->shownIds().join(u',').toStdString();
  EXPECT_TRUE(idsOfShown(QStringLiteral("bandwidth")).isEmpty());
  faq->searchField()->setText(QStringLiteral("Bandbreite"));
  // The field holds a capital letter and this query does not; both have to find the same entries.
  const QStringList german = idsOfShown(QStringLiteral("bandbreite"));
  ASSERT_TRUE(german.contains(QStringLiteral("limitBandwidth"))) << german.join(u',').toStdString();
  EXPECT_EQ(faq->shownIds(), german);
  faq->searchField()->clear();
  // Without a query the section is back to the entries of its category.
  EXPECT_EQ(faq->shownIds().size(), faqCategoryCount(*faq->category()));
}

TEST_F(SupportScreenTest, TheFaqFiltersSearchesOpensOneAnswerAndFollowsTheFocusRequests) {
  std::unique_ptr<SupportScreen> page = screen({}, core::Brand::dorvick, {900, 700});
  ASSERT_EQ(page->tab(), SupportScreen::Tab::help);
  SupportFaqSection* faq = page->faq();
  auto* count = faq->findChild<QLabel*>(QStringLiteral("support-faq-count"));
  EXPECT_EQ(faq->category(), FaqCategory::downloadProblems);
  EXPECT_EQ(faq->shownIds().size(), 14);
  // The label counts the whole table while the list holds the 14 of one category. These numbers
  // and the ten headings below have to change with the FAQ table.
  EXPECT_EQ(count->text(), QStringLiteral("61 questions"));
  // Headings part the categories from one another, so a single category shows none.
  EXPECT_TRUE(faq->shownHeadings().isEmpty());

  QTest::mouseClick(faq->findChild<QPushButton*>(QStringLiteral("faq-chip-all")), Qt::LeftButton);
  EXPECT_EQ(faq->shownIds().size(), 61);
  EXPECT_EQ(faq->shownHeadings().size(), 10);
  EXPECT_EQ(faq->shownHeadings().front(), QStringLiteral("GETTING STARTED"));

  // The spaces around the word and its capitals must not matter, as the plain "cookie" has to give
  // the same list.
  QTest::keyClicks(faq->searchField(), QStringLiteral("  COOKIE "));
  EXPECT_EQ(faq->shownIds(), idsOfShown(QStringLiteral("cookie")));
  EXPECT_EQ(count->text(), QStringLiteral("%1 results").arg(faq->shownIds().size()));
  // A search goes over all the categories, so none of the chips may look chosen.
  for (QPushButton* chip : faq->findChild<QWidget*>(QStringLiteral("support-faq-chips"))->findChildren<QPushButton*>())
    EXPECT_FALSE(chip->isChecked()) << chip->objectName().toStdString();
  faq->searchField()->setText(QStringLiteral(" zzqx "));
  EXPECT_TRUE(faq->shownIds().isEmpty());
  // The message quotes the query as it was searched for, without the spaces around it.
  EXPECT_EQ(faq->findChild<QLabel*>(QStringLiteral("support-faq-no-match-text"))->text(), QStringLiteral("No questions match \u201Czzqx\u201D"));
  // Spaces alone are no query, so all 61 are back; but the field is not empty, so the button that
  // clears it stays.
  faq->searchField()->setText(QStringLiteral("   "));
  EXPECT_TRUE(faq->findChild<QWidget*>(QStringLiteral("support-faq-clear"))->isVisible());
  EXPECT_EQ(faq->shownIds().size(), 61);
  faq->searchField()->setText(QStringLiteral("proxy"));
  // Choosing a category ends the search: the field is emptied and the list is that of the chip,
  // not the matches for "proxy".
  QTest::mouseClick(faq->findChild<QPushButton*>(QStringLiteral("faq-chip-network")), Qt::LeftButton);
  EXPECT_TRUE(faq->searchField()->text().isEmpty());
  EXPECT_EQ(faq->shownIds(), (QStringList{"limitBandwidth", "useProxy", "networkDrops"}));

  // One answer at a time.
  QTest::mouseClick(faq->row(QStringLiteral("useProxy")), Qt::LeftButton, {}, QPoint(20, 15));
  // The point lies in the question's line at the top of the row. An open row has its answer below
  // that, so the same point closes it again.
  QTest::mouseClick(faq->row(QStringLiteral("networkDrops")), Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(faq->expandedId(), QStringLiteral("networkDrops"));
  EXPECT_FALSE(faq->row(QStringLiteral("useProxy"))->expanded());
  QTest::mouseClick(faq->row(QStringLiteral("networkDrops")), Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(faq->expandedId(), std::nullopt);

  // A request from elsewhere opens the entry, scrolls to it and is spent after the frame.
  SupportFaqFocusProvider& focus = SupportFaqFocusProvider::of(focusOwner_);
  focus.set(QStringLiteral("cookieDbLocked"));
  // The chip chosen last was the network one. The request has to change the category as well, or
  // the asked-for entry would not be in the list.
  EXPECT_EQ(faq->category(), FaqCategory::downloadProblems);
  EXPECT_EQ(faq->expandedId(), QStringLiteral("cookieDbLocked"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !focus.value(); }, 10s));
  QScrollArea* scroll = page->helpScroll();
  ASSERT_TRUE(app::testing::runUntil([&] {
    // Measured from the visible part's top edge: a row scrolled past it has a negative y. The row
    // has to come to lie in the upper half.
    const int top = faq->row(QStringLiteral("cookieDbLocked"))->mapTo(scroll->viewport(), QPoint(0, 0)).y();
    return top >= 0 && top < scroll->viewport()->height() / 2;
  }, 10s));
  // Proves that the page did scroll, because a row that had been in the upper half from the start
  // would end the wait as well.
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
  // An id the table does not hold changes nothing but the provider.
  focus.set(QStringLiteral("noSuchEntry"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !focus.value(); }, 10s));
  EXPECT_EQ(faq->expandedId(), QStringLiteral("cookieDbLocked"));

  // Switching tabs starts each at its top.
  page->showTab(SupportScreen::Tab::problems);
  page->showTab(SupportScreen::Tab::help);
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(SupportScreenTest, QuickHelpStandsInARowOnAWideWindowAndInAColumnOnANarrowOne) {
  std::unique_ptr<SupportScreen> page = screen({}, core::Brand::brantiko, {1200, 700});
  QPushButton* failed = button(*page, "support-quick-failed");
  QPushButton* tickets = button(*page, "support-quick-tickets");
  // The same y means a row of cards. Below, the same x with a greater y means a column.
  ASSERT_TRUE(app::testing::runUntil([&] { return failed->y() == tickets->y(); }, 10s));
  page->resize(560, 700);
  ASSERT_TRUE(app::testing::runUntil([&] { return tickets->y() > failed->y() && failed->x() == tickets->x(); }, 10s));
}

TEST_F(SupportScreenTest, PelmorQuickHelpBodiesStayWithinTwoLinesWithAnEllipsisInANarrowColumn) {
  // Brings English back on every way out of the test, after the page of the loop is gone.
  struct BackToEnglish {
    ~BackToEnglish() { l10n::activateLanguage(QStringLiteral("en")); }
  } backToEnglish;
  theme::AppThemeController controller(core::Brand::pelmor, nullptr);
  // German stands for long texts, Arabic for the other direction.
  for (const QString& language : {QStringLiteral("de"), QStringLiteral("ar")}) {
    ASSERT_TRUE(l10n::activateLanguage(language));
    const std::string where = language.toStdString();
    // Just wide enough for the three cards in a row: each card a narrow column.
    std::unique_ptr<SupportScreen> page = screen({}, core::Brand::pelmor, {800, 700});
    ASSERT_EQ(page->layoutDirection(), language == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    // A larger text, as a user's font setting gives it.
    QFont larger = page->font();
    larger.setPixelSize(16);
    page->setFont(larger);
    int cut = 0;
    for (const char* name : {"support-quick-failed", "support-quick-settings", "support-quick-tickets"}) {
      QPushButton* card = button(*page, name);
      auto* body = card->findChild<QLabel*>(card->objectName() + QStringLiteral("-body"));
      ASSERT_NE(body, nullptr);
      // The width has to have settled and the larger font to have reached the label, or the lines
      // would be counted for the old text size.
      ASSERT_TRUE(app::testing::runUntil([&] { return body->isVisible() && body->width() > 40 && body->font().pixelSize() == 16; }, 10s))
          << where;
      // Makes sure that the cards do stand side by side; in a column each would take the page's
      // width and its text would hardly be cut.
      ASSERT_LT(body->width(), 200) << where;
      const int lineHeight = body->fontMetrics().lineSpacing();
      EXPECT_LE(body->property("shownLines").toInt(), 2) << where << " " << name;
      // One pixel over two line heights is allowed for rounding.
      EXPECT_LE(body->height(), 2 * lineHeight + 1) << where << " " << name;
      // Room for all it shows once the layout has settled: the card grows with it.
      EXPECT_TRUE(app::testing::runUntil([&] { return body->height() == body->property("shownLines").toInt() * lineHeight; }, 5s))
          << where << " " << name << " " << body->height();
      // The card has to grow with its text, so that its lower padding stays free.
      EXPECT_LE(body->geometry().bottom(), card->height() - 14) << where << " " << name;
      // The whole text is kept for accessibility.
      EXPECT_EQ(card->accessibleDescription(), body->text()) << where;
      EXPECT_GE(card->height(), 78) << where;
      // The advance is the width of the text on a single line. For a body 180 wide the limit is
      // 360: a text of 400 cannot fit in two lines and must be cut, while one of 350 may or may
      // not fit, depending on where its words break, so it is passed over.
      if (body->fontMetrics().horizontalAdvance(body->text()) <= 2 * body->width()) continue;
      // Longer than two lines could hold: the second ends with the ellipsis and the card's
      // tooltip shows the whole text.
      ++cut;
      EXPECT_EQ(body->property("shownLines").toInt(), 2) << where << " " << name;
      EXPECT_TRUE(body->property("elided").toBool()) << where << " " << name;
      const QString shown = body->property("shownText").toString();
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << where << " " << name << " " << shown.toStdString();
      EXPECT_TRUE(card->toolTip().contains(body->text())) << where;
    }
    // Without this the checks for the ellipsis could be passed over for every card and the test
    // would still pass. In German all three cards have to be cut, in Arabic at least one.
    EXPECT_GE(cut, language == QStringLiteral("de") ? 3 : 1) << where;
    QDir().mkpath(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support")));
    page->grab().save(QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support/support-quick-narrow-pelmor-") + language + QStringLiteral(".png")));
    // Wide again: the whole text fits, with no ellipsis and no tooltip.
    page->resize(600, 700);
    QPushButton* settingsCard = button(*page, "support-quick-settings");
    auto* settingsBody = settingsCard->findChild<QLabel*>(QStringLiteral("support-quick-settings-body"));
    ASSERT_TRUE(app::testing::runUntil([&] { return !settingsBody->property("elided").toBool(); }, 10s)) << where;
    EXPECT_FALSE(settingsBody->property("shownText").toString().contains(QChar(0x2026))) << where;
    EXPECT_TRUE(settingsCard->toolTip().isEmpty()) << where;
  }
}

// The colour drawn halfway down the leading edge of a card, just inside its frame.
QColor supportCardEdge(QPushButton* card) {
  const QImage drawn = card->grab().toImage();
  // In a right-to-left card the leading edge is the right one. The size is taken from the picture,
  // not from the card, as a picture from a scaled screen has more pixels than the widget has
  // units.
  const int x = card->layoutDirection() == Qt::RightToLeft ? drawn.width() - 1 : 0;
  return drawn.pixelColor(x, drawn.height() / 2);
}

// Each channel may differ by up to 8 of 255, so that smoothing and rounding do not fail a test:
// 100 and 108 are close, 100 and 109 are not.
bool supportCloseColour(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 && std::abs(a.blue() - b.blue()) <= 8;
}

// The accent underline drawn in a tab bar: its columns and how many lines thick it is.
struct SupportUnderline {
  // Columns of -1 and a thickness of 0 mean that no underline was found.
  int left = -1;
  int right = -1;
  int thickness = 0;
};

SupportUnderline supportUnderlineOf(const QImage& drawn, const QColor& accent) {
  SupportUnderline found;
  for (int y = drawn.height() - 1; y >= drawn.height() / 2; --y) {
    int left = -1;
    int right = -1;
    for (int x = 0; x < drawn.width(); ++x) {
      if (!supportCloseColour(drawn.pixelColor(x, y), accent)) continue;
      if (left < 0) left = x;
      right = x;
    }
    // A line of accent wider than any letter stroke, from the bottom up; the label above it ends it.
    if (right - left < 20) {
      // Below the underline, lines without accent are passed over; once it has begun, the first
      // such line ends it.
      if (found.thickness > 0) break;
      continue;
    }
    if (found.thickness == 0) {
      found.left = left;
      found.right = right;
    }
    ++found.thickness;
  }
  return found;
}

// A focus ring drawn in a tab bar: the outermost columns it added in the focus colour, how many rows
// of each of those columns it covers, and the columns of the label's ink it should enclose.
struct SupportFocusRing {
  // A left of -1 means that no ring was drawn, and an inkLeft of -1 that no label was found.
  int left = -1;
  int right = -1;
  int leftRows = 0;
  int rightRows = 0;
  int inkLeft = -1;
  int inkRight = -1;
};

// Compares two pictures of the same bar, with and without the focus. A pixel belongs to the ring
// only if it changed and now has the focus colour, so an underline or a letter in a like colour is
// not counted.
SupportFocusRing supportFocusRingOf(const QImage& focused, const QImage& plain, const QColor& focus, const QRect& tab) {
  SupportFocusRing found;
  const auto ringAt = [&](int x, int y) { return focused.pixel(x, y) != plain.pixel(x, y) && supportCloseColour(focused.pixelColor(x, y), focus); };
  for (int x = 0; x < focused.width(); ++x) {
    // The last two lines are left out here and below, since the underline is drawn there.
    for (int y = 0; y < focused.height() - 2; ++y) {
      if (!ringAt(x, y)) continue;
      if (found.left < 0) found.left = x;
      found.right = x;
      break;
    }
  }
  // Without a ring there is no column whose rows could be counted.
  if (found.left < 0) return found;
  for (int y = 0; y < focused.height() - 2; ++y) {
    found.leftRows += ringAt(found.left, y) ? 1 : 0;
    found.rightRows += ringAt(found.right, y) ? 1 : 0;
  }
  // The label's ink in the unfocused bar, in the rows between the ring's top and bottom edges.
  const QColor ground = plain.pixelColor(tab.center().x(), 2);
  for (int x = tab.left(); x <= tab.right(); ++x) {
    for (int y = 14; y < plain.height() - 14; ++y) {
      const QColor here = plain.pixelColor(x, y);
      // Ink is what differs from the ground by 90 or more over the three channels together. A
      // faint edge that is off by 20 on each gives 60 and is ignored; a stroke that is off by 40
      // on each gives 120 and counts.
      if (std::abs(here.red() - ground.red()) + std::abs(here.green() - ground.green()) + std::abs(here.blue() - ground.blue()) < 90) continue;
      if (found.inkLeft < 0) found.inkLeft = x;
      found.inkRight = x;
      break;
    }
  }
  return found;
}

TEST_F(SupportScreenTest, UnderlinedTabsStand24PxApartWithTheAccentUnderTheCurrentOneInBothDirections) {
  theme::AppThemeController controller(core::Brand::pelmor, nullptr);
  for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
    controller.setThemeMode(mode);
    // Read after the mode is set, as the accent may differ between light and dark.
    const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      const std::string where = std::string(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                                (direction == Qt::RightToLeft ? " rtl" : " ltr");
      QApplication::setLayoutDirection(direction);
      std::unique_ptr<SupportScreen> page = screen(someFailures(), core::Brand::pelmor);
      auto* tabs = page->findChild<QTabBar*>(QStringLiteral("support-tabs"));
      ASSERT_NE(tabs, nullptr);
      EXPECT_EQ(tabs->height(), 48) << where;
      // The divider runs along the whole column, not only under the tabs.
      EXPECT_GT(tabs->width(), 600) << where;
      // Used twice: to find the underline, and as the picture without focus that the ring is told
      // apart from.
      const QImage plain = tabs->grab().toImage();
      const SupportUnderline problems = supportUnderlineOf(plain, accent);
      EXPECT_EQ(problems.thickness, 2) << where;
      // The current tab's underline starts where the rows of the page below start.
      const QWidget* heading = page->findChild<QWidget*>(QStringLiteral("support-recent-heading"));
      ASSERT_NE(heading, nullptr);
      const QRect headingBox(heading->mapTo(page.get(), QPoint(0, 0)), heading->size());
      // Both are turned into the page's coordinates before they are compared. Right-to-left rows
      // begin at the right, so there the right ends are compared.
      if (direction == Qt::RightToLeft) EXPECT_EQ(tabs->mapTo(page.get(), QPoint(problems.right, 0)).x(), headingBox.right()) << where;
      else EXPECT_EQ(tabs->mapTo(page.get(), QPoint(problems.left, 0)).x(), headingBox.left()) << where;

      // Reached by Tab, the bar rings its current tab whole: both sides drawn, clear of the bar's
      // edges, around the label and its badge.
      page->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(page.get())) << where;
      // If the bar already had the focus, setFocus would bring no new focus event, and the reason
      // that tells the keyboard from the mouse would be lost.
      tabs->clearFocus();
      tabs->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(tabs->hasFocus()) << where;
      const QImage focused = tabs->grab().toImage();
      const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
      QDir().mkpath(folder);
      focused.save(QDir(folder).filePath(QStringLiteral("support-tabs-focus-pelmor-%1.png").arg(QString::fromStdString(where).replace(QLatin1Char(' '), QLatin1Char('-')))));
      const SupportFocusRing ring = supportFocusRingOf(focused, plain, QColor::fromRgba(theme::AppColors::roles().focus), tabs->tabRect(0));
      // Here -1 would mean no ring at all; the next line asks for more, that its left side does
      // not touch the edge of the bar.
      ASSERT_GE(ring.left, 0) << where;
      EXPECT_GT(ring.left, 0) << where;
      EXPECT_LT(ring.right, focused.width() - 1) << where;
      // At least 10 rows of the outermost column have to be drawn, so a side that is cut off by
      // the bar does not pass.
      EXPECT_GE(ring.leftRows, 10) << where;
      EXPECT_GE(ring.rightRows, 10) << where;
      ASSERT_GE(ring.inkLeft, 0) << where;
      // The ring has to lie at least 3 columns outside the label's ink on either side.
      EXPECT_LT(ring.left, ring.inkLeft - 2) << where;
      EXPECT_GT(ring.right, ring.inkRight + 2) << where;
      tabs->clearFocus();
      auto* fade = tabs->findChild<QVariantAnimation*>(QStringLiteral("support-tabs-fade"));
      ASSERT_NE(fade, nullptr);
      // Set up before the click, so the end of the fade cannot be missed. wait() only sees signals
      // that come after it is called, which is why the count is looked at first.
      QSignalSpy faded(fade, &QAbstractAnimation::finished);
      QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
      ASSERT_EQ(page->tab(), SupportScreen::Tab::help) << where;
      // The underline moves over once the fade has ended.
      ASSERT_TRUE(faded.count() > 0 || faded.wait(5000)) << where;
      const SupportUnderline help = supportUnderlineOf(tabs->grab().toImage(), accent);
      EXPECT_EQ(help.thickness, 2) << where;
      // One underline at a time, under the text-wide segments 24 px apart.
      const int gap = direction == Qt::RightToLeft ? problems.left - help.right - 1 : help.left - problems.right - 1;
      // The gap is the number of free columns: an underline that ends at 99 and one that starts at
      // 124 give 124 - 99 - 1 = 24. From right to left Help lies to the left of Problems, so the
      // two change places in the sum.
      EXPECT_EQ(gap, 24) << where;
    }
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

// The outermost columns of ink in `area` of a drawn widget: anything unlike the area's own ground.
std::pair<int, int> supportInkColumns(const QImage& drawn, const QRect& area, const QColor& ground) {
  // Both stay -1 when the area holds nothing but ground. The threshold of 90 over the three
  // channels keeps the faint edges of letters out.
  int left = -1;
  int right = -1;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QColor here = drawn.pixelColor(x, y);
      if (std::abs(here.red() - ground.red()) + std::abs(here.green() - ground.green()) + std::abs(here.blue() - ground.blue()) < 90) continue;
      if (left < 0) left = x;
      right = x;
      break;
    }
  }
  return {left, right};
}

TEST_F(SupportScreenTest, TheProblemsBadgeStandsFourPixelsAfterItsLabelInEveryLookAndDirection) {
  for (const core::Brand brand : {core::Brand::pelmor, core::Brand::brantiko, core::Brand::dorvick, core::Brand::tarnu}) {
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        const std::string where = core::brandName(brand).toStdString() + (mode == theme::ThemeModeChoice::dark ? " dark" : " light") +
                                  (direction == Qt::RightToLeft ? " rtl" : " ltr");
        std::unique_ptr<SupportScreen> page = screen(someFailures(), brand);
        auto* shown = page->findChild<QWidget*>(QStringLiteral("support-tab-badge"));
        ASSERT_NE(shown, nullptr) << where;
        // The badge is measured below, so it first has to be shown in its place.
        ASSERT_TRUE(app::testing::runUntil([&] { return shown->isVisible(); }, 5s)) << where;
        EXPECT_EQ(badge(*page), QStringLiteral("2")) << where;
        // The tab the badge sits in, in its own coordinates.
        QWidget* tab = shown->parentWidget();
        QRect label;
        QString announced;
        // In the flat look the badge sits in the tab bar, where the label's area is the first tab.
        // Otherwise it sits in a segment, whose rectangle is drawn in by 2 px so that its frame
        // does not count as ink.
        if (auto* bar = qobject_cast<QTabBar*>(tab)) {
          label = bar->tabRect(0);
          announced = bar->accessibleTabName(0);
        } else {
          label = tab->rect().adjusted(2, 2, -2, -2);
          announced = tab->accessibleName();
        }
        // The drawn label stays the bare word, so the count reaches a screen reader through this
        // name.
        EXPECT_EQ(announced, QStringLiteral("Problems (2)")) << where;
        const QImage drawn = tab->grab().toImage();
        const QRect badgeBox = shown->geometry();
        // Taken 4 lines from the top in the badge's column, over the badge, where the background
        // shows.
        const QColor ground = drawn.pixelColor(badgeBox.center().x(), 4);
        // The label's ink on the badge's far side, up to the badge.
        const bool rtl = direction == Qt::RightToLeft;
        // Only the label's side up to the badge is searched, or the badge's own number and tint
        // would be taken for letters.
        const QRect labelSide = rtl ? QRect(QPoint(badgeBox.right() + 1, label.top()), QPoint(label.right(), label.bottom()))
                                    : QRect(QPoint(label.left(), label.top()), QPoint(badgeBox.left() - 1, label.bottom()));
        // Cut down to the badge's own rows, so that a frame or an underline above or below is not
        // read as ink, and to at most 200 px beside it.
        const auto [inkLeft, inkRight] = supportInkColumns(drawn, labelSide.intersected(QRect(badgeBox.left() - 200, badgeBox.top(), 400 + badgeBox.width(), badgeBox.height())), ground);
        ASSERT_GE(inkLeft, 0) << where;
        // Free columns between the two: ink that ends at 80 and a badge that starts at 85 give 85
        // - 80 - 1 = 4.
        const int gap = rtl ? inkLeft - badgeBox.right() - 1 : badgeBox.left() - inkRight - 1;
        // 4 px from the text's advance; the last letter's side bearing may add a pixel or two.
        EXPECT_GE(gap, 4) << where;
        EXPECT_LE(gap, 6) << where;
        // The badge is drawn: the accent's tint under its number.
        EXPECT_NE(drawn.pixelColor(badgeBox.left() + 2, badgeBox.center().y()), ground) << where;
        const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
        QDir().mkpath(folder);
        tab->parentWidget()->grab().save(QDir(folder).filePath(QStringLiteral("support-tab-badge-%1-%2%3.png")
                                                                   .arg(core::brandName(brand),
                                                                        mode == theme::ThemeModeChoice::dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                                        rtl ? QStringLiteral("-rtl") : QString())));
      }
    }
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(SupportScreenTest, UnderlinedTabsFadeTheirColourAndUnderlineOver140MsWhenTheCurrentTabChanges) {
  theme::AppThemeController controller(core::Brand::pelmor, nullptr);
  controller.setThemeMode(theme::ThemeModeChoice::light);
  // With animations turned off there would be no fade to watch, so this has to hold first.
  ASSERT_TRUE(theme::Appearance::current().animations);
  const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
  std::unique_ptr<SupportScreen> page = screen(someFailures(), core::Brand::pelmor);
  auto* tabs = page->findChild<QTabBar*>(QStringLiteral("support-tabs"));
  auto* fade = tabs->findChild<QVariantAnimation*>(QStringLiteral("support-tabs-fade"));
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 140);
  EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
  const QRect helpTab = tabs->tabRect(1);
  const QRect problemsTab = tabs->tabRect(0);
  // The underline's colour drawn halfway along a tab's last line.
  const auto underlineAt = [&](const QRect& tab) { return tabs->grab().toImage().pixelColor(tab.left() + 10, tabs->height() - 1); };
  // Help is not the current tab yet, so this is the colour of the line without any accent.
  // underlineAt takes a new picture at each call.
  const QColor ground = underlineAt(helpTab);
  ASSERT_TRUE(supportCloseColour(underlineAt(problemsTab), accent));

  // Halfway through, both underlines are partly drawn: the old one fading out, the new one in.
  QColor midHelp;
  QColor midProblems;
  // The colours are read inside the fade's own signal and not after a delay, so they belong to a
  // known step. Only the first value from 0.3 to 0.8 is used; nearer to either end the mix could
  // be so close to an end colour that the two could not be told apart.
  QMetaObject::Connection halfway = QObject::connect(fade, &QVariantAnimation::valueChanged, tabs, [&](const QVariant& value) {
    if (midHelp.isValid() || value.toReal() < 0.3 || value.toReal() > 0.8) return;
    midHelp = underlineAt(helpTab);
    midProblems = underlineAt(problemsTab);
  });
  QSignalSpy finished(fade, &QAbstractAnimation::finished);
  QTest::mouseClick(tabs, Qt::LeftButton, {}, helpTab.center());
  ASSERT_EQ(page->tab(), SupportScreen::Tab::help);
  // The animation goes on only while events are processed, so right after the click it has begun
  // and cannot have ended; waiting for its end is enough.
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  ASSERT_TRUE(finished.wait(5000));
  QObject::disconnect(halfway);
  if (midHelp.isValid()) {
    EXPECT_FALSE(supportCloseColour(midHelp, accent)) << midHelp.name().toStdString();
    EXPECT_FALSE(supportCloseColour(midHelp, ground)) << midHelp.name().toStdString();
    EXPECT_FALSE(supportCloseColour(midProblems, accent)) << midProblems.name().toStdString();
  } else {
    // If no step fell into the range there are no colours to compare, and the failure says so.
    ADD_FAILURE() << "the fade gave no value between 0.3 and 0.8";
  }
  // At the end, the accent under Help alone.
  EXPECT_TRUE(supportCloseColour(underlineAt(helpTab), accent));
  EXPECT_TRUE(supportCloseColour(underlineAt(problemsTab), ground));

  // A change made by the screen itself (the quick card to Problems) fades too.
  finished.clear();
  // The call comes from the page, not from the bar, which has to follow it with the same fade.
  page->showTab(SupportScreen::Tab::problems);
  EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
  ASSERT_TRUE(finished.wait(5000));
  EXPECT_TRUE(supportCloseColour(underlineAt(problemsTab), accent));

  // By keyboard: focus reached by Tab shows its ring, and an arrow key moves to Help with the fade.
  page->activateWindow();
  // A widget only gets the focus in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  tabs->clearFocus();
  tabs->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(tabs->hasFocus());
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  EXPECT_TRUE(tabs->grab().save(QDir(folder).filePath(QStringLiteral("support-tabs-focus-pelmor.png"))));
  const QColor focus = QColor::fromRgba(theme::AppColors::roles().focus);
  const QImage focused = tabs->grab().toImage();
  // The ring's top edge runs above the label, where nothing else is drawn in that colour.
  bool ringShown = false;
  for (int y = 6; y <= 10 && !ringShown; ++y) ringShown = supportCloseColour(focused.pixelColor(problemsTab.left() + 40, y), focus);
  EXPECT_TRUE(ringShown);
  // The spy still holds the end of the fade before; left there, it would satisfy the count below
  // at once.
  finished.clear();
  QTest::keyClick(tabs, Qt::Key_Right);
  EXPECT_EQ(page->tab(), SupportScreen::Tab::help);
  ASSERT_TRUE(finished.count() > 0 || finished.wait(5000));
  EXPECT_TRUE(supportCloseColour(underlineAt(helpTab), accent));
}

TEST_F(SupportScreenTest, SegmentsFadeTheirFillOver140MsWhenTheSelectionMoves) {
  // These are brands whose tabs are segments; the underline has a test of its own.
  for (const core::Brand brand : {core::Brand::brantiko, core::Brand::tarnu}) {
    theme::AppThemeController controller(brand, nullptr);
    controller.setThemeMode(theme::ThemeModeChoice::light);
    const std::string where = core::brandName(brand).toStdString();
    const QColor fill = QColor::fromRgba(theme::AppColors::roles().accentContainer);
    std::unique_ptr<SupportScreen> page = screen(someFailures(), brand);
    auto* segments = page->findChild<controls::SegmentedButton*>();
    ASSERT_NE(segments, nullptr) << where;
    auto* fade = segments->findChild<QVariantAnimation*>(QStringLiteral("support-tabs-fade"));
    ASSERT_NE(fade, nullptr) << where;
    EXPECT_EQ(fade->duration(), 140);
    EXPECT_EQ(fade->easingCurve().type(), QEasingCurve::OutCubic);
    QPushButton* help = segments->segment(1);
    // The fill drawn inside a segment, away from its label and its frame.
    QWidget* window = page.get();
    // Grabs the whole window, so that a see-through fill is read together with what lies behind
    // it. The point is 5 px in from the segment's left edge, at half its height.
    const auto fillOf = [window](QPushButton* segment) {
      return window->grab().toImage().pixelColor(segment->mapTo(window, QPoint(5, segment->height() / 2)));
    };
    // Help is not selected yet, so this is a segment without the fill.
    const QColor ground = fillOf(help);
    ASSERT_TRUE(supportCloseColour(fillOf(segments->segment(0)), fill)) << where << " " << fillOf(segments->segment(0)).name().toStdString();

    // Partway, each segment's fill lies where the fade has got to: the new one on its way to the
    // selection's fill, the old one on its way back.
    QColor midHelp;
    QColor midProblems;
    // Stays -1 until a step is caught, then keeps the exact value at which the two colours were
    // read; the expected mix is worked out from it.
    qreal at = -1;
    QMetaObject::Connection halfway = QObject::connect(fade, &QVariantAnimation::valueChanged, help, [&](const QVariant& value) {
      if (at >= 0 || value.toReal() < 0.2 || value.toReal() > 0.9) return;
      at = value.toReal();
      midHelp = fillOf(help);
      midProblems = fillOf(segments->segment(0));
    });
    QSignalSpy finished(fade, &QAbstractAnimation::finished);
    QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(6, help->height() / 2));
    ASSERT_EQ(page->tab(), SupportScreen::Tab::help) << where;
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running) << where;
    ASSERT_TRUE(finished.wait(5000)) << where;
    QObject::disconnect(halfway);
    // The blends below need a real step; with -1 they would give colours that mean nothing.
    ASSERT_GE(at, 0) << where << ": no step of the fade between 0.2 and 0.9";
    // A straight mix on each channel, from at 0 and to at 1: red going from 200 to 100 is at 160
    // when t is 0.4.
    const auto blend = [](const QColor& from, const QColor& to, qreal t) {
      return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t), float(from.greenF() + (to.greenF() - from.greenF()) * t),
                              float(from.blueF() + (to.blueF() - from.blueF()) * t));
    };
    // A limit of 4, half of what supportCloseColour allows, since the expected colour is worked
    // out for this very step.
    const auto near = [](const QColor& a, const QColor& b) {
      return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 && std::abs(a.blue() - b.blue()) <= 4;
    };
    EXPECT_TRUE(near(midHelp, blend(ground, fill, at))) << where << " at " << at << " " << midHelp.name().toStdString();
    // The old segment goes the opposite way at the same step, from the fill back to the ground.
    EXPECT_TRUE(near(midProblems, blend(fill, ground, at))) << where << " at " << at << " " << midProblems.name().toStdString();
    // At the end the theme's own selection look, and the badge's room kept.
    EXPECT_TRUE(supportCloseColour(fillOf(help), fill)) << where;
    EXPECT_TRUE(supportCloseColour(fillOf(segments->segment(0)), ground)) << where;
    // No background may be left in the segment's own style sheet after the fade, as it would
    // override the theme's look. The padding beside it has to remain, or the label would run under
    // the badge.
    EXPECT_FALSE(help->styleSheet().contains(QStringLiteral("background"))) << help->styleSheet().toStdString();
    EXPECT_TRUE(segments->segment(0)->styleSheet().contains(QStringLiteral("padding-right"))) << where;
  }
}

TEST_F(SupportScreenTest, AQuickHelpCardTakesItsHoverLookUnderThePointerAndDropsItWhenThePointerLeaves) {
  for (const core::Brand brand : {core::Brand::pelmor, core::Brand::brantiko, core::Brand::tarnu}) {
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      // Taken after the mode is set, since the expected colours depend on its brightness and
      // contrast.
      const theme::Appearance look = theme::Appearance::current();
      const theme::AppSemanticColors roles = theme::AppColors::rolesFor(look.brightness, look.highContrast, brand);
      // Pelmor's rows turn to its accent, the cards of the other brands to the brand colour.
      const QColor lit = QColor::fromRgba(brand == core::Brand::pelmor ? roles.accent : roles.brand);
      const QColor plain = QColor::fromRgba(theme::AppColors::border(look.brightness, brand));
      const std::string where = core::brandName(brand).toStdString() + (mode == theme::ThemeModeChoice::dark ? " dark" : " light");
      std::unique_ptr<SupportScreen> page = screen({}, brand, {1000, 700});
      ASSERT_EQ(page->tab(), SupportScreen::Tab::help);
      QPushButton* settingsCard = button(*page, "support-quick-settings");
      QPushButton* ticketsCard = button(*page, "support-quick-tickets");
      ASSERT_TRUE(app::testing::runUntil([&] { return settingsCard->isVisible() && settingsCard->width() > 100; }, 10s));
      EXPECT_EQ(settingsCard->cursor().shape(), Qt::PointingHandCursor);
      // The resting colour is checked first, so that the change under the pointer is a real one.
      EXPECT_TRUE(supportCloseColour(supportCardEdge(settingsCard), plain)) << where;

      QTest::mouseMove(settingsCard, settingsCard->rect().center());
      // The property tells that the card has noticed the pointer, the edge that it has been drawn
      // again; both come with later events and are waited for one after the other.
      ASSERT_TRUE(app::testing::runUntil([&] { return settingsCard->property("hovered").toBool(); }, 10s)) << where;
      ASSERT_TRUE(app::testing::runUntil([&] { return supportCloseColour(supportCardEdge(settingsCard), lit); }, 10s)) << where;
      EXPECT_FALSE(ticketsCard->property("hovered").toBool());
      const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
      QDir().mkpath(folder);
      EXPECT_TRUE(settingsCard->parentWidget()->grab().save(
          QDir(folder).filePath(QStringLiteral("support-quick-hover-%1-%2.png")
                                    .arg(core::brandName(brand), mode == theme::ThemeModeChoice::dark ? QStringLiteral("dark")
                                                                                                      : QStringLiteral("light")))));

      // Over to the neighbour: the first card drops its look, the second takes it.
      QTest::mouseMove(ticketsCard, ticketsCard->rect().center());
      // One move has to bring both changes, so each card's state and each card's edge is waited
      // for.
      ASSERT_TRUE(app::testing::runUntil([&] { return ticketsCard->property("hovered").toBool(); }, 10s)) << where;
      ASSERT_TRUE(app::testing::runUntil([&] { return !settingsCard->property("hovered").toBool(); }, 10s)) << where;
      ASSERT_TRUE(app::testing::runUntil([&] { return supportCloseColour(supportCardEdge(settingsCard), plain); }, 10s)) << where;
      ASSERT_TRUE(app::testing::runUntil([&] { return supportCloseColour(supportCardEdge(ticketsCard), lit); }, 10s)) << where;

      // Still a button: a click on the hovered card reaches its page.
      calls_.clear();
      QTest::mouseClick(ticketsCard, Qt::LeftButton, {}, ticketsCard->rect().center());
      // calls_ was emptied before the click, so exactly one call may have come from it.
      EXPECT_EQ(calls_, QStringList{QStringLiteral("tickets")});
    }
  }
}

TEST_F(SupportScreenTest, TheScreenSwitchesLanguageLiveAndDrawsInEveryBrandThemeAndDirection) {
  // Only the store is given and the callbacks stay empty, since nothing is clicked. The check gets
  // the function and not a screen, so it can make its screens itself.
  const auto open = [this]() -> QWidget* {
    auto* page = new SupportScreen({.preferences = store_}, someFailures());
    page->resize(900, 640);
    return page;
  };
  const QStringList differences = app::testing::liveSwitchDifferences(open, {QStringLiteral("ar"), QStringLiteral("de")});
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();

  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(folder);
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    theme::AppThemeController controller(brand, nullptr);
    for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
      controller.setThemeMode(mode);
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QApplication::setLayoutDirection(direction);
        // No brand is passed here, unlike in most tests above, so the brand can reach the screen
        // only through the theme controller.
        std::unique_ptr<SupportScreen> page = screen(someFailures());
        const QString look = core::brandName(brand) + QLatin1Char('-') +
                             QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                             QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
        for (const SupportScreen::Tab tab : {SupportScreen::Tab::problems, SupportScreen::Tab::help}) {
          page->showTab(tab);
          // Lets the new tab be laid out before it is drawn.
          QApplication::processEvents();
          const QString name = QString::fromLatin1(tab == SupportScreen::Tab::problems ? "support-problems-" : "support-help-") + look;
          // Four brands, two modes, two directions and two tabs give 32 pictures, each with a name
          // of its own. The test itself only asks that each can be saved.
          EXPECT_TRUE(page->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
        }
      }
    }
    // Each brand ends on light, so the dark mode is not left behind for the next one.
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::support

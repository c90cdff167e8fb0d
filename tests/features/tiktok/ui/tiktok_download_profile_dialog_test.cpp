/*
 * Tests the rules behind the download options dialog and then the dialog itself, in the mode that
 * edits the saved profile and the mode for a single post. The fixture supplies services with
 * canned answers, opens a dialog through its show function, and polls until it is visible; a test
 * then clicks widgets found by object name and waits for the answer. The dialogs share one host
 * window and are found by searching it, so each must be gone before the next opens. Theme,
 * language and layout direction belong to the whole application, so tests that change them set
 * them back.
 */
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "features/tiktok/data/tiktok_download_profile_repository.h"
#include "features/tiktok/domain/tiktok_profile_dialog_rules.h"
#include "features/tiktok/ui/tiktok_download_profile_dialog.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/controls/folder_chooser.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::tiktok {
namespace {

using engines::TikTokMediaSelector;
using executions::TikTokDownloadOptions;
using testing::awaitTask;
using testing::runUntil;

// Makes one variant per selector, in the order given. Photos are numbered from 1 among themselves:
// for HD, photo, SD, photo the two photos get 1 and 2, and the videos get no number.
engines::TikTokPostCatalog catalogOf(const QList<TikTokMediaSelector>& selectors) {
  engines::TikTokPostCatalog catalog;
  catalog.postId = QStringLiteral("7301");
  int photo = 0;
  for (const TikTokMediaSelector selector : selectors) {
    engines::TikTokMediaVariant variant;
    variant.identity.selector = selector;
    if (selector == TikTokMediaSelector::photo) variant.identity.photoNumber = ++photo;
    catalog.variants.append(variant);
  }
  return catalog;
}

TEST(TikTokProfileDialogRulesTest, FileCountsLabelsAndTheLastOutput) {
  const engines::TikTokPostCatalog post = catalogOf({TikTokMediaSelector::hdVideoNoWatermark, TikTokMediaSelector::photo,
                                                       TikTokMediaSelector::sdVideoNoWatermark, TikTokMediaSelector::photo});
  // Each kind is listed once, where it first appears, so the second photo adds nothing.
  EXPECT_EQ(availableTikTokOutputs(post), (QList<TikTokMediaSelector>{TikTokMediaSelector::hdVideoNoWatermark,
                                                                      TikTokMediaSelector::photo,
                                                                      TikTokMediaSelector::sdVideoNoWatermark}));
  TikTokDownloadOptions hdAndPhotos;
  // The defaults choose HD and photos: one video plus two photos makes 3. The SD variant is in the
  // post but not selected.
  EXPECT_EQ(selectedTikTokFileCount(hdAndPhotos, post), 3);
  TikTokDownloadOptions audioOnly;
  audioOnly.hdVideo = audioOnly.photos = false;
  audioOnly.mp3Audio = true;
  // Files and outputs are counted differently. This post has no audio variant, so the choice
  // yields 0 files although 1 output is switched on.
  EXPECT_EQ(selectedTikTokFileCount(audioOnly, post), 0);
  EXPECT_EQ(selectedTikTokOutputCount(audioOnly), 1);

  const struct {
    const char* path;
    const char* name;
  } names[] = {{"/home/me/Movies/", "Movies"}, {"/home/me/Movies", "Movies"}, {"", "Downloads"}, {"/", "/"}, {"C:", "C:"}};
  // A trailing slash must not lead to an empty name, an empty path falls back to "Downloads", and
  // a root without a last part is shown as it is.
  for (const auto& n : names) EXPECT_EQ(tiktokSaveLocationName(QString::fromUtf8(n.path)), QString::fromUtf8(n.name)) << n.path;
  TikTokDownloadOptions blank;
  // A location made of blanks counts as not set, so the fallback folder is used.
  blank.saveLocation = QStringLiteral("   ");
  EXPECT_EQ(effectiveTikTokSaveLocation(blank, QStringLiteral("/dl")), QStringLiteral("/dl"));

  // With MP3 off as well, no output is left, and the rule refuses the edit by returning nothing.
  // An edit that keeps one output comes back unchanged.
  TikTokDownloadOptions none = audioOnly;
  none.mp3Audio = false;
  EXPECT_FALSE(acceptedTikTokEdit(none));
  EXPECT_EQ(acceptedTikTokEdit(audioOnly), audioOnly);
}

// Replaces the system's folder dialog with a fixed reply. Set the answer before clicking the
// button that asks for a folder; the reply is a success even if the answer is empty.
class FixedFolderChooser final : public controls::FolderChooser {
 public:
  QString answer;
  // Kept so that a test can check which title the dialog asked for.
  QString lastTitle;
  QCoro::Task<core::Result<QString>> chooseFolder(QWidget*, QString title, QString) override {
    lastTitle = title;
    co_return core::Result<QString>::success(answer);
  }
};

// Both modes open in one shared window, each dialog driven as a user would.
class TikTokProfileDialogTest : public ::testing::Test {
 protected:
  // The host is created once for the suite and stays visible, as dialogs are opened on it and
  // looked up among its children.
  static void SetUpTestSuite() {
    host_ = new QWidget;
    host_->resize(1200, 900);
    host_->show();
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }

  // Runs before each test, so options saved by one test do not reach the next. The repository has
  // no store, and the profile lives in memory only.
  void SetUp() override {
    profile_ = std::make_shared<TikTokDownloadProfileNotifier>(std::make_shared<TikTokDownloadProfileRepository>(nullptr));
    chooser_ = std::make_shared<FixedFolderChooser>();
  }

  // Without a catalog, resolving a post fails, which is how a test gets the unreadable post.
  TikTokProfileDialogServices services(std::optional<engines::TikTokPostCatalog> catalog = std::nullopt) {
    TikTokProfileDialogServices s;
    s.profile = profile_;
    s.downloadPath = [] { return QStringLiteral("/home/me/Downloads"); };
    s.folderChooser = chooser_;
    // The lambda holds its own copy of the catalog, because the dialog asks for it after this
    // function has returned.
    s.resolveCatalog = [catalog](QString) -> QCoro::Task<core::Result<engines::TikTokPostCatalog>> {
      if (catalog) co_return core::Result<engines::TikTokPostCatalog>::success(*catalog);
      co_return core::Result<engines::TikTokPostCatalog>::failure(core::PlainException(QStringLiteral("gone")));
    };
    return s;
  }

  // Opens through a show function and answers the dialog once it is on screen.
  struct Open {
    // Two layers: the outer one is empty while the show function is still waiting, the inner one
    // is empty when the dialog was closed without accepting.
    std::optional<std::optional<TikTokDownloadOptions>> answer;
    // Becomes null by itself when the dialog is deleted, so polling conditions can test it first.
    QPointer<TikTokDownloadProfileDialog> dialog;
  };
  // Turns the awaited answer into a value that can be polled. Both parameters are taken by value,
  // so they live in the coroutine frame until the dialog answers.
  static QCoro::Task<void> keep(QCoro::Task<std::optional<TikTokDownloadOptions>> shown, std::shared_ptr<Open> into) {
    into->answer = co_await std::move(shown);
  }
  // QCoro tasks start when they are created, so the dialog may already be opening on entry. The
  // function returns once it is visible, and the test can click right away.
  std::shared_ptr<Open> open(QCoro::Task<std::optional<TikTokDownloadOptions>> shown) {
    auto state = std::make_shared<Open>();
    tasks_.push_back(keep(std::move(shown), state));
    EXPECT_TRUE(runUntil([&] { return host_->findChild<TikTokDownloadProfileDialog*>() != nullptr; }, std::chrono::seconds(30)));
    // Takes the first dialog found under the host, so a previous one that is still being deleted
    // would be mistaken for the new one; finish prevents that.
    state->dialog = host_->findChild<TikTokDownloadProfileDialog*>();
    EXPECT_TRUE(runUntil([&] { return state->dialog && state->dialog->isVisible(); }, std::chrono::seconds(30)));
    return state;
  }
  // Looks for a label first, then for a button. An unknown name gives a marker text, so the
  // comparison fails with a readable message instead of a null access.
  static QString textOf(QWidget* dialog, const char* name) {
    if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
    if (auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(name))) return button->text();
    return QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
  }
  static void shoot(QWidget* dialog, const QString& name) {
    QDir().mkpath(testing::screenshotDirectory() + QStringLiteral("/tiktok"));
    dialog->grab().save(testing::screenshotDirectory() + QStringLiteral("/tiktok/") + name + QStringLiteral(".png"));
  }
  // Waits for the answer and then for the dialog to disappear from the host. The second wait is
  // what allows another open in the same test.
  void finish(const std::shared_ptr<Open>& state) {
    EXPECT_TRUE(runUntil([&] { return state->answer.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(runUntil([&] { return host_->findChild<TikTokDownloadProfileDialog*>() == nullptr; }, std::chrono::seconds(30)));
  }

  static QWidget* host_;
  std::shared_ptr<TikTokDownloadProfileNotifier> profile_;
  std::shared_ptr<FixedFolderChooser> chooser_;
  // Holds the waiting coroutines for the life of the fixture.
  std::vector<QCoro::Task<void>> tasks_;
};

QWidget* TikTokProfileDialogTest::host_ = nullptr;

TEST_F(TikTokProfileDialogTest, ProfileModeKeepsAnOutputOnAndSavesBeforeClosing) {
  // With photos off, HD video is the only output left, which sets up the refused click below.
  TikTokDownloadOptions onlyHd;
  onlyHd.photos = false;
  auto state = open(showTikTokDownloadProfileDialog(host_, services(), QString(), onlyHd));
  TikTokDownloadProfileDialog* dialog = state->dialog;
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), l10n::AppLocalizations::tiktokAdvancedTitle());
  // No link: nothing to preview, no file count.
  EXPECT_EQ(textOf(dialog, "tiktok-profile-post-state"), l10n::AppLocalizations::tiktokPastePostToPreview());
  EXPECT_EQ(textOf(dialog, "tiktok-profile-primary-action"), l10n::AppLocalizations::tiktokApply());

  auto* hd = dialog->findChild<QCheckBox*>(QStringLiteral("tiktok-profile-hd-video"));
  ASSERT_TRUE(hd);
  // Switching off the last output is refused: the box goes back to checked and the draft does not
  // change.
  hd->click();
  EXPECT_TRUE(hd->isChecked());
  EXPECT_TRUE(dialog->draft().hdVideo);
  dialog->findChild<QCheckBox*>(QStringLiteral("tiktok-profile-mp3-audio"))->click();
  // MP3 joins the HD video that could not be switched off, hence 2.
  EXPECT_EQ(textOf(dialog, "tiktok-profile-selected-outputs"), QStringLiteral("2"));

  // The blanks are trimmed but the trailing slash stays in the value. The final answer is
  // therefore "/media/Movies/", while the labels show "Movies".
  chooser_->answer = QStringLiteral("  /media/Movies/  ");
  dialog->findChild<QPushButton*>(QStringLiteral("tiktok-profile-save-location"))->click();
  // The chooser answers through a coroutine. No location was set before, so the first value to
  // appear is the chosen one.
  ASSERT_TRUE(runUntil([&] { return dialog->draft().saveLocation.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(chooser_->lastTitle, l10n::AppLocalizations::tiktokChooseFolder());
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-location"), QStringLiteral("Movies"));
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-to"), QStringLiteral("Movies"));
  // The theme changes while the dialog is open, and pending events are processed so that the
  // picture shows the new colours.
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu));
    QApplication::processEvents();
    shoot(dialog, dark ? QStringLiteral("profile-dark") : QStringLiteral("profile-light"));
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));

  // The state holds the options before the dialog has closed with them.
  bool savedBeforeClose = false;
  // Runs while the dialog is closing and reads the profile at that moment. MP3 was off in the
  // fresh profile, so true means that the save came first.
  QObject::connect(dialog, &QDialog::finished, dialog, [&] { savedBeforeClose = profile_->state().mp3Audio; });
  dialog->findChild<QPushButton*>(QStringLiteral("tiktok-profile-primary-action"))->click();
  finish(state);
  // Checks both layers: the show function has returned, and it returned options.
  ASSERT_TRUE(state->answer && *state->answer);
  EXPECT_TRUE(savedBeforeClose);
  EXPECT_EQ(**state->answer, profile_->state());
  EXPECT_EQ((*state->answer)->saveLocation, QStringLiteral("/media/Movies/"));
}

TEST_F(TikTokProfileDialogTest, PostModeCountsTheFilesAndLeavesTheProfileAlone) {
  // Kept for the comparison at the end, which proves that this mode did not write to the profile.
  const TikTokDownloadOptions before = profile_->state();
  const engines::TikTokPostCatalog post = catalogOf({TikTokMediaSelector::hdVideoNoWatermark, TikTokMediaSelector::sdVideoNoWatermark,
                                                       TikTokMediaSelector::photo, TikTokMediaSelector::photo});
  auto state = open(showTikTokPostDownloadDialog(host_, services(post), QStringLiteral("https://www.tiktok.com/@a/video/7301")));
  TikTokDownloadProfileDialog* dialog = state->dialog;
  ASSERT_TRUE(dialog);
  // The catalog arrives asynchronously, and before that the summary cannot show a file count.
  ASSERT_TRUE(runUntil([&] { return !dialog->isLoadingCatalog() && textOf(dialog, "tiktok-profile-post-state") != QString(); },
                       std::chrono::seconds(30)));
  EXPECT_EQ(dialog->windowTitle(), l10n::AppLocalizations::tiktokPostTitle());
  // One HD video and two photos make 3; SD is available but off by default. Clicking SD below
  // raises the count to 4.
  EXPECT_EQ(textOf(dialog, "tiktok-profile-post-state"), l10n::AppLocalizations::tiktokFilesFromSelection(3));
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-to"), QStringLiteral("Downloads"));
  shoot(dialog, QStringLiteral("post-light"));
  // The direction applies to the whole application, so it is set back right after the picture.
  QApplication::setLayoutDirection(Qt::RightToLeft);
  QApplication::processEvents();
  shoot(dialog, QStringLiteral("post-rtl"));
  QApplication::setLayoutDirection(Qt::LeftToRight);
  // At a width of 600 the dialog must leave its wide layout.
  dialog->resize(600, 700);
  QApplication::processEvents();
  EXPECT_FALSE(dialog->wideLayout());
  shoot(dialog, QStringLiteral("post-narrow"));

  dialog->findChild<QCheckBox*>(QStringLiteral("tiktok-profile-sd-video"))->click();
  EXPECT_EQ(textOf(dialog, "tiktok-profile-post-state"), l10n::AppLocalizations::tiktokFilesFromSelection(4));
  EXPECT_EQ(textOf(dialog, "tiktok-profile-primary-action"), l10n::AppLocalizations::tiktokDownload());
  dialog->findChild<QPushButton*>(QStringLiteral("tiktok-profile-primary-action"))->click();
  finish(state);
  ASSERT_TRUE(state->answer && *state->answer);
  // The choice of SD reaches the caller through the answer alone; the profile still equals the
  // copy taken at the start.
  EXPECT_TRUE((*state->answer)->sdVideo);
  EXPECT_EQ(profile_->state(), before);

  // A post that cannot be read only changes the summary; closing answers none.
  auto failed = open(showTikTokPostDownloadDialog(host_, services(), QStringLiteral("https://www.tiktok.com/@a/video/1")));
  // These services were made without a catalog, so resolving the link fails and the summary says
  // so.
  ASSERT_TRUE(runUntil([&] { return failed->dialog && textOf(failed->dialog, "tiktok-profile-post-state") ==
                                                         l10n::AppLocalizations::tiktokPostResolveFailed(); },
                       std::chrono::seconds(30)));
  failed->dialog->findChild<QAbstractButton*>(QStringLiteral("tiktok-profile-close"))->click();
  finish(failed);
  // Closing still completes the show function: the outer layer is set and the inner one is empty.
  ASSERT_TRUE(failed->answer);
  EXPECT_FALSE(*failed->answer);
}

TEST_F(TikTokProfileDialogTest, AtAnAuthorTheLibraryFolderShowsTheCollectionDestination) {
  TikTokProfileDialogServices s = services();
  s.collectionDestinationLabel = [] { return QStringLiteral("Dance clips"); };
  // At an author root the posts go into the library folder: its destination is what "Save to" names.
  auto state =
      open(showTikTokDownloadProfileDialog(host_, s, QStringLiteral("https://www.tiktok.com/@a"), std::nullopt, true));
  TikTokDownloadProfileDialog* dialog = state->dialog;
  ASSERT_TRUE(dialog);
  // No initial options were passed, so the draft comes from the profile, whose defaults have the
  // library folder on.
  EXPECT_TRUE(dialog->draft().createLibraryFolder);
  // The two texts differ on purpose: "Save to" names the collection, while the location button
  // keeps showing the download folder.
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-to"), QStringLiteral("Dance clips"));
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-location"), QStringLiteral("Downloads"));
  auto* folder = dialog->findChild<QCheckBox*>(QStringLiteral("tiktok-profile-create-library-folder"));
  ASSERT_TRUE(folder);
  // Switching the library folder off must bring the plain folder back at once, and switching it on
  // again must restore the collection's name.
  folder->click();
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-to"), QStringLiteral("Downloads"));
  folder->click();
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-to"), QStringLiteral("Dance clips"));
  dialog->findChild<QAbstractButton*>(QStringLiteral("tiktok-profile-close"))->click();
  finish(state);

  // Elsewhere (the home header's options) the library folder is no destination of its own.
  auto header = open(showTikTokDownloadProfileDialog(host_, s, QString()));
  // The services are the same, with the collection label still set and the library folder on by
  // default. What differs is that the dialog was not opened at an author.
  ASSERT_TRUE(header->dialog);
  EXPECT_EQ(textOf(header->dialog, "tiktok-profile-save-to"), QStringLiteral("Downloads"));
  header->dialog->findChild<QAbstractButton*>(QStringLiteral("tiktok-profile-close"))->click();
  finish(header);
}

TEST_F(TikTokProfileDialogTest, TheLibraryBrandWaitsForTheDestination) {
  // Holds the destination back until the test sets it, so the loading state can be checked without
  // depending on timing.
  auto release = std::make_shared<bool>(false);
  auto committed = std::make_shared<QStringList>();
  TikTokProfileDialogServices s = services();
  s.libraryBrand = true;
  // Each pause returns to the event loop, which lets the dialog appear and be checked while its
  // destination is still pending.
  s.loadDestination = [release]() -> QCoro::Task<core::Result<QString>> {
    while (!*release) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_return core::Result<QString>::success(QStringLiteral("/library/Clips"));
  };
  // Records each committed folder, so the test can check both the value and the number of commits.
  s.commitDestination = [committed](QString folder) -> QCoro::Task<core::Result<void>> {
    committed->append(folder);
    co_return core::Result<void>::success();
  };
  auto state = open(showTikTokDownloadProfileDialog(host_, s, QString()));
  TikTokDownloadProfileDialog* dialog = state->dialog;
  ASSERT_TRUE(dialog);
  auto* primary = dialog->findChild<QPushButton*>(QStringLiteral("tiktok-profile-primary-action"));
  // Until the destination is known the dialog cannot be accepted, and the location button shows
  // the loading text.
  EXPECT_FALSE(primary->isEnabled());
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-location"), l10n::AppLocalizations::commonLoading());
  *release = true;
  ASSERT_TRUE(runUntil([&] { return dialog->destinationReady(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(primary->isEnabled());
  EXPECT_EQ(textOf(dialog, "tiktok-profile-save-location"), QStringLiteral("Clips"));
  chooser_->answer = QStringLiteral("/library/Other");
  dialog->findChild<QPushButton*>(QStringLiteral("tiktok-profile-save-location"))->click();
  // Waits for the exact folder, as the draft may already hold the loaded one and having some value
  // would prove nothing.
  ASSERT_TRUE(runUntil([&] { return dialog->draft().saveLocation == QStringLiteral("/library/Other"); }, std::chrono::seconds(30)));
  primary->click();
  finish(state);
  // Checked after finish, when the commit is over. There is exactly one entry: the loaded folder
  // was not committed, only the chosen one.
  EXPECT_EQ(*committed, QStringList{QStringLiteral("/library/Other")});
}

// Pictures of both modes for a person to look at, in every brand (the library brand's save
// location is its download destination), light and dark, and Arabic from right to left; only with
// APP_SHOT_DIR set.
TEST_F(TikTokProfileDialogTest, PicturesOfBothModesInEveryBrand) {
  const QByteArray dir = qgetenv("APP_SHOT_DIR");
  // Skipping also leaves the test function, so nothing below runs without a directory.
  if (dir.isEmpty()) GTEST_SKIP() << "APP_SHOT_DIR is not set";
  const engines::TikTokPostCatalog post =
      catalogOf({TikTokMediaSelector::hdVideoNoWatermark, TikTokMediaSelector::sdVideoNoWatermark,
                 TikTokMediaSelector::photo, TikTokMediaSelector::photo});
  // Here the pictures are the purpose of the test, so a failed save fails it. The directory must
  // already exist, because saving does not create it.
  const auto save = [&dir](QWidget* dialog, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QDir(QString::fromUtf8(dir)).filePath(name + QStringLiteral(".png"))));
  };
  // Four brands, two themes and two directions with two dialogs each give 32 pictures.
  for (const core::Brand brand :
       {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        // Theme, language and direction are set before the dialogs are built, so that they start
        // with the look to be pictured.
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // Part of the file name: a dark picture from right to left ends in "_dark_rtl", and left
        // to right adds nothing.
        const QString look = QStringLiteral("%1_%2%3").arg(core::brandName(brand),
                                                           dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                           rtl ? QStringLiteral("_rtl") : QString());
        TikTokProfileDialogServices s = services(post);
        // This brand takes its save location from a destination, so it needs the loader. It
        // answers at once, and the commit does nothing, as the dialogs are closed without
        // accepting.
        if (brand == core::Brand::pelmor) {
          s.libraryBrand = true;
          s.loadDestination = []() -> QCoro::Task<core::Result<QString>> {
            co_return core::Result<QString>::success(QStringLiteral("/library/TikTok clips"));
          };
          s.commitDestination = [](QString) -> QCoro::Task<core::Result<void>> {
            co_return core::Result<void>::success();
          };
        }
        auto profile = open(showTikTokDownloadProfileDialog(host_, s, QString()));
        ASSERT_TRUE(profile->dialog);
        // All brands go through this wait, so destinationReady has to become true also where no
        // loader is set.
        ASSERT_TRUE(runUntil([&] { return profile->dialog->destinationReady(); }, std::chrono::seconds(30)));
        save(profile->dialog, QStringLiteral("tiktok_profile_") + look);
        profile->dialog->findChild<QAbstractButton*>(QStringLiteral("tiktok-profile-close"))->click();
        finish(profile);

        auto single =
            open(showTikTokPostDownloadDialog(host_, s, QStringLiteral("https://www.tiktok.com/@a/video/7301")));
        ASSERT_TRUE(single->dialog);
        // The post dialog has two things to load. A picture taken before both are done would show
        // a loading text.
        ASSERT_TRUE(runUntil([&] { return !single->dialog->isLoadingCatalog() && single->dialog->destinationReady(); },
                             std::chrono::seconds(30)));
        save(single->dialog, QStringLiteral("tiktok_post_") + look);
        single->dialog->findChild<QAbstractButton*>(QStringLiteral("tiktok-profile-close"))->click();
        finish(single);
      }
    }
  }
  // Puts the application-wide settings back for the tests that run after this one.
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  QApplication::setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

TEST_F(TikTokProfileDialogTest, ALiveLanguageSwitchLeavesNoOldText) {
  const engines::TikTokPostCatalog post = catalogOf({TikTokMediaSelector::hdVideoNoWatermark, TikTokMediaSelector::photo});
  // True gives the profile mode, false the single post mode; both must follow a language change
  // while open.
  for (const bool savesProfile : {true, false}) {
    const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
      TikTokProfileDialogConfig config;
      config.savesProfile = savesProfile;
      config.url = QStringLiteral("https://www.tiktok.com/@a/video/7301");
      // Built directly, without a show function or the host window, because the check needs the
      // widget itself and not an answer.
      auto* dialog = new TikTokDownloadProfileDialog(config, services(post));
      dialog->resize(900, 700);
      return dialog;
    }, {QStringLiteral("ar"), QStringLiteral("de")}, [](QWidget* widget) {
      // The cast is valid because the first lambda creates no other type of widget.
      auto* dialog = static_cast<TikTokDownloadProfileDialog*>(widget);
      // The post's summary changes when the catalog arrives, so loading has to end before texts
      // are compared.
      runUntil([dialog] { return !dialog->isLoadingCatalog(); }, std::chrono::seconds(30));
    });
    // Puts each difference on a line of its own in the failure message.
    EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
  }
}

}  // namespace
}  // namespace app::tiktok

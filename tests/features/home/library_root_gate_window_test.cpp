// The Library Root gate and the batch organisation question in the home window, driven by the
// keyboard: confirming the shown folder, another folder through a stand-in chooser, and moving
// the library onto /dev/shm; then pictures of the questions, light, dark and right to left.

#include "app/wiring/library_download_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_root_gate.h"
#include "features/library/ui/library_root_gate_dialogs.h"
#include "features/library/ui/playlist_organization_dialog.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using library::LibraryRootQuestionDialog;

// Runs the gate's coroutine in the real home window and answers its dialogs with key presses.
// gate() takes the window's own gate and replaces just its dialogs, so the folder chooser draws
// its answers from picks_ and notes each starting folder in pickerStarts_. question() waits for
// the dialog of a given kind, the test answers it, and the coroutine then reports its result
// through flags the test polls. The first test checks the stored root and the download path after
// each run; the second builds the dialogs directly and saves pictures of them. TearDown undoes the
// folder, language and theme changes.
class LibraryRootGateWindowTest : public HomeContainerTest {
 protected:
  void TearDown() override {
    // The check matters because QDir of an empty string means the current directory, which would
    // then be removed.
    if (!shm_.isEmpty()) QDir(shm_).removeRecursively();
    HomeContainerTest::TearDown();
    // The picture test ends in Arabic with another brand's theme, so both are put back for tests
    // that follow in the same process.
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  }

  // The gate of the window with the chooser answering `picks` in turn.
  library::LibraryRootGate gate() {
    library::LibraryRootGate made = libraryRootGate(*container_, screen_.data());
    made.dialogs = std::make_shared<library::LibraryRootGateWidgets>(
        screen_.data(), [this](QWidget*, QString start, QString) -> QCoro::Task<QString> {
          // The size of pickerStarts_ also tells a test how often the chooser has been opened.
          // With no picks left it answers a null string, the same as a cancelled chooser.
          pickerStarts_.append(start);
          co_return picks_.isEmpty() ? QString() : picks_.takeFirst();
        });
    return made;
  }

  // Waits up to ten seconds for a visible dialog of this kind and returns null if none comes, so
  // callers assert on the result.
  LibraryRootQuestionDialog* question(LibraryRootQuestionDialog::Kind kind) {
    LibraryRootQuestionDialog* found = nullptr;
    app::testing::runUntil(
        [&] {
          for (auto* dialog : screen_->window()->findChildren<LibraryRootQuestionDialog*>()) {
            // A dialog finished with a nonzero code may still be a child of the window; the result
            // test keeps it from being taken for the next question.
            if (dialog->isVisible() && dialog->kind() == kind && dialog->result() == 0) found = dialog;
          }
          return found != nullptr;
        },
        10s);
    // QApplication::focusWidget() reports a widget of the active window, so pressByKeyboard needs
    // the dialog to be active. The result of the wait is dropped; a missing focus shows up in the
    // later assertions.
    if (found) {
      found->activateWindow();
      static_cast<void>(QTest::qWaitForWindowActive(found));
    }
    return found;
  }

  // Tab until `button` has the focus, then Space.
  static void pressByKeyboard(QDialog* dialog, QPushButton* button) {
    // Ten Tabs at most, so a button that cannot be reached ends in a failure and not an endless
    // loop. While nothing has the focus, the Tab goes to the dialog itself.
    for (int n = 0; n < 10 && QApplication::focusWidget() != button; ++n) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Tab);
    // A fatal assertion returns from this helper alone, which is why callers check
    // HasFatalFailure() afterwards.
    ASSERT_EQ(QApplication::focusWidget(), button);
    QTest::keyClick(button, Qt::Key_Space);
  }

  // A failed read and a root that was never confirmed both come back as nullopt, so comparing with
  // a set value fails in either case.
  std::optional<QString> confirmedRoot() {
    const auto stored = app::testing::awaitTask(container_->library().providers().rootService().confirmedRoot());
    return stored.isSuccess() ? stored.dataOrThrow() : std::nullopt;
  }

  void shoot(QWidget* widget, const QString& name) {
    // Lets pending layout and paint events run before the widget is grabbed.
    QApplication::processEvents();
    const QString file = QDir(app::testing::screenshotDirectory()).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(widget->grab().save(file)) << file.toStdString();
  }

  // Answers for the chooser, taken from the front; a null string stands for cancelling.
  QStringList picks_;
  QStringList pickerStarts_;
  // Stays empty unless a test makes a folder on /dev/shm; TearDown removes whatever it names.
  QString shm_;
};

// The three runs share one container and build on each other: the first confirms folder_, the
// second moves the library to target, and the third expects target to be still in place.
TEST_F(LibraryRootGateWindowTest, TheGateConfirmsChangesAndMovesTheLibraryByKeyboard) {
  // Confirm the shown folder with Enter.
  bool answer = false;
  bool done = false;
  auto run = [&](std::optional<QString> candidate) {
    done = false;
    // The lambda captures nothing and takes its values as parameters, because parameters are kept
    // in the coroutine frame while captures would die with the temporary closure at the first
    // suspension. The returned task is dropped; the work goes on and reports through answer and
    // done.
    [](library::LibraryRootGate gate, std::optional<QString> candidate, bool& answer, bool& done) -> QCoro::Task<void> {
      answer = co_await library::ensureLibraryRootConfirmed(std::move(gate), std::move(candidate));
      done = true;
    }(gate(), std::move(candidate), answer, done);
  };
  run(std::nullopt);
  LibraryRootQuestionDialog* root = question(LibraryRootQuestionDialog::root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->findChild<QLabel*>(QStringLiteral("libraryRootPath"))->text(), folder_);
  QTest::keyClick(root, Qt::Key_Return);
  ASSERT_TRUE(app::testing::runUntil([&] { return done; }, 20s));
  EXPECT_TRUE(answer);
  // The stored root is compared in the form identity() gives, not as the plain path.
  EXPECT_EQ(confirmedRoot(), std::optional<QString>(library::LibraryRootService::identity(folder_)));

  // Another folder: the chooser is cancelled once, then gives a folder on /dev/shm; the library
  // moves there.
  QFile clip(QDir(folder_).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
  clip.write("clip");
  clip.close();
  // /dev/shm is normally a file system of its own, so a plain rename cannot carry the library
  // there from a folder on disk. The random name keeps runs apart.
  shm_ = QStringLiteral("/dev/shm/gate-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString target = shm_ + QStringLiteral("/Library");
  // Only the parent is made; target itself does not exist yet when the chooser returns it.
  ASSERT_TRUE(QDir().mkpath(shm_));
  picks_ = {QString(), target};
  run(tempDir().filePath(QStringLiteral("Typed")));
  for (int pick = 0; pick < 2; ++pick) {
    root = question(LibraryRootQuestionDialog::root);
    ASSERT_NE(root, nullptr);
    pressByKeyboard(root, root->button(LibraryRootQuestionDialog::changeFolder));
    if (HasFatalFailure()) return;
    // The count must reach 1 and then 2, which proves that this key press opened the chooser
    // before the next question is looked for.
    ASSERT_TRUE(app::testing::runUntil([&] { return pickerStarts_.size() == pick + 1; }, 10s));
  }
  // The candidate was the folder Typed, which this test never creates, and the chooser is expected
  // to start at its parent.
  EXPECT_EQ(pickerStarts_.first(), QDir::cleanPath(tempDir().path()));
  root = question(LibraryRootQuestionDialog::root);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->findChild<QLabel*>(QStringLiteral("libraryRootPath"))->text(), target);
  QTest::keyClick(root, Qt::Key_Return);
  // The first run finished without this question; it comes now that a confirmed root is being
  // replaced.
  LibraryRootQuestionDialog* mode = question(LibraryRootQuestionDialog::changeMode);
  ASSERT_NE(mode, nullptr);
  pressByKeyboard(mode, mode->button(LibraryRootQuestionDialog::moveLibrary));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app::testing::runUntil([&] { return done; }, 60s));
  EXPECT_TRUE(answer);
  // The setting and the confirmed root are stored separately, so both are checked, and the clip
  // shows that the files went along.
  EXPECT_EQ(container_->settings().notifier().state().downloadPath, target);
  EXPECT_EQ(confirmedRoot(), std::optional<QString>(library::LibraryRootService::identity(target)));
  EXPECT_TRUE(QFile::exists(QDir(target).filePath(QStringLiteral("clip.mp4"))));

  // Cancel answers false and leaves the root as it is.
  run(tempDir().filePath(QStringLiteral("Other")));
  root = question(LibraryRootQuestionDialog::root);
  ASSERT_NE(root, nullptr);
  QTest::keyClick(root, Qt::Key_Escape);
  ASSERT_TRUE(app::testing::runUntil([&] { return done; }, 20s));
  EXPECT_FALSE(answer);
  EXPECT_EQ(container_->settings().notifier().state().downloadPath, target);
}

TEST_F(LibraryRootGateWindowTest, PicturesOfTheQuestionsLightDarkAndRightToLeft) {
  struct Look {
    const char* name;
    const char* language;
    bool dark;
  } looks[] = {{"light", "en", false}, {"dark", "en", true}, {"rtl_ar", "ar", false}};
  // Each dialog is a local of its pass and gone before the next language and theme are applied, so
  // nothing carries over between looks.
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(look.language)));
    theme::AppTheme::apply(look.dark ? theme::AppTheme::darkTheme(core::Brand::pelmor)
                                     : theme::AppTheme::lightTheme(core::Brand::pelmor),
                           false);
    for (const auto kind : {LibraryRootQuestionDialog::postDownloadOrganization, LibraryRootQuestionDialog::root,
                            LibraryRootQuestionDialog::changeMode}) {
      LibraryRootQuestionDialog dialog(kind, folder_, screen_->window());
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      EXPECT_EQ(dialog.layoutDirection(), QString::fromLatin1(look.language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      // The kind goes into the file name as its number, so reordering the enum renames the
      // pictures.
      shoot(&dialog, QStringLiteral("library_root_gate_%1_%2").arg(int(kind)).arg(QString::fromLatin1(look.name)));
    }
    library::PlaylistOrganizationDialog::Inputs inputs;
    inputs.suggestedName = QStringLiteral("Summer mix");
    inputs.alreadyDownloadedCount = 2;
    library::LibraryCollection music;
    music.id = QStringLiteral("col_a");
    music.name = QStringLiteral("Music");
    music.nameKey = QStringLiteral("music");
    library::LibraryCollection live = music;
    live.id = QStringLiteral("col_b");
    live.name = QStringLiteral("Live");
    live.nameKey = QStringLiteral("live");
    live.parentId = music.id;
    inputs.collections = {music, live};
    inputs.userPlaylists = {{QStringLiteral("user_1"), QStringLiteral("Favourites")}};
    library::PlaylistOrganizationDialog organise(inputs, screen_->window());
    organise.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&organise));
    // findData gives -1 for a missing entry, which would clear the choice, so both boxes must
    // offer an entry with the data "new".
    organise.collectionChoice()->setCurrentIndex(organise.collectionChoice()->findData(QStringLiteral("new")));
    organise.playlistChoice()->setCurrentIndex(organise.playlistChoice()->findData(QStringLiteral("new")));
    // Music is already the name of col_a, so submit() must refuse it and leave the dialog open;
    // the picture then shows the error in the current language.
    organise.collectionName()->setText(QStringLiteral("Music"));
    app::testing::awaitTask(organise.submit());
    EXPECT_TRUE(organise.isVisible());
    EXPECT_EQ(organise.errorLabel()->text(), l10n::AppLocalizations::organizeDownloadsNameTaken());
    shoot(&organise, QStringLiteral("playlist_organization_%1").arg(QString::fromLatin1(look.name)));
  }
}

}  // namespace
}  // namespace app::home

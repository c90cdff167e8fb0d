#include "features/studio/ui/studio_output_dir_row.h"

#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_compress_panel.h"
#include "features/studio/ui/studio_convert_panel.h"
#include "features/studio/ui/studio_frame_views.h"
#include "features/studio/ui/studio_library.h"
#include "features/studio/ui/studio_subtitle_step.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "features/studio/studio_panel_screen_fixture.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/controls/folder_chooser.h"

#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using namespace std::chrono_literals;
using testing::runUntil;

// Answers the folder the test set, as the user's choice in the chooser.
class OutputRowFolderChooser final : public controls::FolderChooser {
 public:
  QCoro::Task<core::Result<QString>> chooseFolder(QWidget*, QString, QString) override {
    ++asked;
    co_return core::Result<QString>::success(answer);
  }
  QString answer;
  int asked = 0;
};

// True when handing the screen its pending layout requests moves or resizes nothing shown.
bool outputRowScreenLaidOut(QWidget* screen) {
  const auto places = [screen] {
    QList<QRect> all;
    for (QWidget* widget : screen->findChildren<QWidget*>())
      if (widget->isVisible()) all.append(QRect(widget->mapTo(screen, QPoint(0, 0)), widget->size()));
    return all;
  };
  const QList<QRect> before = places();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  return places() == before;
}

class StudioOutputRowTest : public StudioPanelScreenTest {
 protected:
  // The row stands in `panel`, shown, its bottom edge above the top of the panel's process button.
  static ::testing::AssertionResult standsAbove(const OutputDirRow* row, const QWidget* panel, const QWidget* process) {
    if (!panel->isAncestorOf(row)) return ::testing::AssertionFailure() << "not in the panel";
    if (!row->isVisibleTo(panel->window()) || !process->isVisibleTo(panel->window()))
      return ::testing::AssertionFailure() << "not shown";
    const int rowBottom = row->mapTo(panel->window(), QPoint(0, row->height())).y();
    const int buttonTop = process->mapTo(panel->window(), QPoint(0, 0)).y();
    if (rowBottom > buttonTop) return ::testing::AssertionFailure() << "row ends at " << rowBottom << ", button starts at " << buttonTop;
    return ::testing::AssertionSuccess();
  }
};

TEST_F(StudioOutputRowTest, TheFolderChangedInOnePanelIsWhatTheNextShowsAndWhereItsJobWrites) {
  auto chooser = std::make_shared<OutputRowFolderChooser>();
  chooser->answer = tempDir().filePath(QStringLiteral("chosen folder"));
  folderChooser_ = chooser;
  auto screen = openStudio("compress");
  OutputDirRow* row = screen->outputDirRow();
  QApplication::processEvents();
  EXPECT_TRUE(standsAbove(row, screen->compressPanel(), screen->compressPanel()->processButton()));
  EXPECT_EQ(row->shownFolderPath(), tempDir().filePath(QStringLiteral("out/Tarnu Studio")));

  // The compress panel's change button picks the folder.
  QTest::mouseClick(row->changeButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return providers_->studioOutputDirProvider().value() == chooser->answer; }, 10s));
  EXPECT_EQ(chooser->asked, 1);
  EXPECT_EQ(row->shownFolderPath(), chooser->answer);

  // The convert panel shows the same row with that folder, and Tab goes from its name field to
  // the panel's process button.
  screen->state().selectTool(*conversion::studioToolFromName(QStringLiteral("convert")));
  QApplication::processEvents();
  EXPECT_EQ(screen->findChildren<OutputDirRow*>().size(), 1);
  EXPECT_FALSE(screen->compressPanel()->isAncestorOf(row));
  EXPECT_TRUE(standsAbove(row, screen->convertPanel(), screen->convertPanel()->processButton()));
  EXPECT_EQ(row->shownFolderPath(), chooser->answer);
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  row->changeButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(row->changeButton(), Qt::Key_Tab);
  EXPECT_EQ(screen->focusWidget(), row->nameField());
  QTest::keyClick(row->nameField(), Qt::Key_Tab);
  EXPECT_EQ(screen->focusWidget(), screen->convertPanel()->processButton());

  // Its job writes there.
  const conversion::ConversionJob job = pressAndWait(screen->convertPanel()->processButton());
  EXPECT_EQ(job.status, conversion::ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(QFileInfo(job.outputPath).absolutePath(), chooser->answer);
  EXPECT_TRUE(QFileInfo(job.outputPath).isFile());

  // The trim panels take the row in turn; the subtitle step, which has no process button, shows it
  // below itself.
  screen->state().selectTool(*conversion::studioToolFromName(QStringLiteral("trim")));
  QApplication::processEvents();
  EXPECT_TRUE(screen->trimPanels()->isAncestorOf(row));
  EXPECT_EQ(row->shownFolderPath(), chooser->answer);
  screen->state().selectTool(*conversion::studioToolFromName(QStringLiteral("subtitles")));
  QApplication::processEvents();
  EXPECT_FALSE(screen->trimPanels()->isAncestorOf(row));
  EXPECT_TRUE(row->isVisibleTo(screen.get()));
  EXPECT_GE(row->mapTo(screen.get(), QPoint()).y(),
            screen->subtitleStep()->mapTo(screen.get(), QPoint(0, screen->subtitleStep()->height())).y());
}

// The compress and trim panels with the row above their process buttons, in every brand, light
// and dark, both directions.
TEST_F(StudioOutputRowTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        auto screen = openStudio("compress", brand);
        ASSERT_TRUE(runUntil([&] { return outputRowScreenLaidOut(screen.get()); }, 10s));
        const QString look = QStringLiteral("%1_%2%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                           rtl ? QStringLiteral("_rtl") : QString());
        EXPECT_TRUE(screen->compressPanel()->grab().save(
            QDir(testing::screenshotDirectory()).filePath(QStringLiteral("studio_output_row_compress_%1.png").arg(look))));
        screen->state().selectTool(*conversion::studioToolFromName(QStringLiteral("trim")));
        ASSERT_TRUE(runUntil([&] { return outputRowScreenLaidOut(screen.get()); }, 10s));
        EXPECT_TRUE(screen->trimPanels()->grab().save(
            QDir(testing::screenshotDirectory()).filePath(QStringLiteral("studio_output_row_trim_%1.png").arg(look))));
      }
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  showStudioPictureLanguage(false);
}

// The job library is made the first time it shows, not with the screen's first frame; made late
// inside a window whose other parts were made after the screen, Tab still goes from the mode tabs
// into it, not to those parts.
TEST_F(StudioOutputRowTest, TheLibraryIsMadeOnItsFirstShowAndTabGoesIntoItFromTheModeTabs) {
  StudioScreenDependencies deps;
  deps.providers = providers_.get();
  deps.brand = core::Brand::tarnu;
  deps.probe = probe_.probe();
  deps.downloads = [] { return QList<downloads::DownloadEntity>{}; };
  deps.queue = queue_.get();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* screen = new StudioScreen(std::move(deps), &window);
  column->addWidget(screen, 1);
  // A part of the window made after the screen, as the app's other pages are.
  auto* later = new QPushButton(QStringLiteral("Later"), &window);
  column->addWidget(later);
  window.resize(1280, 860);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_FALSE(screen->libraryViewMade());
  EXPECT_FALSE(screen->findChild<StudioLibrary*>());

  ModeTab* libraryTab = screen->modeBar()->libraryTab();
  QTest::mouseClick(libraryTab, Qt::LeftButton);
  ASSERT_TRUE(screen->libraryViewMade());
  StudioLibrary* library = screen->library();
  ASSERT_TRUE(library);
  EXPECT_TRUE(library->isVisible());
  EXPECT_EQ(screen->findChildren<StudioLibrary*>().size(), 1);
  libraryTab->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(window.focusWidget(), libraryTab);
  QTest::keyClick(libraryTab, Qt::Key_Tab);
  QWidget* focused = window.focusWidget();
  ASSERT_TRUE(focused);
  EXPECT_TRUE(library->isAncestorOf(focused)) << focused->objectName().toStdString();
  EXPECT_NE(focused, later);

  // Back to the process view and into the library again: the same library.
  QTest::mouseClick(screen->modeBar()->processTab(), Qt::LeftButton);
  QTest::mouseClick(libraryTab, Qt::LeftButton);
  EXPECT_EQ(screen->library(), library);
  EXPECT_EQ(screen->findChildren<StudioLibrary*>().size(), 1);
}

}  // namespace
}  // namespace app::studio

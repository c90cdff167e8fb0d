// The sorting rules screen as a top-level window on a real X server under a window manager, over
// the real rule store, driven by another X client (xdotool): a mouse drag reorders the stored
// rules, and the rule dialog refuses a rule without an action. The pictures are taken from the
// X server, as a user sees the windows.

#include "core/config/brand_config.h"
#include "core/desktop/desktop_session.h"
#include "core/theme/app_theme.h"
#include "features/downloads/data/sorting_rule_repository.h"
#include "features/downloads/ui/sorting_rules_notifier.h"
#include "features/downloads/ui/sorting_rules_screen.h"
#include "features/settings/data/preference_store.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;

// Runs one xdotool command line to its end; the event loop is not served meanwhile.
bool sortingDesktopXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList sortingDesktopPoint(const QPoint& at) { return {QString::number(at.x()), QString::number(at.y())}; }

class SortingRulesDesktopTest : public testing::TempDirTest {
protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "xdotool or a display is missing";
    }
    TempDirTest::SetUp();
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    settings::PreferenceStore::Options options;
    options.filePath = tempDir().filePath(QStringLiteral("prefs.json"));
    auto opened = awaitTask(settings::PreferenceStore::open(options));
    ASSERT_TRUE(opened.isSuccess());
    store_ = opened.dataOrThrow();
    rules_ = std::make_shared<SortingRulesNotifier>(std::make_shared<PreferenceSortingRuleRepository>(store_));
    ASSERT_TRUE(awaitTask(rules_->loadFuture()));
    addThreeRules();
    screen_ = std::make_unique<SortingRulesScreen>(rules_);
    screen_->setWindowTitle(QStringLiteral("Sorting rules"));
    screen_->resize(760, 640);
    screen_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
    ASSERT_TRUE(activate(screen_.get()));
    ASSERT_TRUE(testing::runUntil([this] { return list() && list()->count() == 3; }, 5s));
  }

  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
    screen_.reset();
  }

  void addThreeRules() {
    SortingRule videos;
    videos.id = QStringLiteral("1");
    videos.name = QStringLiteral("YouTube videos");
    videos.condition.platform = QStringLiteral("youtube");
    videos.condition.fileExtension = QStringLiteral("mp4");
    videos.destFolder = QStringLiteral("/home/me/Videos/YouTube");
    SortingRule music;
    music.id = QStringLiteral("2");
    music.name = QStringLiteral("Music");
    music.condition.fileExtension = QStringLiteral("mp3");
    music.renameTemplate = QStringLiteral("{uploader} - {title}.{ext}");
    music.destFolder = QStringLiteral("/home/me/Music");
    SortingRule shorts;
    shorts.id = QStringLiteral("3");
    shorts.name = QStringLiteral("Shorts");
    shorts.condition.urlContains = QStringLiteral("shorts");
    shorts.renameTemplate = QStringLiteral("{date} {title}");
    shorts.destFolder = QStringLiteral("/home/me/Videos/Shorts");
    for (const SortingRule& rule : {videos, music, shorts}) ASSERT_TRUE(awaitTask(rules_->addRule(rule)).isSuccess());
  }

  // The window raised and given the keyboard by the window manager.
  bool activate(QWidget* window) {
    const QString id = QString::number(window->winId());
    sortingDesktopXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    return testing::runUntil([window] { return window->isActiveWindow(); }, 5s);
  }

  QListWidget* list() { return screen_->findChild<QListWidget*>(QStringLiteral("sortingRules_list")); }

  // A point of the card in `row`, on the X screen; `fraction` of the card's height from its top.
  QPoint cardPoint(int row, double fraction) {
    const QRect rect = list()->visualItemRect(list()->item(row));
    const QPoint inside(rect.left() + 60, rect.top() + int(rect.height() * fraction));
    return list()->viewport()->mapToGlobal(inside);
  }

  QStringList storedOrder() {
    EXPECT_TRUE(awaitTask(store_->reload()).isSuccess());
    const auto stored = PreferenceSortingRuleRepository::decode(
        store_->getString(QLatin1String(PreferenceSortingRuleRepository::kKey)).dataOrThrow().value_or(QString()));
    QStringList ids;
    for (const SortingRule& rule : stored.dataOrThrow()) ids.append(rule.id + QLatin1Char('@') + QString::number(rule.order));
    return ids;
  }

  // What the X server shows of the window, not what the widget would paint.
  void shoot(QWidget* window, const QString& name) {
    const QString path = QDir(testing::screenshotDirectory()).filePath(QStringLiteral("sorting_rules/") + name);
    QDir().mkpath(QFileInfo(path).path());
    const QPixmap shown = window->screen()->grabWindow(window->winId());
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown.save(path)) << path.toStdString();
  }

  std::shared_ptr<settings::PreferenceStore> store_;
  std::shared_ptr<SortingRulesNotifier> rules_;
  std::unique_ptr<SortingRulesScreen> screen_;
  // The drag runs as one xdotool process while the event loop serves the drag and drop.
  QProcess process_;
};

TEST_F(SortingRulesDesktopTest, AMouseDragOfTheThirdRuleOntoTheFirstStoresTheNewOrder) {
  testing::runFor(200ms);
  shoot(screen_.get(), QStringLiteral("desktop-three-rules.png"));

  // Press on the third card, move in steps past the drag distance, release over the upper part of
  // the first card. Qt runs its own loop during a drag, so the whole gesture is one xdotool run
  // with pauses, and the test keeps the event loop going meanwhile.
  const QPoint from = cardPoint(2, 0.5);
  const QPoint to = cardPoint(0, 0.2);
  QStringList gesture{QStringLiteral("mousemove")};
  gesture << sortingDesktopPoint(from) << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mousedown")
          << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
  for (int step = 1; step <= 8; ++step) {
    const QPoint at = from + (to - from) * step / 8;
    gesture << QStringLiteral("mousemove") << sortingDesktopPoint(at) << QStringLiteral("sleep") << QStringLiteral("0.15");
  }
  gesture << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
  process_.start(QStringLiteral("xdotool"), gesture);
  ASSERT_TRUE(process_.waitForStarted());
  ASSERT_TRUE(testing::runUntil([this] { return process_.state() == QProcess::NotRunning; }, 30s));
  ASSERT_EQ(process_.exitCode(), 0) << process_.readAllStandardError().toStdString();

  ASSERT_TRUE(testing::runUntil([this] { return !rules_->state().isEmpty() && rules_->state()[0].id == QLatin1String("3"); }, 5s))
      << "the drop did not reorder the rules";
  EXPECT_EQ(storedOrder(), (QStringList{QStringLiteral("3@0"), QStringLiteral("1@1"), QStringLiteral("2@2")}));
  // The cards follow the stored order, and nothing else moved.
  ASSERT_TRUE(testing::runUntil(
      [this] {
        QWidget* first = list()->itemWidget(list()->item(0));
        return first && first->findChild<QLabel*>(QStringLiteral("sortingRules_name"))->text() == QLatin1String("Shorts");
      },
      5s));
  ASSERT_EQ(list()->count(), 3);
  EXPECT_EQ(list()->itemWidget(list()->item(1))->findChild<QLabel*>(QStringLiteral("sortingRules_name"))->text(),
            QStringLiteral("YouTube videos"));
  testing::runFor(200ms);
  shoot(screen_.get(), QStringLiteral("desktop-after-drag.png"));
}

TEST_F(SortingRulesDesktopTest, TheDialogDrivenByMouseAndKeysRefusesARuleWithoutAnAction) {
  auto* add = screen_->findChild<QPushButton*>(QStringLiteral("sortingRules_add"));
  ASSERT_NE(add, nullptr);
  const QPoint addAt = add->mapToGlobal(add->rect().center());
  ASSERT_TRUE(sortingDesktopXdotool(QStringList{QStringLiteral("mousemove")} + sortingDesktopPoint(addAt) +
                                    QStringList{QStringLiteral("click"), QStringLiteral("1")}));
  ASSERT_TRUE(testing::runUntil([this] { return screen_->openDialog() && screen_->openDialog()->isVisible(); }, 5s));
  AddEditSortingRuleDialog* dialog = screen_->openDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  ASSERT_TRUE(activate(dialog));

  // A name typed into its field and a condition, but neither folder nor template.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("sortingRules_name"));
  auto* extension = dialog->findChild<QLineEdit*>(QStringLiteral("sortingRules_ext"));
  for (QLineEdit* field : {name, extension}) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(sortingDesktopXdotool(QStringList{QStringLiteral("mousemove")} +
                                      sortingDesktopPoint(field->mapToGlobal(field->rect().center())) +
                                      QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(testing::runUntil([field] { return field->hasFocus(); }, 5s));
    ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                       field == name ? QStringLiteral("Clips") : QStringLiteral("mp4")}));
  }
  ASSERT_TRUE(testing::runUntil([name] { return name->text() == QLatin1String("Clips"); }, 5s));

  // Return presses the default button: refused, the dialog stays with the action message.
  ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  auto* actionError = dialog->findChild<QLabel*>(QStringLiteral("sortingRules_actionError"));
  ASSERT_TRUE(testing::runUntil([actionError] { return actionError->isVisible(); }, 5s));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_nameError"))->isVisible());

  // So does a click on the submit button.
  auto* submit = dialog->findChild<QPushButton*>(QStringLiteral("sortingRules_submit"));
  ASSERT_TRUE(sortingDesktopXdotool(QStringList{QStringLiteral("mousemove")} +
                                    sortingDesktopPoint(submit->mapToGlobal(submit->rect().center())) +
                                    QStringList{QStringLiteral("click"), QStringLiteral("1")}));
  testing::runFor(300ms);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(actionError->isVisible());
  EXPECT_EQ(rules_->state().size(), 3);
  EXPECT_EQ(storedOrder().size(), 3);
  shoot(dialog, QStringLiteral("desktop-dialog-refused.png"));


  // Escape leaves without a rule.
  ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(testing::runUntil([this] { return !screen_->openDialog(); }, 5s));
  testing::runFor(200ms);
  EXPECT_EQ(rules_->state().size(), 3);
  EXPECT_EQ(storedOrder().size(), 3);
}

}  // namespace
}  // namespace app::downloads

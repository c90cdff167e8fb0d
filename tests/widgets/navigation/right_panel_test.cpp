// The right panel in a real window: a stand-in content area with a destination stack, the host
// made its child the way the scaffold does it, and the stack's inset applied from the host's
// signal. Placement is read from widget geometry; screenshots are left for a person to look at.

#include "widgets/navigation/right_panel.h"

#include "core/config/brand_config.h"
#include "database/playlist_execution_sessions_table.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;

downloads::DownloadEntity hostDownload(qint64 id) {
  downloads::DownloadEntity d;
  d.id = id;
  d.url = QStringLiteral("https://example.test/watch/%1").arg(id);
  d.title = QStringLiteral("Evening walk along the harbour, part %1").arg(id);
  return d;
}

// A body that remembers what the panel told it.
class RecordingPanelBody final : public RightPanelItemBody {
 public:
  explicit RecordingPanelBody(const RightPanelState& state) : state(state) {}
  void setPanelState(const RightPanelState& next) override {
    state = next;
    ++updates;
  }
  void setPanelVisible(bool next) override { visible = next; }
  RightPanelState state;
  int updates = 0;
  bool visible = false;
};

class RightPanelPressCounter final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++count;
    return false;
  }
  int count = 0;
};

// The scaffold's content area as far as the panel sees it: a destination stack filling it, with
// a link field to hold focus, and the host layered on top.
class PanelContentArea final : public QWidget {
 public:
  explicit PanelContentArea(RightPanelNotifier& notifier, RightPanelBodyFactory factory = {}) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The inset must not become a minimum width: narrowing the area is what undocks the panel.
    row->setSizeConstraint(QLayout::SetNoConstraint);
    stack = new QWidget;
    stack->setObjectName(QStringLiteral("destination_stack"));
    stack->setAutoFillBackground(true);
    stack->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(24, 24, 24, 24);
    auto* heading = new QLabel(QStringLiteral("Downloads"));
    QFont big = heading->font();
    big.setPointSize(18);
    big.setBold(true);
    heading->setFont(big);
    column->addWidget(heading);
    field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Paste a link"));
    column->addWidget(field);
    for (int i = 1; i <= 6; ++i) column->addWidget(new QLabel(QStringLiteral("Clip %1 · 12.4 MB · finished").arg(i)));
    column->addStretch(1);
    row->addWidget(stack);
    // Made without a parent and placed afterwards, as setRightPanel does.
    host = new RightPanelHost(&notifier, std::move(factory));
    host->setParent(this);
    QObject::connect(host, &RightPanelHost::stackInsetChanged, this,
                     [this, row](int inset) {
                       // Layout margins are not mirrored: the end edge is the left one right to left.
                       const bool rtl = layoutDirection() == Qt::RightToLeft;
                       row->setContentsMargins(rtl ? inset : 0, 0, rtl ? 0 : inset, 0);
                     });
  }

  void showAt(int width, int height = 700) {
    resize(width, height);
    if (!isVisible()) {
      show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    EXPECT_TRUE(app::testing::runUntil([&] { return size() == QSize(width, height); }, 10s));
    app::testing::runFor(30ms);
  }

  QRect panelRect() const { return QRect(host->panel()->mapTo(this, QPoint(0, 0)), host->panel()->size()); }

  QWidget* stack;
  QLineEdit* field;
  RightPanelHost* host;
};

class RightPanelHostTest : public ::testing::Test {
 protected:
  void TearDown() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
    app::testing::runFor(20ms);
  }

  static QString shotPath(const QString& name) {
    QDir dir(app::testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("navigation"));
    return dir.filePath(QStringLiteral("navigation/") + name + QStringLiteral(".png"));
  }

  RightPanelNotifier notifier;
};

TEST_F(RightPanelHostTest, PlacementAtTheContentWidthsWhereItChanges) {
  PanelContentArea area(notifier);
  area.showAt(1200);
  area.host->show();
  EXPECT_FALSE(area.host->isVisible()) << "nothing to show yet, whoever asks";
  notifier.showDetail(hostDownload(1));
  const struct {
    int width;
    bool docked;
    int panelWidth;
  } cases[] = {{1239, true, 320}, {1159, false, 320}, {1500, true, 360}, {1499, true, 320}, {300, false, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    area.showAt(c.width);
    ASSERT_TRUE(area.host->isVisible());
    // The host follows its parent's size on a later turn of the event loop.
    const QRect expected(c.width - c.panelWidth, 0, c.panelWidth, 700);
    (void)app::testing::runUntil(
        [&] { return area.panelRect() == expected && area.host->stackInset() == (c.docked ? c.panelWidth : 0); }, 10s);
    const QRect panel = area.panelRect();
    EXPECT_EQ(panel, expected);
    EXPECT_EQ(area.host->scrim()->isVisible(), !c.docked);
    EXPECT_EQ(area.host->stackInset(), c.docked ? c.panelWidth : 0);
    EXPECT_EQ(area.host->stackExcludedFromFocus(), !c.docked);
    // The stack gives up exactly the docked panel's width and is covered in full otherwise.
    ASSERT_TRUE(app::testing::runUntil([&] { return area.stack->width() == c.width - area.host->stackInset(); }, 10s));
    if (c.docked) {
      EXPECT_EQ(area.host->geometry(), panel) << "docked, the host covers the panel only";
      EXPECT_EQ(area.childAt(c.width - c.panelWidth - 5, 300), area.stack);
    } else {
      EXPECT_EQ(QRect(area.host->scrim()->mapTo(&area, QPoint(0, 0)), area.host->scrim()->size()), area.rect());
      if (panel.left() > 5) EXPECT_EQ(area.childAt(5, 5), area.host->scrim());
    }
  }
}

TEST_F(RightPanelHostTest, TheEndEdgeIsOnTheLeftRightToLeft) {
  PanelContentArea area(notifier);
  area.setLayoutDirection(Qt::RightToLeft);
  notifier.showDetail(hostDownload(1));
  for (int width : {1300, 900}) {
    SCOPED_TRACE(width);
    area.showAt(width);
    EXPECT_EQ(area.panelRect(), QRect(0, 0, 320, 700));
    app::testing::runFor(150ms);
    EXPECT_TRUE(area.grab().save(shotPath(QStringLiteral("right-panel-rtl-%1").arg(width))));
  }
}

TEST_F(RightPanelHostTest, ClickingTheScrimReturnsToQuickStartAndThePanelGoes) {
  PanelContentArea area(notifier);
  area.showAt(1000);
  notifier.showDetail(hostDownload(3));
  ASSERT_TRUE(area.host->scrim()->isVisible());
  EXPECT_EQ(area.host->scrim()->accessibleName(), QStringLiteral("Close"));
  // A click on the panel itself closes nothing.
  QTest::mouseClick(area.host->panel(), Qt::LeftButton, {}, QPoint(100, 100));
  EXPECT_TRUE(notifier.state().hasItem());
  // A click on the scrim does not reach the content's field under it.
  RightPanelPressCounter presses;
  area.field->installEventFilter(&presses);
  const QPoint onField = area.field->mapTo(&area, QPoint(10, 5));
  ASSERT_EQ(area.childAt(onField), area.host->scrim());
  QTest::mouseClick(area.host->scrim(), Qt::LeftButton, {}, onField);
  EXPECT_EQ(presses.count, 0);
  EXPECT_TRUE(notifier.state().isQuickStart());
  EXPECT_FALSE(area.host->isVisible());
  EXPECT_EQ(area.host->stackInset(), 0);
  EXPECT_FALSE(area.host->stackExcludedFromFocus());
}

TEST_F(RightPanelHostTest, TheStackIsExcludedFromFocusOnlyUnderTheOverlay) {
  PanelContentArea area(notifier);
  QSignalSpy excluded(area.host, &RightPanelHost::stackExcludedFromFocusChanged);
  area.showAt(1300);
  area.activateWindow();
  area.field->setFocus();
  ASSERT_TRUE(app::testing::runUntil([&] { return area.field->hasFocus(); }, 2s));
  notifier.showDetail(hostDownload(5));
  EXPECT_EQ(excluded.count(), 0) << "docked beside the content";
  EXPECT_TRUE(area.field->hasFocus());

  area.showAt(1000);
  ASSERT_EQ(excluded.count(), 1);
  EXPECT_TRUE(excluded.takeFirst().at(0).toBool());
  EXPECT_TRUE(area.host->property("stackExcludedFromFocus").toBool());
  // Focus has left the covered content for the panel.
  QWidget* focus = QApplication::focusWidget();
  EXPECT_TRUE(focus && (focus == area.host->panel() || area.host->panel()->isAncestorOf(focus)));

  // Hiding the panel for a batch selection gives the stack back.
  area.host->setBatchSelectionEmpty(false);
  ASSERT_EQ(excluded.count(), 1);
  EXPECT_FALSE(excluded.takeFirst().at(0).toBool());
  area.host->setBatchSelectionEmpty(true);
  ASSERT_EQ(excluded.count(), 1);
  EXPECT_TRUE(excluded.takeFirst().at(0).toBool());
  area.showAt(1400);
  ASSERT_EQ(excluded.count(), 1);
  EXPECT_FALSE(excluded.takeFirst().at(0).toBool());
}

TEST_F(RightPanelHostTest, BodiesFollowTheItemAndSurviveHiding) {
  std::vector<RightPanelState> made;
  PanelContentArea area(notifier, [&](const RightPanelState& state, QWidget*) -> RightPanelItemBody* {
    made.push_back(state);
    return new RecordingPanelBody(state);
  });
  area.showAt(1400);
  const auto body = [&] { return dynamic_cast<RecordingPanelBody*>(area.host->panel()->body()); };

  notifier.showDetail(hostDownload(1));
  ASSERT_EQ(made.size(), 1u);
  QPointer<RecordingPanelBody> first = body();
  ASSERT_TRUE(first);
  EXPECT_EQ(area.host->panel()->bodyKey(), QStringLiteral("item_1"));
  EXPECT_TRUE(first->visible);

  // A play request for the same download reaches the same body.
  notifier.showDetail(hostDownload(1), true);
  notifier.showDetail(hostDownload(1), true);
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(body(), first);
  EXPECT_EQ(first->updates, 2);
  EXPECT_TRUE(first->state.autoPlay);
  EXPECT_EQ(first->state.playRequest, 2);

  // Batch selection and destinations without the panel hide it with its body kept and told.
  for (const auto& hide : std::vector<std::function<void(bool)>>{
           [&](bool on) { area.host->setBatchSelectionEmpty(!on); },
           [&](bool on) { area.host->setDestination(on ? 3 : 0); },
           [&](bool on) { area.host->setDestination(on ? 1000 : 1018); },
       }) {
    hide(true);
    EXPECT_FALSE(area.host->isVisible());
    EXPECT_EQ(body(), first);
    EXPECT_FALSE(first->visible);
    hide(false);
    EXPECT_TRUE(area.host->isVisible());
    EXPECT_TRUE(first->visible);
  }
  EXPECT_EQ(area.host->destination(), 1018);

  // Another download replaces the body.
  notifier.showDetail(hostDownload(2));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(area.host->panel()->bodyKey(), QStringLiteral("item_2"));

  // An execution without actions keeps the panel's place and draws no body.
  auto session = std::make_shared<PlaylistExecutionSession>();
  session->id = QStringLiteral("run-9");
  session->title = QStringLiteral("Road trip mix");
  notifier.showExecutionDetail(session, std::nullopt);
  EXPECT_TRUE(area.host->isVisible());
  EXPECT_EQ(area.host->panel()->body(), nullptr);
  EXPECT_EQ(area.host->stackInset(), 320);
  notifier.showExecutionDetail(session, RightPanelExecutionActions{});
  EXPECT_EQ(area.host->panel()->bodyKey(), QStringLiteral("execution_run-9"));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made.back().executionId(), QStringLiteral("run-9"));

  notifier.showQuickStart();
  EXPECT_FALSE(area.host->isVisible());
  EXPECT_EQ(area.host->panel()->body(), nullptr);
}

TEST_F(RightPanelHostTest, ScreenshotsDockedAndOverTheScrim) {
  const struct {
    const char* name;
    theme::Brightness brightness;
  } themes[] = {{"light", theme::Brightness::light}, {"dark", theme::Brightness::dark}};
  for (const auto& kind : themes) {
    theme::AppTheme::apply(theme::AppTheme::themeFor(kind.brightness, false, core::Brand::tarnu));
    RightPanelNotifier panelState;
    PanelContentArea area(panelState);
    area.showAt(1100);
    const QImage bare = area.grab().toImage();
    panelState.showDetail(hostDownload(4));
    for (int width : {1400, 1100}) {
      const bool docked = width >= 1160;
      const QString name = QStringLiteral("right-panel-%1-%2").arg(docked ? "docked" : "overlay", kind.name);
      SCOPED_TRACE(name.toStdString());
      area.showAt(width);
      app::testing::runFor(150ms);  // past the body's fade-in
      const QImage shot = area.grab().toImage();
      EXPECT_TRUE(shot.save(shotPath(name)));
      const QRect panel = area.panelRect();
      // The panel's surface and the rule on its content side.
      const theme::AppSemanticColors roles = theme::AppColors::roles();
      EXPECT_EQ(QColor(shot.pixel(panel.right() - 4, panel.bottom() - 4)).rgb(), QColor::fromRgba(roles.surface1).rgb());
      EXPECT_EQ(QColor(shot.pixel(panel.left(), 300)).rgb(), QColor::fromRgba(roles.border).rgb());
      if (docked) continue;
      // Over the scrim the content is darkened by black at 15 %.
      const QColor before(bare.pixel(8, 650));
      const QColor after(shot.pixel(8, 650));
      EXPECT_NEAR(after.red(), before.red() * 0.85, 2);
      EXPECT_NEAR(after.green(), before.green() * 0.85, 2);
      EXPECT_NEAR(after.blue(), before.blue() * 0.85, 2);
    }
  }
}

}  // namespace
}  // namespace app::navigation

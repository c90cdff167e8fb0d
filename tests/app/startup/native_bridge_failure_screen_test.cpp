#include "app/startup/native_bridge_failure_screen.h"

#include "app/startup/session_marker.h"
#include "bridge/native_bridge.h"
#include "core/config/brand_config.h"
#include "core/update/app_update_notifier.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtGui/QFontInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// Listed by hand: a brand missing here is skipped by the download page, corner radius and
// screenshot tests without any failure.
const Brand kAllBrands[] = {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor};

// Each call makes a new exception with the same two 64-character strings, so its text can be
// compared with that of an instance given to a screen earlier.
ExceptionPtr mismatch() {
  return std::make_shared<bridge::NativeBridgeMismatch>(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')));
}

class NativeBridgeFailureScreenTest : public testing::TempDirTest {
 protected:
  // The marker is started in the fixture's temporary directory, so the base class sets up first.
  // The quit test later reads session.json from that same directory.
  void SetUp() override {
    TempDirTest::SetUp();
    marker_.start(QStringLiteral("1"), tempDir().path(), QStringLiteral("1.0.0"));
  }

  // Returned by value so that a test can replace single entries before it builds the screen. The
  // pointers and lambdas refer to this fixture, so a screen must not outlive the test that made
  // it.
  NativeBridgeFailureScreenServices services(Brand brand = Brand::tarnu) {
    NativeBridgeFailureScreenServices services;
    services.brand = &BrandConfig::resolve(brand);
    services.updates = &updates_;
    services.sessionMarker = &marker_;
    // Recording the code instead of ending the process lets the test go on and check that exit was
    // requested exactly once.
    services.exit = [this](int code) { exitCodes_.push_back(code); };
    services.openUrl = [this](const QUrl& url) {
      opened_.push_back(url);
      return true;
    };
    return services;
  }

  // Finds a descendant by object name and type. ASSERT macros need a void function, so a miss is
  // only recorded here and null is returned; callers that go on to use the widget should check it
  // first.
  template <typename T>
  static T* part(const QWidget& screen, const char* name) {
    T* found = screen.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Shown at a size and laid out, as a window would show it.
  static void showAt(QWidget& screen, int width, int height) {
    screen.resize(width, height);
    screen.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&screen));
    QApplication::processEvents();
  }

  // A fixed process id in place of the real one, so the quit test can expect 31337 in the record.
  SessionMarker marker_{[] { return qint64{31337}; }};
  AppUpdateNotifier updates_;
  std::vector<int> exitCodes_;
  std::vector<QUrl> opened_;
};

TEST_F(NativeBridgeFailureScreenTest, OffersOnlyAnOptionalUpdateAndFollowsTheAnswerLive) {
  NativeBridgeFailureScreen screen(mismatch(), services());
  EXPECT_EQ(screen.objectName(), QStringLiteral("native-bridge-failure-screen"));
  auto* update = part<QPushButton>(screen, "native-bridge-failure-update");
  ASSERT_NE(update, nullptr);
  // isVisibleTo asks whether the widget would appear if the screen were shown, so these checks
  // work before the screen has been shown.
  for (const char* always : {"native-bridge-failure-reinstall", "native-bridge-failure-quit"}) {
    ASSERT_NE(part<QPushButton>(screen, always), nullptr);
    EXPECT_TRUE(part<QPushButton>(screen, always)->isVisibleTo(&screen)) << always;
  }
  EXPECT_FALSE(update->isVisibleTo(&screen)) << "no answer yet";

  struct Case {
    std::optional<UpdateCheckResponse> answer;
    bool offered;
  };
  // One screen goes through all the answers in order, so the sequence matters: offered, hidden
  // when mandatory, hidden when nothing is available, offered again, then hidden once the answer
  // is withdrawn. The repeated first answer proves that the button can come back.
  const Case cases[] = {
      {UpdateCheckResponse{true, false}, true},   {UpdateCheckResponse{true, true}, false},
      {UpdateCheckResponse{false, false}, false}, {UpdateCheckResponse{true, false}, true},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    updates_.setAnswer(c.answer);
    EXPECT_EQ(update->isVisibleTo(&screen), c.offered)
        << (c.answer ? c.answer->update_available : -1) << " " << (c.answer ? c.answer->is_mandatory : -1);
  }

  // The last case withdrew the answer and hid the button, so an optional update is set again
  // before the click.
  updates_.setAnswer(UpdateCheckResponse{true, false});
  showAt(screen, 800, 600);
  QTest::mouseClick(update, Qt::LeftButton);
  EXPECT_NE(screen.findChild<QDialog*>(QStringLiteral("update-dialog")), nullptr) << "the offer opens over the screen";
}

TEST_F(NativeBridgeFailureScreenTest, ButtonsKeepTheirOrderAndWrapWhenNarrow) {
  // Here the answer exists before the screen does, so the screen has to read the notifier's
  // current state and not just wait for changes.
  updates_.setAnswer(UpdateCheckResponse{true, false});
  NativeBridgeFailureScreen screen(mismatch(), services());
  const char* order[] = {"native-bridge-failure-update", "native-bridge-failure-reinstall", "native-bridge-failure-quit"};

  showAt(screen, 900, 700);
  auto* column = part<QWidget>(screen, "native-bridge-failure-column");
  ASSERT_NE(column, nullptr);
  EXPECT_LE(column->width(), 440);
  // Compares centres in screen coordinates, with 2 pixels for rounding. A 440 wide column in a 900
  // wide screen would start at 230, and 230 + 220 gives 450.
  EXPECT_NEAR(column->mapTo(&screen, QPoint(column->width() / 2, 0)).x(), screen.width() / 2, 2) << "centred";
  for (int i = 1; i < 3; ++i) {
    const QWidget* before = part<QWidget>(screen, order[i - 1]);
    const QWidget* after = part<QWidget>(screen, order[i]);
    EXPECT_EQ(after->y(), before->y()) << "one row";
    EXPECT_GT(after->x(), before->geometry().right()) << order[i];
  }

  // The resize takes effect in the layout once events are processed. At 260 pixels only the last
  // button must sit below the first; the middle one may be on either row, but none may pass its
  // parent's right edge.
  screen.resize(260, 700);
  QApplication::processEvents();
  EXPECT_GT(part<QWidget>(screen, order[2])->y(), part<QWidget>(screen, order[0])->y()) << "the row wraps";
  for (const char* name : order) {
    const QWidget* button = part<QWidget>(screen, name);
    EXPECT_LE(button->geometry().right(), button->parentWidget()->width()) << name;
  }
}

TEST_F(NativeBridgeFailureScreenTest, DetailsShowTheFailureSelectableAndScrollPastTheirLimit) {
  const auto details = [](const QWidget& screen) { return part<QTextEdit>(screen, "native-bridge-failure-details"); };

  NativeBridgeFailureScreen shortFailure(mismatch(), services());
  showAt(shortFailure, 800, 600);
  QTextEdit* box = details(shortFailure);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->toPlainText(), mismatch()->toString());
  EXPECT_TRUE(box->isReadOnly());
  EXPECT_TRUE(box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(box->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  EXPECT_TRUE(QFontInfo(box->font()).fixedPitch());
  EXPECT_LT(box->height(), 120) << "a short text takes the room it needs";
  EXPECT_EQ(box->width(), part<QWidget>(shortFailure, "native-bridge-failure-column")->width()) << "full width";

  // 100 KB of failure text.
  QString longText;
  // Runs until the text has 102,400 characters, about 1,700 lines, far more than a box 120 pixels
  // high can show.
  for (int line = 0; longText.size() < 100 * 1024; ++line) {
    longText += QStringLiteral("frame %1: a very long native failure line that keeps going\n").arg(line);
  }
  NativeBridgeFailureScreen longFailure(std::make_shared<bridge::NativeCoreError>(longText), services());
  showAt(longFailure, 800, 600);
  box = details(longFailure);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->height(), 120);
  // A maximum above zero means that the text is taller than the viewport and can be scrolled.
  EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
  box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  EXPECT_EQ(box->height(), 120) << "scrolling moves the text, not the box";
}

TEST_F(NativeBridgeFailureScreenTest, QuitStampsTheSessionAndExitsWithZero) {
  NativeBridgeFailureScreen screen(mismatch(), services());
  showAt(screen, 800, 600);
  QTest::mouseClick(part<QPushButton>(screen, "native-bridge-failure-quit"), Qt::LeftButton);

  EXPECT_EQ(exitCodes_, std::vector<int>{0});
  // Reads the file and not the marker object, so the stamp must already be on disk when the click
  // returns.
  const std::optional<SessionRecord> record =
      SessionMarker::readRecord(QDir(tempDir().path()).filePath(QStringLiteral("session.json")));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->state, QStringLiteral("ended"));
  EXPECT_EQ(record->reason, QStringLiteral("bridge"));
  EXPECT_EQ(record->pid, 31337);
}

TEST_F(NativeBridgeFailureScreenTest, ReinstallOpensTheBrandsDownloadPage) {
  for (Brand brand : kAllBrands) {
    // The list belongs to the fixture and would otherwise carry the previous brand's address into
    // this comparison.
    opened_.clear();
    NativeBridgeFailureScreen screen(mismatch(), services(brand));
    QTest::mouseClick(part<QPushButton>(screen, "native-bridge-failure-reinstall"), Qt::LeftButton);
    EXPECT_EQ(opened_, std::vector<QUrl>{BrandConfig::resolve(brand).websiteUrl()}) << brandName(brand).toStdString();
  }

  opened_.clear();
  NativeBridgeFailureScreenServices overridden = services(Brand::pelmor);
  // The override must win over the brand's own website address, which the loop above expects when
  // none is set.
  overridden.website.downloadPageOverride = QUrl(QStringLiteral("http://127.0.0.1:9/download"));
  overridden.openUrl = [this](const QUrl& url) {
    opened_.push_back(url);
    return false;  // a browser that does not start changes nothing on screen
  };
  NativeBridgeFailureScreen screen(mismatch(), std::move(overridden));
  QTest::mouseClick(part<QPushButton>(screen, "native-bridge-failure-reinstall"), Qt::LeftButton);
  EXPECT_EQ(opened_, std::vector<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:9/download"))});
  EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(NativeBridgeFailureScreenTest, EveryActionWorksFromTheKeyboard) {
  NativeBridgeFailureScreen screen(mismatch(), services());
  showAt(screen, 800, 600);
  // QApplication::focusWidget() gives a widget only while one of the application's windows is
  // active, and the key clicks below are sent to that widget.
  QApplication::setActiveWindow(&screen);
  auto* reinstall = part<QPushButton>(screen, "native-bridge-failure-reinstall");
  auto* quit = part<QPushButton>(screen, "native-bridge-failure-quit");
  for (const QPushButton* button : {reinstall, quit}) {
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    EXPECT_FALSE(button->accessibleName().isEmpty());
  }

  reinstall->setFocus(Qt::TabFocusReason);
  QTest::keyClick(reinstall, Qt::Key_Space);
  EXPECT_EQ(opened_.size(), 1u);
  // No update answer is set, so the update button is hidden and Tab goes from reinstall to quit
  // and then to the details box.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), quit);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), part<QWidget>(screen, "native-bridge-failure-details"));

  // Sent to the screen while the details box has the focus, so the shortcut must work without the
  // quit button being focused.
  QTest::keyClick(&screen, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(exitCodes_, std::vector<int>{0}) << "Ctrl+Q quits as the button does";
}

TEST_F(NativeBridgeFailureScreenTest, BrandsSetTheCornerRadiusAndTheName) {
  for (Brand brand : kAllBrands) {
    const BrandConfig& config = BrandConfig::resolve(brand);
    // Only tarnu has the small radius of 3; the other listed brands share 12.
    EXPECT_EQ(NativeBridgeFailureScreen::cornerRadius(config), brand == Brand::tarnu ? 3 : 12);
    NativeBridgeFailureScreen screen(mismatch(), services(brand));
    auto* body = part<QLabel>(screen, "native-bridge-failure-body");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->text().contains(config.displayName())) << body->text().toStdString();
  }
}

// Pictures to look at: every brand in light, the main brand also in dark and in a narrow window.
TEST_F(NativeBridgeFailureScreenTest, Screenshots) {
  // Set before any screen is built so that the pictures include the update button.
  updates_.setAnswer(UpdateCheckResponse{true, false});
  const QDir directory(testing::screenshotDirectory());
  const auto save = [&](QWidget& screen, const QString& name, int width, int height) {
    showAt(screen, width, height);
    EXPECT_TRUE(screen.grab().save(directory.filePath(name))) << name.toStdString();
  };
  for (Brand brand : kAllBrands) {
    NativeBridgeFailureScreen screen(mismatch(), services(brand));
    save(screen, QStringLiteral("native-bridge-failure-%1-light.png").arg(brandName(brand)), 900, 640);
  }

  // setColor without a colour group sets the active, inactive and disabled colours alike, so the
  // picture does not depend on whether the window has the focus.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
  dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
  dark.setColor(QPalette::Base, QColor(0x2a, 0x2b, 0x2f));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
  dark.setColor(QPalette::Button, QColor(0x2a, 0x2b, 0x2f));
  dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
  dark.setColor(QPalette::Mid, QColor(0x5a, 0x5c, 0x63));
  dark.setColor(QPalette::Highlight, QColor(0x5b, 0x8d, 0xef));
  dark.setColor(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
  // The theme sets the application's palette; the screen's style sheet reads its roles.
  const QPalette light = QApplication::palette();
  QApplication::setPalette(dark);
  {
    NativeBridgeFailureScreen darkScreen(mismatch(), services());
    save(darkScreen, QStringLiteral("native-bridge-failure-tarnu-dark.png"), 900, 640);
  }
  // The palette is shared by the whole process: without this, the narrow picture and later tests
  // would be dark. The dark screen is already destroyed by the end of its block.
  QApplication::setPalette(light);

  NativeBridgeFailureScreen narrow(mismatch(), services());
  save(narrow, QStringLiteral("native-bridge-failure-tarnu-narrow.png"), 300, 520);
}

}  // namespace
}  // namespace app::core

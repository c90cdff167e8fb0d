// Drops on the main window as a file manager and a browser build them: the items they carry, the
// hand-off to the home screen, the toasts, and the drag-hover overlay as a user sees it.

#include "widgets/navigation/drop_handler.h"

#include "core/config/brand_config.h"
#include "core/links/batch_import_service.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/drop_hover_overlay.h"
#include "widgets/navigation/drop_url_collector.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace app::navigation {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using L = l10n::AppLocalizations;

// One toast as the handler asked for it; an empty duration means it passed none. The defaulted
// comparison lets a whole list be checked at once, so a wrong count, order, text or duration
// fails.
struct DropToastSeen {
  QString message;
  std::optional<std::chrono::milliseconds> duration;
  bool operator==(const DropToastSeen&) const = default;
};

// The home screen and the shell as far as a drop reaches them.
struct DropShellStandIn {
  // The callbacks read this flag and `studio` when they are called, not when `actions` builds
  // them, so a test may still change them later.
  bool homePresent = true;
  bool studio = false;
  int homeVisits = 0;
  QStringList started;
  QStringList batchTexts;
  std::vector<DropToastSeen> toasts;
  // The toast on screen when the batch import opened (real toasts only).
  QString toastAtBatchImport;
  QPointer<QWidget> window;
  // Runs while the drop waits for the home screen.
  std::function<void()> whileWaitingForHome;

  // With `recordToasts` false the handler shows its real toasts on the window.
  DropActions actions(bool recordToasts) {
    DropActions made;
    made.navigateToHome = [this] { ++homeVisits; };
    made.hasHomeScreen = [this] { return homePresent; };
    // The hook runs before the first suspension, at the point where the drop has asked for home
    // and starts to wait. The zero-length sleep then hands control to the event loop, so the
    // handler meets a real wait instead of an answer that is ready at once.
    made.waitForHomeScreen = [this]() -> QCoro::Task<bool> {
      if (whileWaitingForHome) whileWaitingForHome();
      co_await QCoro::sleepFor(0ms);
      co_return homePresent;
    };
    made.setUrlAndStart = [this](QString url) -> QCoro::Task<void> {
      started.append(url);
      co_return;
    };
    made.showBatchImport = [this](QString text) -> QCoro::Task<void> {
      batchTexts.append(text);
      // Copies the message at the moment the import opens. A toast shown afterwards would leave
      // the copy empty, which makes the order of warning and import testable.
      if (const controls::SnackToast* toast = controls::AppSnackBar::current(window)) {
        toastAtBatchImport = toast->message();
      }
      co_return;
    };
    if (recordToasts) {
      made.showToast = [this](const QString& message, std::optional<std::chrono::milliseconds> duration) {
        toasts.push_back({message, duration});
      };
    }
    made.studioShown = [this] { return studio; };
    return made;
  }
};

// Counts from 0: 101 links end in /0 to /100, and the first hundred stop at /99.
QStringList dropHandlerLinks(int count) {
  QStringList links;
  for (int i = 0; i < count; ++i) links.append(QStringLiteral("https://example.com/watch/%1").arg(i));
  return links;
}

// Drag data from another program: the bytes as that program offered them. (Data built in this
// process would pass text/uri-list through QUrl, which rewrites links.)
class DropForeignMimeData final : public QMimeData {
 public:
  explicit DropForeignMimeData(std::vector<std::pair<QString, QByteArray>> offered) : offered_(std::move(offered)) {}

  QStringList formats() const override {
    QStringList names;
    for (const auto& [format, bytes] : offered_) names.append(format);
    return names;
  }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    // The first entry with the format wins. A request for a QString is decoded as UTF-8, any other
    // gets the raw bytes, and a format that was not offered gives an invalid QVariant.
    for (const auto& [name, bytes] : offered_) {
      if (name != format) continue;
      if (type.id() == QMetaType::QString) return QString::fromUtf8(bytes);
      return bytes;
    }
    return {};
  }

 private:
  std::vector<std::pair<QString, QByteArray>> offered_;
};

std::shared_ptr<QMimeData> dropForeignData(std::initializer_list<std::pair<const char*, const char*>> offered) {
  std::vector<std::pair<QString, QByteArray>> list;
  // The bytes are read as a C string and end at the first NUL, so data with a NUL inside cannot be
  // passed this way.
  for (const auto& [format, bytes] : offered) list.emplace_back(QString::fromLatin1(format), QByteArray(bytes));
  return std::make_shared<DropForeignMimeData>(std::move(list));
}

// Runs one drop to its end.
void dropAndWait(DropHandler& handler, QStringList items) {
  bool finished = false;
  // Connected before the drop starts, because the signal can come while the task is awaited. It is
  // cut again below, since the lambda refers to a local variable and the handler outlives this
  // call.
  const QMetaObject::Connection connection =
      QObject::connect(&handler, &DropHandler::dropFinished, [&finished] { finished = true; });
  app::testing::awaitTask(handler.handleDrop(std::move(items)), 20s);
  QObject::disconnect(connection);
  EXPECT_TRUE(finished);
}

class DropHandlerTest : public app::testing::TempDirTest {
 protected:
  // Language and theme belong to the whole process, and the overlay test changes both. Without the
  // reset, a later test could compare English text such as "2 items skipped" with another
  // language. This runs even when an ASSERT ended the test early.
  void TearDown() override {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    app::testing::runFor(20ms);
  }

  QString listFile(const QString& name, const QStringList& links) {
    return tempDir().writeFile(name, links.join(QStringLiteral("\n")).toUtf8() + "\n");
  }
  // One byte over the limit, the smallest size that is refused. The .txt name still makes it a
  // supported item, so its loss gets reported.
  QString oversizedList() {
    return tempDir().writeFile(QStringLiteral("large.txt"), QByteArray(kMaxDroppedListBytes + 1, 'x'));
  }
  // A FIFO named like a list file, in a folder of its own.
  QString fifoList() {
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so code that
    // simply opened the file would hang. mkfifo fails on an existing path, so call this once per
    // test.
    const QString path = tempDir().filePath(QStringLiteral("pipe/list.txt"));
    EXPECT_TRUE(QDir().mkpath(tempDir().filePath(QStringLiteral("pipe"))));
    EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    return path;
  }
  static QString shotPath(const QString& name) {
    QDir dir(app::testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("navigation"));
    return dir.filePath(QStringLiteral("navigation/") + name + QStringLiteral(".png"));
  }
};

TEST_F(DropHandlerTest, TheItemsOfADropAreItsUriListElseItsTextLines) {
  struct Case {
    const char* name;
    std::shared_ptr<QMimeData> data;
    QStringList items;
  };
  auto inProcess = std::make_shared<QMimeData>();
  inProcess->setUrls({QUrl::fromLocalFile(QStringLiteral("/home/me/Ünïcode.txt")), QUrl(QStringLiteral("https://a.example/x"))});
  const Case cases[] = {
      {"a file manager's files",
       dropForeignData({{"text/uri-list", "file:///home/me/my%20links.txt\r\nfile:///home/me/%C3%9Cn%C3%AFcode.png\r\n"}}),
       {QStringLiteral("/home/me/my links.txt"), QStringLiteral("/home/me/Ünïcode.png")}},
      {"a browser's link, also as text",
       dropForeignData({{"text/uri-list", "https://example.com/watch?v=1&t=2\r\n"},
                        {"text/plain", "https://example.com/watch?v=1&t=2"}}),
       {QStringLiteral("https://example.com/watch?v=1&t=2")}},
      {"comments, blank lines, localhost and links left as written",
       dropForeignData({{"text/uri-list",
                         "# dragged from somewhere\r\n\r\nfile://localhost/tmp/a%20b.txt\r\nHTTPS://EXAMPLE.COM/A\r\n"
                         "https://example.com/a%20b?q=%7E\r\nfile://otherhost/share/c.txt\r\n"}}),
       {QStringLiteral("/tmp/a b.txt"), QStringLiteral("HTTPS://EXAMPLE.COM/A"),
        QStringLiteral("https://example.com/a%20b?q=%7E"), QStringLiteral("file://otherhost/share/c.txt")}},
      {"plain text lines", dropForeignData({{"text/plain", "https://a.example/x\n\n  https://b.example/y \r\n"}}),
       {QStringLiteral("https://a.example/x"), QStringLiteral("https://b.example/y")}},
      {"a picture only", dropForeignData({{"image/png", "\x89PNG"}}), {}},
      {"links of this process", inProcess, {QStringLiteral("/home/me/Ünïcode.txt"), QStringLiteral("https://a.example/x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DropHandler::pathTexts(*c.data), c.items);
  }
}

// Runs the whole decision with recorded callbacks. Whether an item is supported by its scheme or
// name decides if home is visited; how many links the items yield decides between a direct start,
// the batch import and a warning. The oversized list shows the difference: supported by name, it
// causes one home visit, yet it yields no text and ends in the toast about no valid links.
TEST_F(DropHandlerTest, ADropStartsOneLinkOrOpensTheBatchImportAndWarnsAboutWhatItCouldNotUse) {
  const QString link = QStringLiteral("https://example.com/watch/1");
  const QString oneLinkList = listFile(QStringLiteral("one.txt"), {link});
  const QString large = oversizedList();
  const QString picture = tempDir().writeFile(QStringLiteral("picture.png"), "\x89PNG");
  const QStringList hundredAndOne = dropHandlerLinks(101);
  const DropToastSeen noValidUrls{L::homeBatchDownloadNoValidUrls(), std::nullopt};

  struct Case {
    const char* name;
    QStringList items;
    bool studio = false;
    bool homePresent = true;
    int homeVisits = 0;
    QStringList started;
    QStringList batchTexts;
    std::vector<DropToastSeen> toasts;
  };
  // A picture beside a list of one link brings no toast, while an oversized list beside it brings
  // a count of one: unsupported kinds are not reported as skipped. In the 101-link row, /0 to /99
  // form the text and /100 is the one reported. Without a home screen, even the oversized list
  // goes unreported.
  const Case cases[] = {
      {"one web link starts at once", {link}, false, true, 1, {link}, {}, {}},
      {"one web link without a home screen", {link}, false, false, 1, {}, {}, {}},
      {"a capital scheme is no web link", {QStringLiteral("HTTPS://EXAMPLE.COM/watch/1")}, false, true, 0, {}, {}, {noValidUrls}},
      {"nothing supported on the studio is silent", {QStringLiteral("HTTPS://EXAMPLE.COM/watch/1"), picture}, true, true, 0,
       {}, {}, {}},
      {"only an oversized list goes home and finds nothing", {large}, false, true, 1, {}, {}, {noValidUrls}},
      {"a picture and a list of one link start that link", {picture, oneLinkList}, false, true, 1, {link}, {}, {}},
      {"two links open the batch import", dropHandlerLinks(2), false, true, 1, {},
       {dropHandlerLinks(2).join(u'\n')}, {}},
      {"101 links open the first hundred and report one skipped", hundredAndOne, false, true, 1, {},
       {hundredAndOne.mid(0, 100).join(u'\n')}, {{L::itemsSkipped(1), 6000ms}}},
      {"a clean single beside an oversized list starts and reports it", {oneLinkList, large}, false, true, 1, {link},
       {}, {{L::itemsSkipped(1), 6000ms}}},
      {"no home screen: nothing after the switch", {link, link, large}, false, false, 1, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropShellStandIn shell;
    shell.studio = c.studio;
    shell.homePresent = c.homePresent;
    DropHandler handler(nullptr, shell.actions(true));
    dropAndWait(handler, c.items);
    EXPECT_EQ(shell.homeVisits, c.homeVisits);
    EXPECT_EQ(shell.started, c.started);
    EXPECT_EQ(shell.batchTexts, c.batchTexts);
    EXPECT_EQ(shell.toasts, c.toasts);
  }
  EXPECT_EQ(L::itemsSkipped(2), QStringLiteral("2 items skipped"));
}

// The 101 links would earn both a warning and a batch import, so a coroutine that carried on after
// its handler was destroyed would leave traces in the recorded lists.
TEST_F(DropHandlerTest, ADropWhoseHandlerGoesAwayWhileWaitingForHomeStopsQuietly) {
  DropShellStandIn shell;
  auto handler = std::make_unique<DropHandler>(nullptr, shell.actions(true));
  bool finished = false;
  QObject::connect(handler.get(), &DropHandler::dropFinished, [&finished] { finished = true; });
  // Installed after the callbacks were made, which works because they look the hook up when
  // called. Holding the unique_ptr by reference lets it destroy the handler in the middle of that
  // handler's own `handleDrop`.
  shell.whileWaitingForHome = [&handler] { handler.reset(); };
  app::testing::awaitTask(handler->handleDrop(dropHandlerLinks(101)), 20s);
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(shell.homeVisits, 1);
  // Neither the warning about the 101st link nor the batch import.
  EXPECT_TRUE(shell.toasts.empty());
  EXPECT_TRUE(shell.batchTexts.isEmpty());
  EXPECT_FALSE(finished);
}

// A real window with the drop target and the overlay, fed the events the desktop's drag service
// delivers.
class DropWindow final : public QWidget {
 public:
  explicit DropWindow(DropShellStandIn& shell) {
    resize(1000, 680);
    auto* column = new QVBoxLayout(this);
    field = new QLineEdit;
    column->addWidget(field);
    auto* content = new QLabel(QStringLiteral("Home"));
    content->setAlignment(Qt::AlignCenter);
    column->addWidget(content, 1);
    shell.window = this;
    handler = new DropHandler(this, shell.actions(false), this);
    target = new DropTarget(this, handler);
    overlay = new DropHoverOverlay(this);
    overlay->follow(handler);
  }

  // Delivers a drag's enter and drop as the platform would, to the window or a widget in it.
  bool enter(const QMimeData& data, Qt::DropActions actions = kAll, QWidget* receiver = nullptr) {
    // The event only points to the data, which has to live through the call. sendEvent delivers at
    // once, so the acceptance can be read straight afterwards.
    QDragEnterEvent event(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver ? receiver : this, &event);
    return event.isAccepted();
  }
  Qt::DropAction drop(const QMimeData& data, Qt::DropActions actions = kAll, QWidget* receiver = nullptr) {
    QDropEvent event(QPointF(22, 21), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver ? receiver : this, &event);
    // An event that nobody accepted can still carry a proposed action, so a refusal is reported as
    // IgnoreAction.
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
  }
  void leave(QWidget* receiver = nullptr) {
    QDragLeaveEvent event;
    QApplication::sendEvent(receiver ? receiver : this, &event);
  }

  static constexpr Qt::DropActions kAll = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QLineEdit* field;

  DropHandler* handler;
  DropTarget* target;
  DropHoverOverlay* overlay;
};

// Call it right after `drop`, without running the event loop in between. It connects only now, so
// a drop that had already finished would be missed.
bool waitForDrop(DropHandler* handler) {
  bool finished = false;
  QObject::connect(handler, &DropHandler::dropFinished, handler, [&finished] { finished = true; });
  return app::testing::runUntil([&finished] { return finished; }, 20s);
}

TEST_F(DropHandlerTest, ABrowsersLinkDroppedOnTheWindowStartsAtOnce) {
  DropShellStandIn shell;
  DropWindow window(shell);
  window.show();
  // The visibility checks need this: a child widget counts as visible only while its window is
  // shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QString link = QStringLiteral("https://example.com/watch?v=abc&list=x");
  const std::shared_ptr<QMimeData> dropped =
      dropForeignData({{"text/uri-list", "https://example.com/watch?v=abc&list=x\r\n"},
                       {"text/plain", "https://example.com/watch?v=abc&list=x"}});
  const QMimeData& data = *dropped;
  ASSERT_TRUE(window.enter(data));
  EXPECT_TRUE(window.handler->hovering());
  EXPECT_TRUE(window.overlay->isVisible());
  // A link is copied whatever the source proposed.
  EXPECT_EQ(window.drop(data, Qt::MoveAction | Qt::CopyAction), Qt::CopyAction);
  // Checked before the event loop runs again, so hover and overlay have to end within the drop
  // event itself, not once the link has started.
  EXPECT_FALSE(window.handler->hovering());
  EXPECT_FALSE(window.overlay->isVisible());
  ASSERT_TRUE(waitForDrop(window.handler));
  EXPECT_EQ(shell.homeVisits, 1);
  EXPECT_EQ(shell.started, QStringList{link});
  EXPECT_TRUE(shell.batchTexts.isEmpty());
  EXPECT_EQ(controls::AppSnackBar::current(&window), nullptr);
}

// Five items go in: two links, a list of three links, an oversized list and a FIFO. The first
// three yield five links in drop order; the last two yield none and make up the "2 items skipped".
TEST_F(DropHandlerTest, LinksAndFilesDroppedTogetherOpenTheBatchImportWithASixSecondWarning) {
  DropShellStandIn shell;
  DropWindow window(shell);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QStringList three = {QStringLiteral("https://c.example/v/3"), QStringLiteral("https://d.example/v/4"),
                             QStringLiteral("https://e.example/v/5")};
  const QString list = listFile(QStringLiteral("my links.txt"), three);
  // Links as a browser offers them, files as a file manager does: percent-encoded file URLs.
  QByteArray uriList = "https://a.example/v/1\r\nhttps://b.example/v/2\r\n";
  for (const QString& path : {list, oversizedList(), fifoList()}) uriList += QUrl::fromLocalFile(path).toEncoded() + "\r\n";
  ASSERT_TRUE(uriList.contains("my%20links.txt"));
  DropForeignMimeData data({{QStringLiteral("text/uri-list"), uriList}});
  ASSERT_TRUE(window.enter(data));
  ASSERT_EQ(window.drop(data), Qt::CopyAction);
  ASSERT_TRUE(waitForDrop(window.handler));

  EXPECT_EQ(shell.homeVisits, 1);
  EXPECT_TRUE(shell.started.isEmpty());
  ASSERT_EQ(shell.batchTexts.size(), 1);
  EXPECT_EQ(core::BatchImportService::parseUrls(shell.batchTexts.front()).validUrls,
            QStringList({QStringLiteral("https://a.example/v/1"), QStringLiteral("https://b.example/v/2")}) + three);
  // The warning came first and stays for 6 s.
  EXPECT_EQ(shell.toastAtBatchImport, QStringLiteral("2 items skipped"));
  // The copy checked above shows that the toast was up when the import opened; this lookup shows
  // that it is still there after the drop has finished.
  const controls::SnackToast* toast = controls::AppSnackBar::current(&window);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->message(), QStringLiteral("2 items skipped"));
  EXPECT_EQ(toast->duration(), 6000ms);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_TRUE(window.grab().save(shotPath(QStringLiteral("drop-skipped-toast"))));
  controls::AppSnackBar::dismiss(&window);
}

TEST_F(DropHandlerTest, TheWindowRefusesOtherDragsAndForgetsOnesThatLeave) {
  DropShellStandIn shell;
  DropWindow window(shell);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QMimeData picture;
  picture.setData(QStringLiteral("image/png"), "\x89PNG");
  EXPECT_FALSE(window.enter(picture));
  EXPECT_FALSE(window.handler->hovering());

  QMimeData text;
  text.setText(QStringLiteral("https://example.com/watch/1"));
  // A source that only offers a move is refused: a copy is all a drop may be.
  EXPECT_FALSE(window.enter(text, Qt::MoveAction));
  // The same text is taken once a copy is among the offered actions, so the refusal above is due
  // to the action, not the data.
  ASSERT_TRUE(window.enter(text));
  EXPECT_TRUE(window.overlay->isVisible());
  window.leave();
  EXPECT_FALSE(window.handler->hovering());
  EXPECT_FALSE(window.overlay->isVisible());

  // The studio has its own drop zone: hovering, but no overlay.
  shell.studio = true;
  ASSERT_TRUE(window.enter(text));
  EXPECT_TRUE(window.handler->hovering());
  EXPECT_FALSE(window.overlay->isVisible());
  window.leave();
}

// A QLineEdit takes text drops by itself and would insert the links. The events are sent to the
// field, yet the window has to win, so the text typed beforehand must stay unchanged.
TEST_F(DropHandlerTest, ADropOnATextFieldInsideTheWindowIsTheWindowsDrop) {
  DropShellStandIn shell;
  DropWindow window(shell);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.field->setText(QStringLiteral("typed"));

  const std::shared_ptr<QMimeData> links =
      dropForeignData({{"text/plain", "https://a.example/v/1\nhttps://b.example/v/2"}});
  ASSERT_TRUE(window.enter(*links, DropWindow::kAll, window.field));
  EXPECT_TRUE(window.overlay->isVisible());
  ASSERT_EQ(window.drop(*links, DropWindow::kAll, window.field), Qt::CopyAction);
  ASSERT_TRUE(waitForDrop(window.handler));
  EXPECT_EQ(shell.batchTexts, QStringList{QStringLiteral("https://a.example/v/1\nhttps://b.example/v/2")});
  EXPECT_EQ(window.field->text(), QStringLiteral("typed"));

  // Kinds the window does not take stay with the widget they reached.
  const std::shared_ptr<QMimeData> picture = dropForeignData({{"image/png", "\x89PNG"}});
  EXPECT_FALSE(window.enter(*picture, DropWindow::kAll, window.field));
  EXPECT_FALSE(window.handler->hovering());
}

// One appearance to check. `name` labels failures and becomes part of the screenshot's file name,
// so two looks with the same name would overwrite each other's picture.
struct DropOverlayLook {
  const char* name;
  Brand brand;
  theme::Brightness brightness;
  bool highContrast;
  const char* language;
  QSize size;
};

// Takes a picture of the window before the drag and one during it, then compares single pixels.
// The expected wash is computed from the first picture, so the check works in any theme without
// fixed colours.
TEST_F(DropHandlerTest, TheHoverOverlayWashesTheWindowAndCentresItsCard) {
  const DropOverlayLook looks[] = {
      {"tarnu-light", Brand::tarnu, theme::Brightness::light, false, "en", {1000, 680}},
      {"tarnu-dark", Brand::tarnu, theme::Brightness::dark, false, "en", {1000, 680}},
      {"pelmor-light", Brand::pelmor, theme::Brightness::light, false, "en", {1000, 680}},
      {"dorvick-hc-dark", Brand::dorvick, theme::Brightness::dark, true, "en", {1000, 680}},
      {"tarnu-rtl", Brand::tarnu, theme::Brightness::light, false, "ar", {1000, 680}},
      {"tarnu-narrow-de", Brand::tarnu, theme::Brightness::light, false, "de", {420, 500}},
  };
  for (const DropOverlayLook& look : looks) {
    SCOPED_TRACE(look.name);
    ASSERT_TRUE(l10n::activateLanguage(QString::fromLatin1(look.language)));
    theme::AppTheme::apply(theme::AppTheme::themeFor(look.brightness, look.highContrast, look.brand));
    DropShellStandIn shell;
    DropWindow window(shell);
    window.resize(look.size);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window system may apply the size late, and both the first picture and the coordinates
    // below depend on the final size.
    ASSERT_TRUE(app::testing::runUntil([&] { return window.size() == look.size; }, 3s));
    const QImage before = window.grab().toImage();

    QMimeData data;
    data.setText(QStringLiteral("https://example.com/watch/1"));
    ASSERT_TRUE(window.enter(data));
    app::testing::runFor(30ms);
    // The pixels below are looked up with widget coordinates, which match the image at a device
    // pixel ratio of 1.
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(shot.save(shotPath(QStringLiteral("drop-overlay-") + QString::fromLatin1(look.name))));

    EXPECT_EQ(window.overlay->geometry(), window.rect());
    const theme::AppSemanticColors roles = theme::AppColors::roles();
    const QRect card = window.overlay->cardRect();
    // QRect::center works in whole pixels: a 1000 x 680 window has its centre at (499, 339), and
    // the card has to hit exactly that point.
    EXPECT_EQ(card.center(), window.rect().center()) << card.x() << "," << card.y();
    // Matters most for the 420-pixel window, where a wide card could stick out. QRect::right is
    // the last column inside, so the limit there is 419.
    EXPECT_GE(card.left(), 0);
    EXPECT_LE(card.right(), window.width() - 1);
    // The card is the first surface colour inside its accent border.
    EXPECT_EQ(QColor(shot.pixel(card.left() + 8, card.center().y())).rgb(), QColor::fromRgba(roles.surface1).rgb());
    // Sampled at half height, away from the corners. The tolerance of 40 per channel leaves room
    // for an edge pixel that blends with its neighbours.
    const QColor border(shot.pixel(card.left(), card.center().y()));
    const QColor accent = QColor::fromRgba(roles.accent);
    EXPECT_NEAR(border.red(), accent.red(), 40);
    EXPECT_NEAR(border.green(), accent.green(), 40);
    EXPECT_NEAR(border.blue(), accent.blue(), 40);
    // Outside the card, the window shows through a 12 % accent wash.
    const QColor under(before.pixel(5, 5));
    const QColor washed(shot.pixel(5, 5));
    // Example for one channel: 255 under the wash and 100 in the accent give 224.4 + 12 = 236.4,
    // rounded to 236, so 234 to 238 pass. The margin absorbs rounding in the blending.
    EXPECT_NEAR(washed.red(), qRound(under.red() * 0.88 + accent.red() * 0.12), 2);
    EXPECT_NEAR(washed.green(), qRound(under.green() * 0.88 + accent.green() * 0.12), 2);
    EXPECT_NEAR(washed.blue(), qRound(under.blue() * 0.88 + accent.blue() * 0.12), 2);
    window.leave();
  }
}

}  // namespace
}  // namespace app::navigation

// The source download dialog in a real window over Debian's yt-dlp and a loopback page of 45
// videos: the home route opens it on the probed collection, the keyboard picks across three
// pages, the review list removes one, the names are typed, and the submission is accepted as a
// durable execution in a real database file.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/errors/result.h"
#include "core/files/file_utils.h"
#include "features/browse/browse_providers.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/engines/public/article/article_visual_metadata.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/following/public/data/youtube_channel_repository.h"
#include "features/home/batch/home_source_executions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/home/source_dialog/source_picker_routing.h"
#include "l10n/app_localizations.h"
#include "core/l10n/localization_layer.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/gallery/gallery_dl_data_source.h"
#include "features/settings/public/cookies/browser_cookie_import_service.h"
#include "support/await_task.h"
#include "support/fake_source_tools.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using l10n::AppLocalizations;

// Builds a page of numbered clips, counted from 1, so that a count of 3 gives /clip1.mp4 to
// /clip3.mp4. The sources are root-relative and resolve against whichever port the loopback server
// got. The page title matters too: the dialog offers it as the folder name, and a blank playlist
// name falls back to it.
QByteArray videoPage(int count) {
  QByteArray page = "<html><head><title>Forty five clips</title></head><body>";
  for (int i = 1; i <= count; ++i) page += "<video src=\"/clip" + QByteArray::number(i) + ".mp4\"></video>";
  return page + "</body></html>";
}

// Server, host window and probe factory are static and live for the whole suite, while the
// database, its repository and the recorded calls are new for each test. The callbacks from
// routing() capture the fixture, so a dialog opened with them has to be finished before its test
// ends.
class SourceDownloadDialogWindowTest : public app::testing::TempDirTest {
 protected:
  // The server comes first because its base URL goes into the repository's config, and the page is
  // registered before anything can ask for it. The real yt-dlp found on the PATH then reads that
  // page.
  static void SetUpTestSuite() {
    server_ = new app::testing::LoopbackHttpServer;
    server_->addBody(QStringLiteral("/page.html"), videoPage(45), "text/html");
    host_ = new QWidget;
    host_->setObjectName(QStringLiteral("source-dialog-host"));
    host_->resize(1280, 960);
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_));
    executions::YouTubePlaylistRepository::Config config;
    config.ytDlpPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    config.origin = executions::PlaylistLinkOrigin{server_->baseUrl(), server_->baseUrl()};
    auto reader = std::make_shared<executions::YouTubePlaylistRepository>(config);
    // The adapter gets one callback that reads a range of entries and one that loads page
    // metadata; the single link extractor between them is left empty. The first callback holds the
    // repository by shared pointer, so the repository lives as long as the adapter can call it.
    auto adapter = std::make_shared<browse::LegacyDirectMediaBrowseAdapter>(
        [reader](QString url, int start, int end) {
          executions::PlaylistReadOptions options;
          options.startIndex = start;
          options.endIndex = end;
          return reader->getPlaylistInfo(std::move(url), options);
        },
        browse::SingleLinkExtractor{},
        [](QString url, std::optional<QString> proxyUrl) {
          engines::ArticleFetchOptions options;
          options.proxyUrl = std::move(proxyUrl);
          return engines::loadArticleVisualMetadata(std::move(url), std::move(options));
        });
    // The shared pointer itself sits on the heap, so the static member is a plain pointer and the
    // teardown decides when the factory goes, not the destruction of statics at program exit, when
    // QApplication may be gone.
    factory_ = new std::shared_ptr<const browse::SourceProbeCoordinatorFactory>(
        std::make_shared<browse::SourceProbeCoordinatorFactory>(
            [](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); },
            browse::SourceBrowseAdapters{adapter}));
  }
  // Takes things down in the reverse order of their making: the factory that reads from the
  // server, then the host window, then the server itself.
  static void TearDownTestSuite() {
    delete factory_;
    delete host_;
    delete server_;
  }

  // The base set-up has to run first, since the database file is placed in the temporary folder.
  // Each test therefore starts with a database file of its own.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("x.db"))));
    store_ = std::make_shared<executions::SourceExecutionRepository>(*db_);
  }
  // The repository was built on the database, so the fixture lets go of it before closing. The
  // close is awaited and its result checked; the null check covers a set-up that ended before the
  // database was made.
  void TearDown() override {
    store_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Wires the dialog to the suite's factory and to a real acceptance over this test's database.
  // Only the edges are replaced: running an execution, asking the user and showing messages.
  SourcePickerRoutingDependencies routing() {
    SourcePickerRoutingDependencies deps;
    // The lambda captures nothing and reads the static factory, so the coroutine does not depend
    // on the lifetime of the closure that started it.
    deps.services.probeCoordinatorFactory = []() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
      co_return core::Result<SourceDialogServices::Factory>::success(*factory_);
    };
    deps.services.workingPreset = [] { return settings::FormatPresetExtended{}; };
    deps.accept = [this](SourceBrowseDownloadSubmission submission) -> QCoro::Task<bool> {
      // The copy is recorded before the submission is moved into the acceptance below, so the test
      // can compare what the dialog sent with what the database holds.
      submitted.append(submission);
      HomeSourceExecutionDependencies home;
      home.commands.repository = store_;
      // Only the id is noted and no download starts. The test can thus tell that an execution was
      // handed over to run without waiting for any clip.
      home.commands.runExecution = [this](QString id) -> QCoro::Task<void> {
        started.append(id);
        co_return;
      };
      home.commands.canWriteToDirectory = &core::FileUtils::canWriteToDirectory;
      // These answers let the acceptance go ahead without a question to the user: no library root
      // is needed, and one would count as confirmed anyway.
      home.destination.presetNeedsLibraryRoot = [] { return false; };
      home.destination.ensureLibraryRootConfirmed = []() -> QCoro::Task<bool> { co_return true; };
      // Both folders point into the temporary folder, so destinations derived from them stay
      // inside this test's own directory.
      home.destination.libraryRoot = [this] { return tempDir().path(); };
      home.destination.downloadPath = [this] { return tempDir().path(); };
      home.liveWatch.refreshLaunchAtLoginDisabled = []() -> QCoro::Task<bool> { co_return false; };
      home.liveWatch.appName = [] { return QStringLiteral("Tarnu"); };
      home.screen.showSuccess = [](QString) {};
      // Error texts are kept so that a failing or timed out assertion can print what the
      // acceptance complained about.
      home.screen.showError = [this](QString text) { errors.append(text); };
      home.screen.showPrompt = [](QString, QString, std::function<void()>) {};
      // The temporary HomeSourceExecutions lives until the whole awaited expression is finished,
      // suspension included, so nothing else has to keep it alive.
      co_return co_await HomeSourceExecutions(std::move(home)).acceptSourceBrowseExecution(std::move(submission));
    };
    return deps;
  }

  // Starts the home route for the page; true once the dialog shows its first page.
  bool openDialog(bool& done) {
    // Everything the coroutine needs is passed as a parameter and not captured. The closure is a
    // temporary that is gone after this statement, while parameters are kept in the coroutine's
    // frame. The two flags go in as pointers, so the caller's `done` must stay alive until the
    // route has finished and written to it.
    core::runDetached(
        [](SourcePickerRoutingDependencies deps, bool* finished, bool* took) -> QCoro::Task<void> {
          *took = co_await openSourcePickerFor(host_, server_->url(QStringLiteral("/page.html")), std::move(deps));
          *finished = true;
        }(routing(), &done, &took),
        QStringLiteral("[test]"));
    // The visible dialog is looked up on each poll, and the null check comes first because it may
    // not exist yet. The long limit leaves time for a real yt-dlp process to start and read the
    // page.
    const bool shown = runUntil(
        [&] { return dialog() && SourceDialogPresentation(dialog()->controller()).body() == SourceDialogBody::ready; },
        std::chrono::seconds(90));
    if (shown) EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog()));
    return shown;
  }

  // Finds the open dialog among the application's windows, or answers null. Hidden ones are passed
  // over, so a dialog that was closed but not yet deleted is not mistaken for the current one.
  // With two visible the choice would be arbitrary, so the helpers built on this expect one at a
  // time.
  static SourceSearchDownloadDialog* dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<SourceSearchDownloadDialog*>(widget); found && found->isVisible()) return found;
    }
    return nullptr;
  }

  // Looks a child up by object name in the visible dialog, which must exist. The check is an
  // EXPECT because an ASSERT can only stand in a function returning void; the name is printed so a
  // failure says which control was absent.
  template <typename T>
  static T* find(const char* name) {
    T* found = dialog()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Keyboard only: the row becomes current and Space toggles it.
  static void toggleRow(int row) {
    // Rows count from zero on the shown page, not over the whole collection. What Space does
    // depends on the row: a video is picked or dropped, while a playlist row opens as a child
    // source.
    QTableView* table = dialog()->resultsTable();
    table->setFocus();
    table->setCurrentIndex(table->model()->index(row, 0));
    QTest::keyClick(table, Qt::Key_Space);
  }

  // Page numbers start at 1, so the first click on next leads to page 2. All three conditions are
  // needed: the controller must be at rest, have a page, and have the one asked for, since the old
  // page can still be there while the next is read.
  static bool waitForPage(int page) {
    return runUntil([&] {
      const SourceDialogController& c = dialog()->controller();
      return !c.busy() && c.page() && c.page()->pageNumber == page;
    }, std::chrono::seconds(90));
  }

  // Null until the suite's set-up runs. The derived fixture below reaches the same three statics
  // and so builds and deletes them again for its own suite.
  static inline app::testing::LoopbackHttpServer* server_ = nullptr;
  static inline QWidget* host_ = nullptr;
  static inline std::shared_ptr<const browse::SourceProbeCoordinatorFactory>* factory_ = nullptr;
  // Declared before the repository that uses it, so that member destruction, which runs in reverse
  // order, removes the repository first.
  std::unique_ptr<database::AppDatabase> db_;
  std::shared_ptr<executions::SourceExecutionRepository> store_;
  QList<SourceBrowseDownloadSubmission> submitted;
  QStringList started;
  QStringList errors;
  // Written by the detached coroutine with the route's answer; meaningful only after the matching
  // `done` flag is true.
  bool took = false;
};

// The picks are rows 0 and 3 of page 1, row 5 of page 2 and row 4 of page 3. With 20 rows to a
// page these are positions 1, 4, 26 and 45 of the collection. The review then drops position 4,
// and the remaining three are followed through the submission, the database and a reopened window.
TEST_F(SourceDownloadDialogWindowTest, PicksAcrossThreePagesReviewsNamesAndRunsAsAnExecution) {
  // Without yt-dlp the test stops here with a clear reason and does not run into the long wait for
  // a first page.
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty());
  bool done = false;
  ASSERT_TRUE(openDialog(done));
  // The controller belongs to the dialog, so `c` and the presentation over it may be used only
  // until the dialog is submitted and closed further down.
  SourceDialogController& c = dialog()->controller();
  const SourceDialogPresentation v(c);
  EXPECT_EQ(c.request().surface, browse::SourcePickerSurface::search);
  EXPECT_EQ(v.title(), AppLocalizations::sourcePickerTitleDownloadPlaylistVideos());
  EXPECT_EQ(dialog()->resultsTable()->model()->rowCount(), 20);
  // The host is 1280 by 960, so these limits show that the dialog keeps its own maximum size and
  // does not simply fill the window behind it.
  EXPECT_LE(dialog()->width(), 1040);
  EXPECT_LE(dialog()->height(), 900);

  toggleRow(0);
  toggleRow(3);
  QTest::mouseClick(find<QPushButton>("source-next"), Qt::LeftButton);
  ASSERT_TRUE(waitForPage(2));
  toggleRow(5);
  QTest::mouseClick(find<QPushButton>("source-next"), Qt::LeftButton);
  ASSERT_TRUE(waitForPage(3));
  // The 45 clips fill two pages of 20 and leave 5 for the third, after which there is no next page
  // to go to.
  EXPECT_EQ(dialog()->resultsTable()->model()->rowCount(), 5);
  EXPECT_FALSE(find<QPushButton>("source-next")->isEnabled());
  toggleRow(4);
  // The combined selection spans pages: two picks from the first and one from each of the others
  // make 4, although the shown page holds just one of them. The button's count must follow the
  // total.
  EXPECT_EQ(c.selection().combined().entries().size(), 4);
  EXPECT_EQ(find<QPushButton>("source-download-selected")->text(), AppLocalizations::sourcePickerDownloadSelectedCount(4));

  // The review list lists the picks in order; Delete takes the current one out.
  QTest::mouseClick(find<QPushButton>("source-view-selected"), Qt::LeftButton);
  ASSERT_TRUE(c.selection().reviewing());
  QTableView* review = dialog()->reviewList();
  ASSERT_EQ(review->model()->rowCount(), 4);
  review->setFocus();
  // Row 1 of the review list is the second pick, position 4 of the collection. Once it is gone,
  // positions 1, 26 and 45 remain. The button that opened the review also closes it.
  review->setCurrentIndex(review->model()->index(1, 0));
  QTest::keyClick(review, Qt::Key_Delete);
  EXPECT_EQ(review->model()->rowCount(), 3);
  QTest::mouseClick(find<QPushButton>("source-view-selected"), Qt::LeftButton);
  EXPECT_FALSE(c.selection().reviewing());

  // Names as the user types them, bad ones included: the acceptance files them under its rules.
  QLineEdit* folder = find<QLineEdit>("source-folder-name");
  // The folder field starts with the source's title. Selecting all of it first makes the typed
  // text replace that title and not add to it.
  EXPECT_EQ(folder->text(), QStringLiteral("Forty five clips"));
  folder->selectAll();
  QTest::keyClicks(folder, QStringLiteral("  ../Trip/..  "));
  QLineEdit* playlist = find<QLineEdit>("source-playlist-name");
  playlist->selectAll();
  QTest::keyClick(playlist, Qt::Key_Delete);

  // Escape with changes asks first; keeping on editing leaves everything as it was.
  QTest::keyClick(dialog(), Qt::Key_Escape);
  // The question is another modal window above the dialog, so the wait asks for an active modal
  // widget that is not the dialog itself. A bare check for any modal widget would pass at once on
  // the dialog.
  ASSERT_TRUE(runUntil([] { return QApplication::activeModalWidget() && QApplication::activeModalWidget() != dialog(); },
                       std::chrono::seconds(30)));
  // Escape on the question means keep editing. The next step must wait until the dialog is the
  // active modal again, or the click on download could meet a window that is still blocked.
  QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([] { return QApplication::activeModalWidget() == dialog(); }, std::chrono::seconds(30)));
  EXPECT_EQ(c.selection().combined().entries().size(), 3);

  QTest::mouseClick(find<QPushButton>("source-download-selected"), Qt::LeftButton);
  // The flag is set after the route has returned, and the route waits for the acceptance. From
  // here on the submission, the started ids and the database rows can be read without further
  // waiting.
  ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(60))) << errors.join(u'\n').toStdString();
  EXPECT_TRUE(took);
  ASSERT_EQ(submitted.size(), 1);
  const SourceBrowseDownloadSubmission& sent = submitted.front();
  // The dialog trims the outer spaces and nothing more: "  ../Trip/..  " is sent as "../Trip/..",
  // dots and slashes included. The cleared playlist name is sent empty, not replaced by the title
  // at this stage.
  EXPECT_EQ(sent.folderName, QStringLiteral("../Trip/.."));
  EXPECT_EQ(sent.playerPlaylistName, QString());
  EXPECT_EQ(sent.selection.entries().size(), 3);
  EXPECT_EQ(sent.result.kind, browse::SourceKind::fixedCollection);
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
  ASSERT_EQ(started.size(), 1);
  // Reads the table through a plain query and not through the repository, so the check does not
  // rest on the code that wrote the row. Column 0 is the item count and column 1 the playlist
  // name.
  const auto rows = awaitTask(db_->customSelect(
      QStringLiteral("SELECT accepted_item_count, requested_player_playlist_name FROM playlist_execution_sessions"), {}));
  ASSERT_TRUE(rows.isSuccess());
  ASSERT_EQ(rows.dataOrThrow().rows.size(), 1u);
  // The fallback of -1 turns a null or a value that is not a number into a failed comparison
  // instead of an exception.
  EXPECT_EQ(rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1), 3);
  // A blank playlist name falls back to the source's title.
  EXPECT_EQ(rows.dataOrThrow().rows.front().at(1).toText().value_or(QString()), QStringLiteral("Forty five clips"));
  EXPECT_EQ(SourceSearchDownloadDialog::openCount(), 0);

  // Reopened as a batch draft from that submission, the window shows the same choices without
  // reading the source again.
  const int reads = server_->requestCount(QStringLiteral("/page.html"));
  // The draft carries the earlier submission, which already holds the result and the selection, so
  // no probe is needed. `sent` refers into `submitted`; it stays valid because this second window
  // is built without the accept callback and nothing more is appended.
  SourceDialogRequest reopen;
  reopen.input = sent.result.rawInput;
  reopen.mode = browse::SourcePickerMode::batchDraft;
  reopen.initialSubmission = sent;
  SourceSearchDownloadDialog again(std::move(reopen), routing().services, {}, host_);
  // The qualified name picks the inherited QDialog function, whatever the dialog class declares
  // under the same name. It shows the window and returns, which leaves the test in charge of
  // starting the controller.
  again.QDialog::show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  awaitTask(again.controller().start());
  ASSERT_EQ(SourceDialogPresentation(again.controller()).body(), SourceDialogBody::ready);
  // The server's count for the page is the same as before the window opened, which is the proof
  // that the choices came from the submission and not from a new read.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/page.html")), reads);
  // Looks only inside the reopened window. It answers a plain QWidget, so each use below casts to
  // the type it expects.
  const auto in = [&again](const char* name) { return again.findChild<QWidget*>(QString::fromLatin1(name)); };
  EXPECT_EQ(qobject_cast<QLabel*>(in("source-picker-title"))->text(),
            AppLocalizations::sourcePickerTitleSelectPlaylistVideos());
  EXPECT_EQ(qobject_cast<QLineEdit*>(in("source-folder-name"))->text(), QStringLiteral("../Trip/.."));
  // The blanked name shows the title the acceptance filed it under.
  EXPECT_EQ(qobject_cast<QLineEdit*>(in("source-playlist-name"))->text(), QStringLiteral("Forty five clips"));
  EXPECT_EQ(qobject_cast<QCheckBox*>(in("search-create-folder"))->isChecked(), sent.createFolder);
  EXPECT_EQ(qobject_cast<QCheckBox*>(in("search-create-player-playlist"))->isChecked(), sent.createPlayerPlaylist);
  EXPECT_EQ(qobject_cast<QPushButton*>(in("source-download-selected"))->text(),
            AppLocalizations::sourcePickerAddToBatch(3));
  // The shown page ticks exactly its picked rows, and the review list holds the three picks in order.
  const QAbstractItemModel* shownRows = again.resultsTable()->model();
  // Collects the checked rows of the shown page by their tooltip, which holds the title alone and
  // can be compared with the entries of the submission.
  QStringList ticked;
  for (int row = 0; row < shownRows->rowCount(); ++row) {
    if (shownRows->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) {
      ticked.append(shownRows->index(row, 0).data(Qt::ToolTipRole).toString());
    }
  }
  // Splits the three picks in two lists: `picked` holds them all in selection order, `pickedHere`
  // only those whose canonical link is on the shown page. Picks from other pages must not be
  // expected among the ticked rows.
  QStringList pickedHere;
  QStringList picked;
  for (const browse::SourceSelectedEntry& entry : sent.selection.entries()) {
    picked.append(entry.title);
    for (const browse::SourceBrowseEntry& shown : again.controller().page()->entries) {
      if (shown.canonicalUrl == entry.canonicalUrl) pickedHere.append(entry.title);
    }
  }
  // Without this check, two empty lists would compare equal and the next line would pass without
  // having shown a single tick.
  EXPECT_FALSE(pickedHere.isEmpty());
  EXPECT_EQ(ticked, pickedHere);
  QTest::mouseClick(qobject_cast<QPushButton*>(in("source-view-selected")), Qt::LeftButton);
  ASSERT_TRUE(again.controller().selection().reviewing());
  QStringList reviewed;
  for (int row = 0; row < again.reviewList()->model()->rowCount(); ++row) {
    reviewed.append(again.reviewList()->model()->index(row, 0).data(Qt::ToolTipRole).toString());
  }
  EXPECT_EQ(reviewed, picked);
  // The window still holds its three picks and is a local object, so it is marked as closing and
  // ended with result 0 before it goes out of scope.
  again.controller().markClosing();
  again.done(0);
}

// A collection shown at once from an opened first page, so both windows of a language compare alike.
browse::SourceBrowseResult openedCollection() {
  // Builds four entries by hand, with no server involved. The second has no title and the fourth
  // is unavailable, so rows in those states also take part in the comparison of texts.
  browse::SourceBrowseResult result;
  result.kind = browse::SourceKind::fixedCollection;
  result.rawInput = QStringLiteral("https://example.test/list");
  result.title = QStringLiteral("Holiday clips");
  for (int i = 1; i <= 4; ++i) {
    browse::SourceBrowseEntry entry;
    entry.id = QStringLiteral("clip") + QString::number(i);
    // The fragment gives each entry its own link on the same list: the third one ends in "#clip3".
    // Raw and canonical link are alike, so matching by canonical link works without any
    // normalising.
    entry.rawUrl = result.rawInput + QStringLiteral("#") + entry.id;
    entry.canonicalUrl = entry.rawUrl;
    entry.title = i == 2 ? QString() : entry.id;
    entry.index = i;
    entry.availability = i == 4 ? browse::SourceEntryAvailability::unavailable : browse::SourceEntryAvailability::available;
    result.page.entries.append(entry);
  }
  result.page.hasMore = false;
  result.capabilities = browse::SourceCapabilities{browse::SourceCapability::select};
  return result;
}

// The helper gets a function that builds a window, not a finished window, so it can make fresh
// ones as it needs them. The answer is a list of differing texts; an empty list means that the
// switched window matches.
TEST_F(SourceDownloadDialogWindowTest, ALiveLanguageSwitchLeavesNoOldText) {
  const QStringList differences = app::testing::liveSwitchDifferences([this]() -> QWidget* {
    SourceDialogRequest request;
    request.input = QStringLiteral("https://example.test/list");
    request.initialResult = openedCollection();
    auto* shown = new SourceSearchDownloadDialog(std::move(request), routing().services, {}, host_);
    shown->QDialog::show();
    awaitTask(shown->controller().start());
    // One pick is made so that the texts which depend on a count are shown with something
    // selected. The first entry is used because it is available and has a title.
    shown->controller().selection().setSelected(shown->controller().page()->entries.front(), true);
    return shown;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
}

// Every brand draws the dialog in its own colours and corners.
constexpr core::Brand kPictureBrands[] = {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick,
                                          core::Brand::pelmor};

// One look for pictures: the brand's theme, and Arabic from right to left. Answers the file suffix.
QString applyPictureLook(core::Brand brand, bool dark, bool rtl) {
  // All three settings belong to the whole application, so this has to run before the window to be
  // pictured is made, and they stay in force until the next call or the reset.
  theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
  l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
  QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  // The parts are always in the order brand, shade, direction. A dark picture from right to left
  // ends in "_dark_rtl", while left to right adds nothing and ends in "_dark".
  return QLatin1Char('_') + core::brandName(brand) + QString(dark ? "_dark" : "_light") + (rtl ? "_rtl" : "");
}

// Puts English, left to right and the light theme of the first brand back. Without it, tests that
// run later in the same process would inherit Arabic and the last brand's dark theme.
void resetPictureLook() {
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  QApplication::setLayoutDirection(Qt::LeftToRight);
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

// Pictures for a person to look at (every brand, light, dark, right to left); only with
// APP_SHOT_DIR set.
TEST_F(SourceDownloadDialogWindowTest, PicturesOfTheDialog) {
  // Four brands, two shades and two directions make 16 looks. With three pictures each, a full run
  // writes 48 files. The folder has to exist already, because saving a pixmap does not create one.
  const QByteArray dir = qgetenv("APP_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "APP_SHOT_DIR is not set";
  for (const core::Brand brand : kPictureBrands) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        const QString suffix = applyPictureLook(brand, dark, rtl);
        bool done = false;
        ASSERT_TRUE(openDialog(done));
        toggleRow(0);
        toggleRow(2);
        // Lets the event loop run so that pending layout and paint work is finished before the
        // window is grabbed.
        QTest::qWait(300);
        dialog()->grab().save(QString::fromUtf8(dir) + QStringLiteral("/source_dialog") + suffix +
                              QStringLiteral(".png"));
        QTest::mouseClick(find<QPushButton>("source-view-selected"), Qt::LeftButton);
        QTest::qWait(300);
        dialog()->grab().save(QString::fromUtf8(dir) + QStringLiteral("/source_dialog_review") + suffix +
                              QStringLiteral(".png"));
        // Leaves the dialog without a submission: the picks are cleared, the controller is told
        // that the window is closing, and the dialog ends with result 0.
        dialog()->controller().selection().clearAll();
        dialog()->controller().markClosing();
        dialog()->done(0);
        // The detached route still holds a pointer to `done`, which is a local of this loop pass.
        // Waiting here makes sure that the last write happens before the variable is gone and the
        // next pass opens a new dialog.
        ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(30)));
        // The failure view of a source whose open failed.
        SourceDialogServices broken;
        // The failure comes from getting the factory itself, before any source could be asked, so
        // this picture needs neither a network nor yt-dlp.
        broken.probeCoordinatorFactory = []() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
          co_return core::Result<SourceDialogServices::Factory>::failure(
              std::make_shared<const core::PlainException>(QStringLiteral("offline")));
        };
        SourceDialogRequest request;
        request.surface = browse::SourcePickerSurface::channel;
        request.input = QStringLiteral("https://www.youtube.com/@maker");
        SourceSearchDownloadDialog failed(std::move(request), std::move(broken), {}, host_);
        failed.QDialog::show();
        awaitTask(failed.controller().start());
        QTest::qWait(300);
        failed.grab().save(QString::fromUtf8(dir) + QStringLiteral("/source_dialog_failure") + suffix +
                           QStringLiteral(".png"));
        failed.controller().markClosing();
      }
    }
  }
  resetPictureLook();
}

// Channels, authors and profiles over stand-in yt-dlp and gallery-dl programs (real child
// processes that refuse a command line out of order), in the same host window.
class SourceDialogToolsWindowTest : public SourceDownloadDialogWindowTest {
 protected:
  // This hides the base function of the same name, so the base version is called by hand. It makes
  // the host window, which the dialogs here use as well, and it must come before the tools are set
  // up.
  static void SetUpTestSuite() {
    SourceDownloadDialogWindowTest::SetUpTestSuite();
    toolsDir_ = new app::testing::TempDir;
    tools_ = new app::testing::FakeSourceTools(toolsDir_->path());
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = toolsDir_->filePath(QStringLiteral("data"));
    toolOptions.systemTools.folders = {tools_->folder()};
    toolOptions.systemTools.usePath = false;
    binaries_ = new core::BinaryManager(std::move(toolOptions));
    engines::GalleryDlDataSource::Options galleryOptions;
    // Passed as a plain pointer, so the binary manager has to outlive the gallery source. The
    // teardown keeps to this by deleting the factory first.
    galleryOptions.binaryManager = binaries_;
    auto gallery = std::make_shared<engines::GalleryDlDataSource>(std::move(galleryOptions));
    browse::SourceBrowseProviders::Dependencies deps;
    deps.instagramProfilePage = [gallery](QString url, std::optional<QString> cookiesFile,
                                          std::optional<QString> cookiesFromBrowser, int startIndex, int endIndex,
                                          std::optional<QString> proxyUrl) {
      return gallery->extractInstagramProfilePage(std::move(url), std::move(cookiesFile), std::move(cookiesFromBrowser),
                                                  startIndex, endIndex, std::move(proxyUrl));
    };
    const QString folder = toolsDir_->path();
    // Each request writes a cookie file into the tools folder and notes its path. Together with
    // the release callback, which deletes the file, this lets a test check that what was handed
    // out has been removed again.
    deps.cookiesFileForUrl = [folder](QString) -> QCoro::Task<std::optional<QString>> {
      const QString path = app::testing::FakeSourceTools::writeCookieFile(folder);
      leased_.append(path);
      co_return path;
    };
    deps.releaseCookiesFile = [](const QString& path) { QFile::remove(path); };
    executions::YouTubePlaylistRepository::Config playlist;
    playlist.ytDlpPath = tools_->ytDlpPath();
    following::YouTubeChannelRepository::Config channel;
    channel.ytDlpPath = tools_->ytDlpPath();
    explore::YouTubeSearchRepository::Config search;
    search.ytDlpPath = tools_->ytDlpPath();
    toolsFactory_ = new std::shared_ptr<const browse::SourceProbeCoordinatorFactory>(
        std::make_shared<browse::SourceProbeCoordinatorFactory>(
            [](const QString& input) { return intake::UrlClassifierService::instance().classifySource(input); },
            browse::SourceBrowseProviders::buildAdapters(
                deps, std::make_shared<executions::YouTubePlaylistRepository>(playlist),
                std::make_shared<following::YouTubeChannelRepository>(channel),
                std::make_shared<explore::YouTubeSearchRepository>(search))));
  }
  // The factory goes first, since its adapters reach the gallery source and through it the binary
  // manager. The base teardown runs last, as its set-up ran first.
  static void TearDownTestSuite() {
    delete toolsFactory_;
    delete binaries_;
    delete tools_;
    delete toolsDir_;
    SourceDownloadDialogWindowTest::TearDownTestSuite();
  }

  // The dialog of `surface` for `input`, shown over the host once its first answer is in.
  std::unique_ptr<SourceSearchDownloadDialog> openSource(browse::SourcePickerSurface surface, const QString& input) {
    SourceDialogRequest request;
    request.surface = surface;
    request.input = input;
    SourceDialogServices services = routing().services;
    services.probeCoordinatorFactory = []() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
      co_return core::Result<SourceDialogServices::Factory>::success(*toolsFactory_);
    };
    SourceDialogScreens screens;
    // A fixed list of two browsers keeps the sign-in view the same on every machine, whatever is
    // installed there.
    screens.installedBrowsers = [] {
      return QList<settings::BrowserType>{settings::BrowserType::firefox, settings::BrowserType::chromium};
    };
    auto shown = std::make_unique<SourceSearchDownloadDialog>(std::move(request), std::move(services),
                                                              std::move(screens), host_);
    shown->QDialog::show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    // The wait ends when the first answer is in, and a failure is an answer too. Callers must
    // check the body or the failure themselves before using the rows.
    awaitTask(shown->controller().start(), std::chrono::seconds(60));
    QTest::qWait(50);
    return shown;
  }

  // Takes the caller's pointer by reference and leaves it null. A controller reference or
  // presentation obtained from that dialog must not be used afterwards.
  static void close(std::unique_ptr<SourceSearchDownloadDialog>& shown) {
    shown->controller().markClosing();
    shown->done(0);
    shown.reset();
  }

  static bool idle(SourceSearchDownloadDialog* shown) {
    return runUntil([&] { return !shown->controller().busy(); }, std::chrono::seconds(60));
  }

  // The tab is found by a name built from its scope, for example "channel-tab-shorts". The wait
  // asks for the new scope as well as a controller at rest, because the controller can still be
  // idle on the old tab right after the click.
  static void clickTab(SourceSearchDownloadDialog* shown, browse::SourceInputScope scope) {
    auto* tab = shown->findChild<QToolButton*>(QStringLiteral("channel-tab-") + browse::name(scope));
    ASSERT_TRUE(tab);
    QTest::mouseClick(tab, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !shown->controller().busy() && shown->controller().scope() == scope; },
                         std::chrono::seconds(60)));
  }

  static QStringList shownTitles(SourceSearchDownloadDialog* shown) {
    QStringList titles;
    const auto* model = shown->resultsTable()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      // The display text can have more lines below the title, so only the part before the first
      // line break is kept.
      titles.append(model->index(row, 0).data().toString().section(u'\n', 0, 0));
    }
    return titles;
  }

  static inline app::testing::TempDir* toolsDir_ = nullptr;
  static inline app::testing::FakeSourceTools* tools_ = nullptr;
  static inline core::BinaryManager* binaries_ = nullptr;
  static inline std::shared_ptr<const browse::SourceProbeCoordinatorFactory>* toolsFactory_ = nullptr;
  // Paths are added over the whole suite and not cleared between tests, so a test sees the leases
  // of earlier ones as well.
  static inline QStringList leased_;
};

// Follows one selection through two tabs and a child playlist: one video, one short and one entry
// of the child add up to 3. Each move away and back must leave that total as it was.
TEST_F(SourceDialogToolsWindowTest, ChannelTabsAndAChildPlaylistKeepTheirSelections) {
  auto shown = openSource(browse::SourcePickerSurface::channel, QStringLiteral("https://www.youtube.com/@agewall"));
  SourceDialogController& c = shown->controller();
  const SourceDialogPresentation v(c);
  ASSERT_EQ(v.body(), SourceDialogBody::ready) << (v.failureError() ? v.failureError()->toString().toStdString() : "");
  EXPECT_TRUE(v.isChannelRoot());
  EXPECT_EQ(shown->resultsTable()->model()->rowCount(), 20);
  // The videos sit behind the age wall: the second run had the lease, and it is gone.
  ASSERT_FALSE(leased_.isEmpty());
  for (const QString& path : leased_) EXPECT_FALSE(QFileInfo::exists(path));
  // A copy and not a reference: the page is replaced as soon as another tab is opened, and the
  // entry is needed again at the end to see whether it is still picked.
  const browse::SourceBrowseEntry firstVideo = c.page()->entries.first();
  toggleRow(0);

  clickTab(shown.get(), browse::SourceInputScope::shorts);
  EXPECT_EQ(shownTitles(shown.get()),
            (QStringList{QStringLiteral("Short 1"), QStringLiteral("Short 2"), QStringLiteral("Short 3")}));
  toggleRow(1);
  // One video and one short: the combined selection counts across tabs although only the shorts
  // are on view.
  EXPECT_EQ(c.selection().combined().entries().size(), 2);

  clickTab(shown.get(), browse::SourceInputScope::playlists);
  ASSERT_EQ(shown->resultsTable()->model()->rowCount(), 2);
  EXPECT_EQ(shownTitles(shown.get()).first(), QStringLiteral("Trips"));
  // Space on a playlist row opens it as a child source.
  toggleRow(0);
  ASSERT_TRUE(runUntil([&] { return c.isChild() && !c.busy(); }, std::chrono::seconds(60)));
  EXPECT_EQ(shownTitles(shown.get()),
            (QStringList{QStringLiteral("Trip 1"), QStringLiteral("Trip 2"), QStringLiteral("Trip 3")}));
  toggleRow(2);
  // Inside the child only its own picks are counted, so this is 1 while the video and the short
  // are still kept. After the child is added, the combined count is 3.
  EXPECT_EQ(v.countedSelection().entries().size(), 1);
  QTest::mouseClick(find<QPushButton>("source-add-child"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !c.isChild() && !c.busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(c.scope(), browse::SourceInputScope::playlists);
  EXPECT_EQ(c.selection().combined().entries().size(), 3);

  // Opened again, the child shows what was kept; leaving by the back arrow keeps it too.
  toggleRow(0);
  ASSERT_TRUE(runUntil([&] { return c.isChild() && !c.busy(); }, std::chrono::seconds(60)));
  // Entry 2 is "Trip 3", the one picked before. Opening the child again must restore its ticks and
  // not start from an empty selection.
  EXPECT_TRUE(v.isSelected(c.page()->entries.at(2)));
  QTest::mouseClick(shown->findChild<QToolButton*>(QStringLiteral("source-picker-back")), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !c.isChild() && !c.busy(); }, std::chrono::seconds(30)));
  EXPECT_EQ(c.selection().combined().entries().size(), 3);

  // Back on the videos: the first pick is still there.
  clickTab(shown.get(), browse::SourceInputScope::videos);
  EXPECT_TRUE(v.isSelected(firstVideo));
  EXPECT_EQ(c.selection().combined().entries().size(), 3);
  EXPECT_EQ(find<QPushButton>("source-download-selected")->text(),
            AppLocalizations::sourcePickerDownloadSelectedCount(3));
  for (const app::testing::FakeSourceToolRun& run : tools_->runs())
    EXPECT_FALSE(run.refused) << run.refusal.toStdString();
  close(shown);
}

// Tab goes round every control of the channel view and comes back, without leaving the dialog;
// Shift+Tab goes the same way back.
TEST_F(SourceDialogToolsWindowTest, TabWalksEveryControlOfTheChannelViewAndComesBack) {
  auto shown = openSource(browse::SourcePickerSurface::channel, QStringLiteral("https://www.youtube.com/@agewall"));
  ASSERT_EQ(SourceDialogPresentation(shown->controller()).body(), SourceDialogBody::ready);
  // Tab passes over disabled widgets, so a pick is made first to let the buttons that act on a
  // selection be part of the round.
  toggleRow(0);
  shown->resultsTable()->setFocus();
  // The dialog's own focus child is followed rather than the application's: a loaded X server
  // without a window manager may take the activation away, which moves no focus inside the dialog.
  const auto focused = [&] { return shown->focusWidget(); };
  const auto focusName = [&] { return focused() ? focused()->objectName() : QStringLiteral("<none>"); };
  QStringList forward{focusName()};
  // The limit of 60 steps ends the loop if the focus circles without ever meeting the table again;
  // the check after the loop then fails and prints the names that were visited.
  for (int step = 0; step < 60; ++step) {
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_TRUE(focused());
    ASSERT_TRUE(shown->isAncestorOf(focused())) << focusName().toStdString();
    if (focused() == shown->resultsTable()) break;
    forward.append(focusName());
  }
  ASSERT_EQ(focused(), shown->resultsTable()) << forward.join(u' ').toStdString();
  // Only these names are required, in no particular order, so a further control in the round does
  // not fail the test. The order itself is checked by the way back.
  for (const char* name : {"source-picker-close", "channel-tab-videos", "channel-tab-shorts", "channel-tab-streams",
                           "channel-tab-playlists", "source-page-check-all", "source-view-selected", "source-clear-all",
                           "search-preset-menu", "source-folder-name", "source-playlist-name", "source-next",
                           "source-download-selected"}) {
    EXPECT_TRUE(forward.contains(QString::fromLatin1(name))) << name << " not in " << forward.join(u' ').toStdString();
  }
  // A control without an object name would show up as a gap in the printed round and could not be
  // told from another one, so each stop must have a name.
  for (const QString& name : forward) EXPECT_FALSE(name.isEmpty()) << forward.join(u' ').toStdString();
  // Collects the way back in forward order by adding each stop at the front. For a round of T, a,
  // b, c the three steps back meet c, b and a, which gives a, b, c, T. Moving the last one to the
  // front makes it T, a, b, c, the same as the way forward.
  QStringList backward{focusName()};
  for (qsizetype step = 1; step < forward.size(); ++step) {
    QTest::keyClick(focused(), Qt::Key_Backtab);
    backward.prepend(focusName());
  }
  backward.prepend(backward.takeLast());
  EXPECT_EQ(backward, forward);
  close(shown);
}

TEST_F(SourceDialogToolsWindowTest, AuthorsOpenAndAProfileBehindSignInShowsTheSignInView) {
  // Three profiles, one after the other, each closed before the next is opened: an author that
  // lists a full page, a profile that asks for a sign-in, and one that opens on the same service
  // without it.
  auto tiktok = openSource(browse::SourcePickerSurface::author, QStringLiteral("https://www.tiktok.com/@dancer"));
  ASSERT_EQ(SourceDialogPresentation(tiktok->controller()).body(), SourceDialogBody::ready)
      << (SourceDialogPresentation(tiktok->controller()).failureError()
              ? SourceDialogPresentation(tiktok->controller()).failureError()->toString().toStdString()
              : "");
  EXPECT_TRUE(SourceDialogPresentation(tiktok->controller()).isTikTokAuthorRoot());
  EXPECT_EQ(tiktok->resultsTable()->model()->rowCount(), 20);
  EXPECT_TRUE(tiktok->findChild<QWidget*>(QStringLiteral("source-profile-identity"))->isVisible());
  close(tiktok);

  auto instagram =
      openSource(browse::SourcePickerSurface::author, QStringLiteral("https://www.instagram.com/private.ann/"));
  SourceDialogController& c = instagram->controller();
  const SourceDialogPresentation v(c);
  // The body alone would not say why nothing is shown, so the error itself is fetched and must be
  // recognised as a missing sign-in, since this is what brings up the recovery view.
  ASSERT_TRUE(v.failureError());
  EXPECT_TRUE(v.isAuthorAuthenticationFailure(v.failureError()));
  auto* recovery = instagram->findChild<QWidget*>(QStringLiteral("author-authentication-recovery"));
  ASSERT_TRUE(recovery);
  EXPECT_TRUE(recovery->isVisible());
  auto* retry = instagram->findChild<QPushButton*>(QStringLiteral("author-auth-retry"));
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->isVisible());
  EXPECT_TRUE(retry->isEnabled());
  // Retrying asks gallery-dl again and lands in the same view.
  tools_->clearRuns();
  QTest::mouseClick(retry, Qt::LeftButton);
  // Not retrying is also true before the retry has begun, so a recorded run for this profile is
  // asked for as well. Both together mean that the tool was called again and the answer has been
  // dealt with.
  ASSERT_TRUE(
      runUntil([&] { return !c.activity().retrying && !tools_->runsFor(QStringLiteral("private.ann")).isEmpty(); },
               std::chrono::seconds(60)));
  QTest::qWait(50);
  EXPECT_TRUE(recovery->isVisible());
  for (const app::testing::FakeSourceToolRun& run : tools_->runs())
    EXPECT_FALSE(run.refused) << run.refusal.toStdString();
  close(instagram);

  // The same kind of link without a sign-in lists its 6 entries, so the failure above belongs to
  // that one profile and not to the way the gallery tool is called.
  auto open = openSource(browse::SourcePickerSurface::author, QStringLiteral("https://www.instagram.com/ann.example/"));
  ASSERT_EQ(SourceDialogPresentation(open->controller()).body(), SourceDialogBody::ready);
  EXPECT_EQ(open->resultsTable()->model()->rowCount(), 6);
  close(open);
}

// Pictures of the channel, child and author views (every brand, light, dark, right to left); only
// with APP_SHOT_DIR set.
TEST_F(SourceDialogToolsWindowTest, PicturesOfTheChannelAndAuthorViews) {
  // Each of the 16 looks gives five pictures: the channel, its playlists, an open child, an author
  // and the sign-in view. A full run writes 80 files into a folder that must already exist.
  const QByteArray dir = qgetenv("APP_SHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "APP_SHOT_DIR is not set";
  const auto save = [&](QWidget* widget, const QString& name) {
    QTest::qWait(300);
    widget->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  for (const core::Brand brand : kPictureBrands) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        const QString suffix = applyPictureLook(brand, dark, rtl);
        auto channel =
            openSource(browse::SourcePickerSurface::channel, QStringLiteral("https://www.youtube.com/@agewall"));
        toggleRow(0);
        toggleRow(2);
        save(channel.get(), QStringLiteral("source_channel") + suffix);
        clickTab(channel.get(), browse::SourceInputScope::playlists);
        save(channel.get(), QStringLiteral("source_channel_playlists") + suffix);
        // The same helper does two things here: on the playlists tab Space opens the first
        // playlist, and after the wait it picks the second row inside that child.
        toggleRow(0);
        ASSERT_TRUE(runUntil([&] { return channel->controller().isChild() && !channel->controller().busy(); },
                             std::chrono::seconds(60)));
        toggleRow(1);
        save(channel.get(), QStringLiteral("source_channel_child") + suffix);
        // Closed before the next one opens, because toggleRow works on whichever dialog is visible
        // and would otherwise have two to choose from.
        close(channel);
        auto tiktok = openSource(browse::SourcePickerSurface::author, QStringLiteral("https://www.tiktok.com/@dancer"));
        toggleRow(1);
        save(tiktok.get(), QStringLiteral("source_author_tiktok") + suffix);
        close(tiktok);
        auto instagram =
            openSource(browse::SourcePickerSurface::author, QStringLiteral("https://www.instagram.com/private.ann/"));
        save(instagram.get(), QStringLiteral("source_author_sign_in") + suffix);
        close(instagram);
      }
    }
  }
  resetPictureLook();
}

}  // namespace
}  // namespace app::home

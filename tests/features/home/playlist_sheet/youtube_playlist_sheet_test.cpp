// The playlist sheet: its decisions as tables (views, pages, pager, counts, submissions), then one
// real window over a loopback page of 45 <video> entries read by the real yt-dlp: paging, ticking
// by mouse and keyboard across pages, the single hand-over and closing.

#include "features/home/playlist_sheet/playlist_sheet_rules.h"
#include "features/home/playlist_sheet/youtube_playlist_notifier.h"
#include "features/home/playlist_sheet/youtube_playlist_sheet.h"
#include "features/home/playlist_sheet/playlist_preset_selector_dialog.h"
#include "features/home/playlist_sheet/playlist_video_skeleton.h"
#include "features/home/playlist_sheet/playlist_sheet_pictures.h"

#include "core/errors/result.h"
#include "features/executions/public/data/youtube_playlist_repository.h"
#include "support/await_task.h"
#include "support/visible_texts.h"
#include "widgets/l10n/language_setup.h"
#include "l10n/app_localizations.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/controls/download_row_images.h"
#include "widgets/theme/app_theme.h"
#include "core/config/brand_config.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtGui/QScreen>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::home::playlist_sheet_test {
namespace {

using app::testing::awaitTask;
using app::testing::runUntil;
using executions::PlaylistInfo;
using executions::PlaylistVideo;

// The availability stays at its default unless one is given, so a plain video counts as selectable
// in these tables, while "private" or "removed" makes an entry that can't be ticked. Title and
// link are derived from the id, which lets later checks name either one from the id alone.
PlaylistVideo video(const QString& id, const QString& availability = {}) {
  PlaylistVideo v;
  v.id = id;
  v.title = QStringLiteral("Title ") + id;
  v.url = QStringLiteral("https://www.youtube.com/watch?v=") + id;
  if (!availability.isEmpty()) v.availability = availability;
  return v;
}

// Ids run from v<from> to v<from + count - 1>, so videos(100, 21) gives v21 to v120. An id
// therefore tells its one-based position in the playlist, and a wrong slice shows at once in a
// failed check.
QList<PlaylistVideo> videos(int count, int from = 1) {
  QList<PlaylistVideo> out;
  for (int i = from; i < from + count; ++i) out.append(video(QStringLiteral("v%1").arg(i)));
  return out;
}

// Builds the state as it stands once a first page has been read. A count of nullopt means that the
// playlist reported no total, which is different from a total of 0; more says that further entries
// exist beyond the given list.
YouTubePlaylistState loaded(QList<PlaylistVideo> list, std::optional<qint64> count = std::nullopt, bool more = false) {
  YouTubePlaylistState state;
  state.url = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
  PlaylistInfo info;
  info.id = QStringLiteral("PL1");
  info.title = QStringLiteral("My list");
  info.videoCount = count;
  state.playlist = info;
  state.videos = std::move(list);
  state.hasMore = more;
  state.currentPage = 1;
  return state;
}

TEST(PlaylistSheetRulesTest, ChoosesTheViewFromTheStateAndTheSheet) {
  // The link carries both a video id and a list id, which is what separates the quick view from
  // the playlist view below.
  const QString watch = QStringLiteral("https://www.youtube.com/watch?v=v1&list=PL1");
  YouTubePlaylistState empty;
  YouTubePlaylistState loading;
  loading.url = watch;
  loading.isLoading = true;
  // This differs from a plain loaded list in its url alone. The "pure playlist" row below keeps
  // the playlist url in the state and expects the playlist view although the sheet was opened with
  // the watch link, so the url in the state decides between the two views.
  YouTubePlaylistState linked = loaded(videos(1));
  linked.url = watch;
  YouTubePlaylistState pinned = linked;
  pinned.pinnedCurrentVideo = video(QStringLiteral("p"));
  // An unselectable pinned video gives no reason to leave the quick view; the selectable one in
  // the state above leads to the playlist view instead.
  YouTubePlaylistState pinnedPrivate = linked;
  pinnedPrivate.pinnedCurrentVideo = video(QStringLiteral("p"), QStringLiteral("private"));
  // The rows work in pairs that differ in one input. The same loading state gives initialLoading
  // when the sheet was opened with a link and urlInput when it was not, so a link typed by the
  // user keeps its input field on screen while it loads.
  const struct {
    const char* name;
    YouTubePlaylistState state;
    QString initialUrl;
    bool started;
    bool showPlaylist;
    PlaylistSheetView view;
  } cases[] = {
      {"opened with a link, not started", empty, watch, false, false, PlaylistSheetView::initialLoading},
      {"opened with a link, loading", loading, watch, true, false, PlaylistSheetView::initialLoading},
      {"opened empty", empty, {}, true, false, PlaylistSheetView::urlInput},
      {"typed link loading", loading, {}, true, false, PlaylistSheetView::urlInput},
      {"pure playlist", loaded(videos(3)), watch, true, false, PlaylistSheetView::playlist},
      {"a video in a playlist", linked, watch, true, false, PlaylistSheetView::quick},
      {"opened from quick mode", linked, watch, true, true, PlaylistSheetView::playlist},
      {"selectable pinned video", pinned, watch, true, false, PlaylistSheetView::playlist},
      {"private pinned video", pinnedPrivate, watch, true, false, PlaylistSheetView::quick},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choosePlaylistSheetView(c.state, c.initialUrl, c.started, c.showPlaylist), c.view) << c.name;
  }
}

TEST(PlaylistSheetRulesTest, PagesOfTwentyLocallyInAWindowAndForAMix) {
  // Page indexes count from 0 and a page holds 20, so index 2 of 45 videos starts at offset 2 * 20
  // = 40 and has the 5 entries v41 to v45.
  YouTubePlaylistState local = loaded(videos(45), std::nullopt, true);
  PlaylistSheetPage page = playlistSheetPage(local, 2);
  ASSERT_EQ(page.videos.size(), 5);
  EXPECT_EQ(page.offset, 40);
  EXPECT_EQ(page.videos.first().id, QStringLiteral("v41"));

  // In a window the list itself already begins at the one-based pageStartIndex, so it is not
  // sliced by the index passed in: the 7 has no effect here. The offset is 21 - 1 = 20, and the
  // 100 entries held are cut to the 20 of one page.
  YouTubePlaylistState window = loaded(videos(100, 21));
  window.isPageWindow = true;
  window.pageStartIndex = 21;
  window.currentPage = 2;
  page = playlistSheetPage(window, 7);
  ASSERT_EQ(page.videos.size(), 20);
  EXPECT_EQ(page.offset, 20) << "numbered 21 to 40";
  EXPECT_EQ(page.videos.first().id, QStringLiteral("v21"));
  EXPECT_EQ(page.videos.last().id, QStringLiteral("v40"));

  // The id is the sole difference from an ordinary list of 40, so its RD prefix is what makes it a
  // mix. A mix is shown whole: index 3 would lie past the end of 40 entries in a paged list, yet
  // all 40 come back with offset 0.
  YouTubePlaylistState mix = loaded(videos(40));
  mix.playlist->id = QStringLiteral("RDabc");
  page = playlistSheetPage(mix, 3);
  EXPECT_TRUE(page.mix);
  EXPECT_EQ(page.videos.size(), 40);
  EXPECT_EQ(page.offset, 0);
}

TEST(PlaylistSheetRulesTest, PageSelectionValueAndPager) {
  // The value has three states: false for no tick, nullopt for some, true for every selectable
  // video of the page. The third entry is private, so ticking a and b is enough for true.
  QList<PlaylistVideo> page{video("a"), video("b"), video("c", "private")};
  YouTubePlaylistState state = loaded(page);
  EXPECT_EQ(playlistPageSelectionValue(state, page), false);
  state.selectedVideoIds = {QStringLiteral("a")};
  EXPECT_EQ(playlistPageSelectionValue(state, page), std::nullopt);
  state.selectedVideoIds = {QStringLiteral("a"), QStringLiteral("b")};
  EXPECT_EQ(playlistPageSelectionValue(state, page), true) << "the private one does not count";
  // A page with nothing selectable gives false. Counting "all of none" as true would show a ticked
  // header box above rows that can't be ticked.
  EXPECT_EQ(playlistPageSelectionValue(state, {video("x", "removed")}), false);

  // With a known total of 41 the label counts 41 / 20 rounded up, 3 pages, and index 2 is the
  // last. Without a total the label has no "of" part, and on index 2, which reaches to entry 60
  // and so past the 45 loaded, Next depends on whether more can be read. While busy both buttons
  // are off, whatever the position. A total of 0 still reads "Page 1".
  const struct {
    int pageIndex;
    std::optional<qint64> total;
    qint64 last;
    bool more;
    bool busy;
    bool canPrevious;
    bool canNext;
    const char* label;
  } cases[] = {
      {2, 41, 41, false, false, true, false, "Page 3 of 3"},
      {1, 41, 41, false, false, true, true, "Page 2 of 3"},
      {2, std::nullopt, 45, true, false, true, true, "Page 3"},
      {2, std::nullopt, 45, false, false, true, false, "Page 3"},
      {1, std::nullopt, 45, true, true, false, false, "Page 2"},
      {0, 0, 0, false, false, false, false, "Page 1"},
  };
  for (const auto& c : cases) {
    const PlaylistPagerState pager = playlistPager(c.pageIndex, false, c.total, c.last, c.more, c.busy);
    EXPECT_EQ(pager.canPrevious, c.canPrevious) << c.label;
    EXPECT_EQ(pager.canNext, c.canNext) << c.label << " page " << c.pageIndex;
    EXPECT_EQ(pager.label, QString::fromUtf8(c.label));
  }
}

TEST(PlaylistSheetRulesTest, CountTextsAndShortPaths) {
  // A reported total wins over the number of loaded videos: 7 loaded of a reported 150 reads 150.
  // Without a total the loaded number is shown, with a plus sign when more can be read. The
  // wording differs too, "video" for a loaded number and "videos" for the reported one.
  EXPECT_EQ(playlistCountText(loaded({})), QStringLiteral("0 video"));
  EXPECT_EQ(playlistCountText(loaded(videos(20), std::nullopt, true)), QStringLiteral("20+ video"));
  EXPECT_EQ(playlistCountText(loaded(videos(7))), QStringLiteral("7 video"));
  EXPECT_EQ(playlistCountText(loaded(videos(7), 150)), QStringLiteral("150 videos"));
  // The short form is the last path segment, with either kind of slash as separator and any number
  // of them dropped from the end. A path made of slashes alone has no segment and is returned as
  // it is, and an empty path stays empty.
  const struct {
    const char* path;
    const char* expected;
  } paths[] = {{"/home/me/Videos/", "Videos"}, {"C:\\Users\\me\\Music\\\\", "Music"}, {"///", "///"}, {"clips", "clips"}, {"", ""}};
  for (const auto& p : paths) EXPECT_EQ(playlistShortPath(QString::fromUtf8(p.path)), QString::fromUtf8(p.expected)) << p.path;
}

TEST(PlaylistSheetRulesTest, SubmissionsKeepPlaylistOrderAndOwnPresets) {
  // Ten videos are loaded out of a reported 300, so the two numbers in the submission can be told
  // apart below.
  YouTubePlaylistState state = loaded(videos(10), 300);
  state.pinnedCurrentVideo = video(QStringLiteral("pinned"));
  PlaylistSheetChoices choices;
  choices.defaultPreset.id = QStringLiteral("default");
  settings::FormatPresetExtended own;
  own.id = QStringLiteral("own");
  // Presets of single videos are stored by video url, while the submission lists them by video id.
  // videos[4] is v5, so its preset has to turn up under v5.
  choices.videoPresets.insert(state.videos[4].url, own);
  // The order is mixed on purpose: one video that is neither loaded nor pinned comes first, and
  // the pinned one stands between loaded ones.
  const QList<PlaylistVideo> given{video("otherWindow"), state.videos[4], video("pinned"), state.videos[1], state.videos[8]};
  const PlaylistExecutionSubmission picked = explicitPlaylistSubmission(state, given, choices);
  // Loaded videos come first in list order, then the pinned one, then the one known from
  // elsewhere. Nothing given is dropped, even when the loaded list doesn't contain it.
  EXPECT_EQ(picked.selectedVideoIds, (QStringList{"v2", "v5", "v9", "pinned", "otherWindow"}));
  EXPECT_EQ(picked.presetByVideoId.value(QStringLiteral("v5")).id, QStringLiteral("own"));
  // An explicit submission names a preset for a video without its own one too, filled in from the
  // default.
  EXPECT_EQ(picked.presetByVideoId.value(QStringLiteral("v2")).id, QStringLiteral("default"));
  EXPECT_EQ(picked.sourcePlaylistId, QStringLiteral("yt_PL1"));
  EXPECT_EQ(picked.reportedTotal, 300);
  EXPECT_EQ(picked.loadedVideoCount, 10);
  EXPECT_TRUE(picked.createFolder);

  // Both switches are turned off here because the check above has shown that createFolder is on by
  // default; the same choices object then serves the remaining submissions of this test.
  choices.createFolder = false;
  choices.createPlayerPlaylist = false;
  // An entire playlist is described by its mode and not by ids, since the loaded list may hold
  // just a part of it: here 10 of 300. The preset map then lists the videos with a preset of their
  // own, v5 alone, and the others are left to the default.
  const PlaylistExecutionSubmission all = entirePlaylistSubmission(state, choices);
  EXPECT_EQ(all.selectionMode, executions::PlaylistExecutionSelectionMode::entirePlaylist);
  EXPECT_TRUE(all.selectedVideoIds.isEmpty());
  EXPECT_EQ(all.presetByVideoId.keys(), QStringList{QStringLiteral("v5")});
  EXPECT_FALSE(all.createFolder);
  EXPECT_FALSE(all.createPlayerPlaylist);

  YouTubePlaylistState bare = loaded(videos(2));
  // A title of blanks counts as no title, so the fallback name is used. The unknown total is
  // passed on as unknown and is not replaced by the 2 loaded videos.
  bare.playlist->title = QStringLiteral("  ");
  bare.playlist->videoCount.reset();
  const PlaylistExecutionSubmission untitled = entirePlaylistSubmission(bare, choices);
  EXPECT_EQ(untitled.title, QStringLiteral("YouTube playlist"));
  EXPECT_EQ(untitled.reportedTotal, std::nullopt);

  // When just the linked video is known, the submission describes that video: its own url and
  // title take the place of the playlist's, although the state still carries a playlist titled "My
  // list".
  YouTubePlaylistState linkedOnly = loaded(videos(1));
  linkedOnly.isLinkedVideoOnly = true;
  const PlaylistExecutionSubmission single = explicitPlaylistSubmission(linkedOnly, linkedOnly.videos, choices);
  EXPECT_EQ(single.sourceUrl, linkedOnly.videos[0].url);
  EXPECT_EQ(single.title, QStringLiteral("Title v1"));
}

// ---- the real window

class HeldAnswer final : public QObject {
  Q_OBJECT
 public:
  // While true, an accept callback started by the sheet stays suspended until release(). It is
  // read when the callback runs, so a test can set it after the sheet has been opened.
  bool held = false;
  // What the accept callback reports back to the sheet: true lets it close as accepted, false is a
  // refusal that leaves it open.
  bool answer = true;
  // The flag is cleared before the signal goes out. A signal isn't stored for later listeners, so
  // a callback that starts after the release must find held already false, or it would wait for a
  // signal that has passed.
  void release() {
    held = false;
    Q_EMIT released();
  }
 Q_SIGNALS:
  void released();
};

// Server, host window and notifiers are shared by all tests of this fixture, as starting them is
// slow. A notifier therefore outlives the sheets shown on it, and each test opens its own sheet
// through open().
class YouTubePlaylistSheetWindowTest : public ::testing::Test {
 protected:
  // The order matters: the server must exist before its base url goes into the configuration, and
  // the host must be exposed before sheets are opened on top of it. A failed assertion leaves this
  // function early with the later pointers still null, which the deletes in the teardown accept.
  static void SetUpTestSuite() {
    server_ = new app::testing::LoopbackHttpServer;
    QByteArray page = "<html><head><title>Forty five</title></head><body>";
    // Forty-five entries make two full pages of 20 and a last one of 5, so a first, a middle and a
    // short last page can all be visited.
    for (int i = 1; i <= 45; ++i) page += "<video src=\"/clip" + QByteArray::number(i) + ".mp4\"></video>";
    page += "</body></html>";
    server_->addBody(QStringLiteral("/list.html"), page, "text/html");
    host_ = new QWidget;
    host_->setObjectName(QStringLiteral("sheet-host"));
    // The size is fixed because the checks on the panel's width, height and left margin depend on
    // the room that the host gives it.
    host_->resize(1280, 900);
    host_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host_));

    executions::YouTubePlaylistRepository::Config config;
    // findExecutable returns an empty string when yt-dlp is not on the PATH; the tests that read
    // the loopback list need the real program.
    config.ytDlpPath = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    config.origin = executions::PlaylistLinkOrigin{server_->baseUrl(), server_->baseUrl()};
    // The repository is held by a shared pointer that the lambda below captures, so it lives as
    // long as the notifier keeps its dependencies and needs no delete in the teardown.
    auto repository = std::make_shared<const executions::YouTubePlaylistRepository>(config);
    YouTubePlaylistDependencies deps;
    deps.repository = [repository]() -> QCoro::Task<core::Result<executions::PlaylistFetch>> {
      co_return core::Result<executions::PlaylistFetch>::success(executions::YouTubePlaylistRepository::fetcherOf(repository));
    };
    deps.origin = config.origin;
    notifier_ = new YouTubePlaylistNotifier(std::move(deps));
    servePictures();
  }
  // The widgets and notifiers go before the server they read from. Deleting the temporary
  // directory last also removes the generated picture from disk.
  static void TearDownTestSuite() {
    delete picturesNotifier_;
    delete notifier_;
    delete host_;
    delete server_;
    delete pictureDir_;
  }

  // Pictures of a listing read from a fixture (the platform's links cannot reach loopback): a
  // JPEG made by ffmpeg, a 404, an answer that stalls, a page that is no picture, a local file and
  // none. The playlist's own cover is a 404, so the cover falls back to the first video's.
  static void servePictures() {
    // The directory has to last for the whole suite. The row with the local link points to a file
    // that really exists in it, so an empty link for that row shows a refusal and not just an
    // absent file.
    pictureDir_ = new QTemporaryDir;
    const QString jpeg = pictureDir_->filePath(QStringLiteral("red.jpg"));
    // One solid red frame of 320x180 is enough: the pixel checks later tell it from the
    // placeholder by its colour alone.
    ASSERT_TRUE(app::testing::makeMediaFile(
        jpeg, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("color=c=red:s=320x180"), QStringLiteral("-frames:v"), QStringLiteral("1")}));
    QFile file(jpeg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    server_->addBody(QStringLiteral("/good.jpg"), file.readAll(), "image/jpeg");
    server_->addBody(QStringLiteral("/stall.jpg"), QByteArray(4096, 'x'), "image/jpeg");
    // The stall of 120 seconds is longer than the 30 seconds the picture test waits for the other
    // rows, so this load is still open when the test looks at it.
    server_->setStall(QStringLiteral("/stall.jpg"), 16, std::chrono::seconds(120));
    // This answer arrives in full and without an HTTP error, so the row can fail only because its
    // content is not a picture. That is a different path from the 404.
    server_->addBody(QStringLiteral("/page.jpg"), "<html><body>not a picture</body></html>", "text/html");
    const QString base = server_->baseUrl();
    auto listing = std::make_shared<executions::PlaylistListing>();
    listing->info.id = QStringLiteral("PLpictures");
    listing->info.title = QStringLiteral("Pictures");
    listing->info.uploader = QStringLiteral("Loopback");
    // No body is registered under this path, and the same holds for /missing.jpg below, so the
    // server answers both with a 404.
    listing->info.thumbnail = base + QStringLiteral("/missing-cover.jpg");
    listing->info.videoCount = 6;
    // The position in this list is the row in the table: row 0 has the good picture, 1 the 404, 2
    // the stall, 3 the HTML page, 4 the local file and 5 no link. The picture test addresses the
    // rows by these numbers, so a new entry belongs at the end.
    const QList<std::pair<QString, std::optional<QString>>> thumbnails{
        {QStringLiteral("good"), base + QStringLiteral("/good.jpg")},
        {QStringLiteral("missing"), base + QStringLiteral("/missing.jpg")},
        {QStringLiteral("stalled"), base + QStringLiteral("/stall.jpg")},
        {QStringLiteral("page"), base + QStringLiteral("/page.jpg")},
        {QStringLiteral("local"), QStringLiteral("file://") + jpeg},
        {QStringLiteral("none"), std::nullopt},
    };
    for (const auto& [id, thumbnail] : thumbnails) {
      PlaylistVideo v = video(id);
      v.thumbnail = thumbnail;
      v.channel = QStringLiteral("Loopback");
      listing->videos.append(v);
    }
    YouTubePlaylistDependencies deps;
    // Two steps are nested here: the outer coroutine hands over a fetch function, and that
    // function returns the listing. It ignores both the link and the read options, so each load
    // gives the same six videos without starting yt-dlp. Both lambdas share the listing through
    // the pointer.
    deps.repository = [listing]() -> QCoro::Task<core::Result<executions::PlaylistFetch>> {
      executions::PlaylistFetch fetch =
          [listing](QString,
                    executions::PlaylistReadOptions) -> QCoro::Task<core::Result<executions::PlaylistListing>> {
        co_return core::Result<executions::PlaylistListing>::success(*listing);
      };
      co_return core::Result<executions::PlaylistFetch>::success(fetch);
    };
    deps.origin = executions::PlaylistLinkOrigin{base, base};
    picturesNotifier_ = new YouTubePlaylistNotifier(std::move(deps));
  }

  // Opens a sheet on the loopback list (or on `url` through `notifier`); it is in playlist mode
  // when this returns.
  YouTubePlaylistSheet* open(std::shared_ptr<HeldAnswer> answer,
                             std::shared_ptr<QList<PlaylistExecutionSubmission>> seen,
                             std::function<void(YouTubePlaylistSheetInputs&)> adjust = {},
                             YouTubePlaylistNotifier* notifier = nullptr, const QString& url = {}) {
    // A null notifier stands for the one that reads the loopback list.
    if (!notifier) notifier = notifier_;
    YouTubePlaylistSheetInputs inputs;
    // The adjustment runs first, so the url, the origin and the two callbacks set below win over
    // anything it writes to them. It is meant for the other inputs, such as the download folder or
    // the advanced options.
    if (adjust) adjust(inputs);
    inputs.url = url.isEmpty() ? server_->url(QStringLiteral("/list.html")) : url;
    inputs.origin = executions::PlaylistLinkOrigin{server_->baseUrl(), server_->baseUrl()};
    inputs.onAcceptExecution = [answer, seen](PlaylistExecutionSubmission submission) -> QCoro::Task<bool> {
      // The submission is recorded before the wait, so a test can look at it while the hand-over
      // is still held. The answer is read after the wait, so the value at the moment of release
      // counts.
      seen->append(submission);
      if (answer->held) co_await qCoro(answer.get(), &HeldAnswer::released);
      co_return answer->answer;
    };
    // A single download is recorded as an empty submission in the same list. The size of the list
    // thus counts the calls of both callbacks, and an unchanged size proves that neither ran.
    inputs.onDownloadVideo = [seen](QString, settings::FormatPresetExtended) { seen->append(PlaylistExecutionSubmission{}); };
    auto* sheet = new YouTubePlaylistSheet(*notifier, std::move(inputs), host_);
    // The callers keep the sheet in a unique_ptr and read result() after it has closed. Deleting
    // itself on close would leave them with a dangling pointer and a second delete.
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->open();
    // These are EXPECT checks because the ASSERT macros return without a value and don't compile
    // in a function that returns a pointer.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The limit is generous because yt-dlp runs as a separate process for the loopback list. On a
    // timeout the notifier's own error is added to the message.
    EXPECT_TRUE(runUntil([&] { return sheet->view() == PlaylistSheetView::playlist; }, std::chrono::seconds(90)))
        << (notifier->state().error ? notifier->state().error->toStdString() : std::string("no error"));
    // Ownership passes to the caller although the host is the Qt parent. Deleting the sheet first
    // is fine, since a QObject takes itself off its parent's list when it is destroyed.
    return sheet;
  }

  // The number is what the check column displays, and it counts through the playlist and not
  // through the page: row 0 of the third page shows 41.
  static QString rowNumber(YouTubePlaylistSheet* sheet, int row) {
    return sheet->playlistMode().table()->model()->index(row, PlaylistPageModel::checkColumn).data().toString();
  }
  // The row counts within the current page. The click goes to the viewport because an item view
  // receives its mouse events there, and visualRect uses the viewport's coordinates. It lands on
  // the title column, so it shows that a row is ticked by clicking its text as well.
  static void clickRow(YouTubePlaylistSheet* sheet, int row) {
    QTableView* table = sheet->playlistMode().table();
    const QRect cell = table->visualRect(table->model()->index(row, PlaylistPageModel::titleColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
  }
  // Looks through all descendants by object name. An unknown name is reported here with the name
  // itself, so the failed check tells which control was not found.
  template <typename T>
  static T* find(QWidget* root, const char* name) {
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Raw pointers with explicit deletes, not static objects: a widget must not outlive the
  // QApplication, and static destructors would run after it has gone.
  static inline app::testing::LoopbackHttpServer* server_ = nullptr;
  static inline QTemporaryDir* pictureDir_ = nullptr;
  static inline YouTubePlaylistNotifier* picturesNotifier_ = nullptr;
  static inline QWidget* host_ = nullptr;
  static inline YouTubePlaylistNotifier* notifier_ = nullptr;
};

TEST_F(YouTubePlaylistSheetWindowTest, PagesTicksAcrossPagesAndSubmitsOnceInPlaylistOrder) {
  auto answer = std::make_shared<HeldAnswer>();
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  // The count is compared with its value before the opening and not with 0, so the check doesn't
  // depend on what other tests have left open.
  const int before = YouTubePlaylistSheet::openCount();
  std::unique_ptr<YouTubePlaylistSheet> sheet(open(answer, seen));
  ASSERT_EQ(sheet->view(), PlaylistSheetView::playlist);
  EXPECT_EQ(YouTubePlaylistSheet::openCount(), before + 1);
  ASSERT_EQ(notifier_->state().videos.size(), 45);
  EXPECT_LE(sheet->panel()->width(), 1026);
  EXPECT_LE(sheet->panel()->height(), 914);
  EXPECT_GE(sheet->panel()->geometry().left(), 32);

  auto* next = find<QToolButton>(sheet.get(), "playlist-sheet-next-page");
  auto* previous = find<QToolButton>(sheet.get(), "playlist-sheet-previous-page");
  auto* selected = find<QPushButton>(sheet.get(), "playlist-sheet-download-selected");
  EXPECT_FALSE(selected->isEnabled()) << "nothing ticked yet";
  // Page 1: rows 3 and 1 (by mouse, in that order).
  clickRow(sheet.get(), 2);
  // Row 3 was ticked before row 1, so the order of ticking differs from the order in the playlist,
  // which the submission at the end is compared with.
  clickRow(sheet.get(), 0);
  // Page 3 (rows 41-45): row 44 by keyboard.
  QTest::mouseClick(next, Qt::LeftButton);
  // Turning a page may take a while, so each press is followed by a wait for the new index.
  // Without it the second press could come while the pager is still busy and be lost.
  ASSERT_TRUE(runUntil([&] { return sheet->playlistMode().pageIndex() == 1; }, std::chrono::seconds(30)));
  QTest::mouseClick(next, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return sheet->playlistMode().pageIndex() == 2; }, std::chrono::seconds(30)));
  ASSERT_EQ(sheet->playlistMode().table()->model()->rowCount(), 5);
  EXPECT_EQ(rowNumber(sheet.get(), 0), QStringLiteral("41"));
  EXPECT_EQ(rowNumber(sheet.get(), 4), QStringLiteral("45"));
  EXPECT_FALSE(next->isEnabled()) << "the last page";
  sheet->playlistMode().table()->setFocus();
  // The key acts on the current index, so this has to be set first. Row 3 of the third page is
  // entry 40 + 3 + 1 = 44, which is videos[43] in the list counted from 0.
  sheet->playlistMode().table()->setCurrentIndex(
      sheet->playlistMode().table()->model()->index(3, PlaylistPageModel::checkColumn));
  QTest::keyClick(sheet->playlistMode().table(), Qt::Key_Space);
  EXPECT_TRUE(notifier_->state().isSelected(notifier_->state().videos[43].id)) << "Space ticks the current row";
  // Page 2: its header box ticks the whole page; a second press clears it, a third ticks again,
  // then one row is cleared by Enter.
  QTest::mouseClick(previous, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return sheet->playlistMode().pageIndex() == 1; }, std::chrono::seconds(30)));
  auto* pageBox = find<QCheckBox>(sheet.get(), "playlist-sheet-page-check");
  // The first press ticks the 20 rows of this page and the second clears them again. The ticks on
  // the first and third page must survive both, which the total of 5 further down confirms.
  pageBox->click();
  EXPECT_EQ(pageBox->checkState(), Qt::Checked);
  pageBox->click();
  EXPECT_EQ(pageBox->checkState(), Qt::Unchecked);
  // The page is empty again at this point, so the click ticks row 5, entry 20 + 5 + 1 = 26, and
  // the header box becomes partial.
  clickRow(sheet.get(), 5);
  EXPECT_EQ(pageBox->checkState(), Qt::PartiallyChecked);
  sheet->playlistMode().table()->setCurrentIndex(
      sheet->playlistMode().table()->model()->index(9, PlaylistPageModel::titleColumn));
  // Enter on the title column ticks the row, here entry 20 + 9 + 1 = 30. The selection now holds
  // 3, 1, 44, 26 and 30. On the preset column the same key opens the preset selector instead.
  QTest::keyClick(sheet->playlistMode().table(), Qt::Key_Return);
  EXPECT_EQ(notifier_->state().selectedVideoIds.size(), 5);

  // The hand-over is single-flight: a second press while it runs does nothing.
  answer->held = true;
  ASSERT_TRUE(selected->isEnabled());
  QTest::mouseClick(selected, Qt::LeftButton);
  // No waiting is needed: the click runs the hand-over up to its first suspension, so the flag and
  // the disabled button are already visible when mouseClick returns.
  EXPECT_TRUE(sheet->isSubmitting());
  EXPECT_FALSE(selected->isEnabled());
  // The button is disabled by now, so a second click would test just the button. Calling the
  // method directly reaches the guard behind it, and the call has to finish on its own while the
  // first hand-over is still held.
  awaitTask(sheet->playlistMode().downloadVideos(selectedSelectableVideos(notifier_->state())));
  EXPECT_EQ(seen->size(), 1);
  ASSERT_EQ(seen->first().selectedVideoIds.size(), 5);
  QStringList positions;
  // The ids read from the loopback page end in a hyphen and the position of the entry, so the last
  // section of each id gives the number to compare.
  for (const QString& id : seen->first().selectedVideoIds) positions << id.section(QLatin1Char('-'), -1);
  EXPECT_EQ(positions, (QStringList{"1", "3", "26", "30", "44"})) << "in playlist order, not in ticking order";
  answer->release();
  ASSERT_TRUE(runUntil([&] { return !sheet->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_EQ(sheet->result(), QDialog::Accepted);
  // The sheet object still exists in its unique_ptr here, so the count follows the closing of a
  // sheet and not its destruction.
  EXPECT_EQ(YouTubePlaylistSheet::openCount(), before);
}

TEST_F(YouTubePlaylistSheetWindowTest, EscapeAndAClickOutsideCloseWithoutAnswerAndARefusalKeepsItOpen) {
  auto answer = std::make_shared<HeldAnswer>();
  // The refusal is what keeps the sheet open after the download press, so that Escape can be tried
  // on the same sheet.
  answer->answer = false;
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  std::unique_ptr<YouTubePlaylistSheet> sheet(open(answer, seen));
  auto* all = find<QPushButton>(sheet.get(), "playlist-sheet-download-all");
  ASSERT_TRUE(all->isEnabled());
  QTest::mouseClick(all, Qt::LeftButton);
  // Both conditions are needed. The submission is recorded before the answer gets back to the
  // sheet, so the size alone could let the visibility check run before the refusal has been
  // handled.
  ASSERT_TRUE(runUntil([&] { return seen->size() == 1 && !sheet->isPreparingAll(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(sheet->isVisible()) << "a refused hand-over leaves the sheet open";
  EXPECT_EQ(seen->first().selectionMode, executions::PlaylistExecutionSelectionMode::entirePlaylist);
  EXPECT_EQ(seen->first().loadedVideoCount, 45);

  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !sheet->isVisible(); }, std::chrono::seconds(30)));
  EXPECT_EQ(sheet->result(), QDialog::Rejected);

  std::unique_ptr<YouTubePlaylistSheet> second(open(answer, seen));
  // The point lies inside the sheet widget but beside its panel, which starts at least 32 pixels
  // from the left. The click is thus sent to the sheet itself, and the sheet treats it as a wish
  // to close.
  QTest::mouseClick(second.get(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(runUntil([&] { return !second->isVisible(); }, std::chrono::seconds(30)));
  // The one entry is the refused hand-over from the first sheet; closing by Escape or by a click
  // beside the panel added nothing.
  EXPECT_EQ(seen->size(), 1) << "neither callback ran";
}


TEST_F(YouTubePlaylistSheetWindowTest, ARowsOwnPresetIsSubmittedAndTheAdvancedOptionsReplaceEveryPreset) {
  auto answer = std::make_shared<HeldAnswer>();
  // With a refusal the sheet stays open after the submission, so the advanced options can be tried
  // on it afterwards.
  answer->answer = false;
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  settings::FormatPresetExtended advanced;
  advanced.containerFormat = QStringLiteral("webm");
  advanced.maxResolution = 480;
  // Both inputs set here are ones that open() leaves alone. The advanced options answer at once
  // with a fixed preset and show no dialog, whatever preset they are given.
  std::unique_ptr<YouTubePlaylistSheet> sheet(open(answer, seen, [advanced](YouTubePlaylistSheetInputs& inputs) {
    inputs.downloadFolder = [] { return QStringLiteral("/srv/media/Downloads"); };
    inputs.advancedOptions = [advanced](QWidget*, settings::FormatPresetExtended) -> QCoro::Task<std::optional<settings::FormatPresetExtended>> {
      co_return advanced;
    };
  }));
  // Read before anything is changed, so it is the label of the default preset, which the untouched
  // row 0 must still show later.
  const QString defaultLabel =
      sheet->playlistMode().table()->model()->index(1, PlaylistPageModel::presetColumn).data().toString();
  // Enter on the second row's preset cell opens the selector; MKV is chosen and saved.
  sheet->playlistMode().table()->setFocus();
  sheet->playlistMode().table()->setCurrentIndex(
      sheet->playlistMode().table()->model()->index(1, PlaylistPageModel::presetColumn));
  QTest::keyClick(sheet->playlistMode().table(), Qt::Key_Return);
  PlaylistPresetSelectorDialog* selector = nullptr;
  // The selector is searched for from the host, whose descendants include those of the sheet. The
  // lambda stores the pointer while it polls, so it is set once the wait has succeeded.
  ASSERT_TRUE(runUntil([&] { return (selector = host_->findChild<PlaylistPresetSelectorDialog*>()) && selector->isVisible(); },
                       std::chrono::seconds(30)));
  {
    // Beside its panel the display shows the sheet under it, dimmed, not a see-through window's black.
    QTest::qWait(200);
    // The point is in the selector's window but beside its panel. The picture is taken from the
    // screen and not with grab() on the widget, because only the screen shows how the window is
    // blended with what lies beneath it.
    const QPoint corner = selector->mapToGlobal(QPoint(4, 4));
    const QImage shot = selector->screen()->grabWindow(0, corner.x(), corner.y(), 1, 1).toImage();
    ASSERT_FALSE(shot.isNull());
    // Pure black has a grey value of 0, so a value above 20 shows that something shines through
    // the dimming.
    EXPECT_GT(qGray(shot.pixel(0, 0)), 20) << "beside the panel: " << QColor(shot.pixel(0, 0)).name().toStdString();
  }
  find<QPushButton>(selector, "playlist_preset_video_format_mkv")->click();
  find<QPushButton>(selector, "playlist_preset_apply_button")->click();
  ASSERT_TRUE(runUntil([&] { return sheet->choices().videoPresets.size() == 1; }, std::chrono::seconds(30)));
  EXPECT_TRUE(sheet->playlistMode()
                  .table()
                  ->model()
                  ->index(1, PlaylistPageModel::presetColumn)
                  .data()
                  .toString()
                  .startsWith(QStringLiteral("MKV")));
  EXPECT_EQ(sheet->playlistMode().table()->model()->index(0, PlaylistPageModel::presetColumn).data().toString(),
            defaultLabel);
  // The button's text has two lines, and the second holds the short form of the folder:
  // /srv/media/Downloads becomes Downloads.
  EXPECT_EQ(find<QPushButton>(sheet.get(), "playlist-sheet-quick-folder")->text().section(QLatin1Char('\n'), 1), QStringLiteral("Downloads"));
  clickRow(sheet.get(), 0);
  clickRow(sheet.get(), 1);
  awaitTask(sheet->playlistMode().downloadVideos(selectedSelectableVideos(notifier_->state())));
  ASSERT_EQ(seen->size(), 1);
  const PlaylistExecutionSubmission& submitted = seen->first();
  ASSERT_EQ(submitted.selectedVideoIds.size(), 2);
  // The ids come in playlist order, so index 1 is the second row with its own MKV preset and index
  // 0 is the row that uses the default.
  EXPECT_EQ(submitted.presetByVideoId.value(submitted.selectedVideoIds[1]).containerFormat, QStringLiteral("mkv"));
  EXPECT_EQ(submitted.presetByVideoId.value(submitted.selectedVideoIds[0]), submitted.defaultPreset);

  // The advanced options' preset becomes every row's, the row's own included.
  find<QPushButton>(sheet.get(), "playlist-sheet-advanced")->click();
  ASSERT_TRUE(runUntil([&] { return sheet->choices().defaultPreset == advanced; }, std::chrono::seconds(30)));
  // The presets of single rows are dropped and not rewritten, so each row falls back to the new
  // default. That is why the second row, which showed MKV before, now reads WebM 480p.
  EXPECT_TRUE(sheet->choices().videoPresets.isEmpty());
  EXPECT_EQ(sheet->playlistMode().table()->model()->index(1, PlaylistPageModel::presetColumn).data().toString(),
            QStringLiteral("WebM 480p"));
  EXPECT_TRUE(find<QPushButton>(sheet.get(), "playlist-sheet-preset-menu")->text().contains(QStringLiteral("WebM")));
  sheet->reject();
}


TEST_F(YouTubePlaylistSheetWindowTest, ALiveLanguageSwitchShowsWhatAFreshSheetShows) {
  auto answer = std::make_shared<HeldAnswer>();
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  std::unique_ptr<YouTubePlaylistSheet> sheet(open(answer, seen));
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("de")));
  // Qt delivers language changes to widgets as events, so the queue is emptied before the texts
  // are read.
  QCoreApplication::processEvents();
  const QStringList switched = app::testing::visibleTexts(sheet.get());
  // Read while German is active, because the function returns the text of the current language.
  // After the switch back below it would give the English one.
  const QString germanAll = l10n::AppLocalizations::youtubePlaylistSurfaceDownloadAll();
  sheet->reject();
  std::unique_ptr<YouTubePlaylistSheet> fresh(open(answer, seen));
  QCoreApplication::processEvents();
  const QStringList started = app::testing::visibleTexts(fresh.get());
  fresh->reject();
  // English is restored before the comparisons, so later tests don't run in German if one of them
  // fails. The second comparison also needs the English text as its counterpart.
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  EXPECT_EQ(app::testing::differences(started, switched), QStringList{});
  // Guards the check that follows: if both languages had the same text, finding it in the sheet
  // would not prove that the switch arrived.
  EXPECT_NE(germanAll, l10n::AppLocalizations::youtubePlaylistSurfaceDownloadAll());
  EXPECT_TRUE(switched.join(QLatin1Char('\n')).contains(germanAll)) << "the switch reached the sheet";
}

TEST(PlaylistSheetRulesTest, PicturesComeOnlyFromWebLinksWithAHost) {
  // A link is accepted when, after trimming, its scheme is http or https in any case of letters
  // and it names a host. It is then returned with its spelling kept, so the upper-case HTTPS
  // stays. Other schemes, plain paths, data links, blanks and no link at all give nullopt.
  const struct {
    std::optional<QString> link;
    std::optional<QString> expected;
  } cases[] = {
      {QStringLiteral(" https://i.ytimg.com/vi/x/hqdefault.jpg "),
       QStringLiteral("https://i.ytimg.com/vi/x/hqdefault.jpg")},
      {QStringLiteral("http://127.0.0.1:8080/a.jpg"), QStringLiteral("http://127.0.0.1:8080/a.jpg")},
      {QStringLiteral("HTTPS://Example.test/a.webp"), QStringLiteral("HTTPS://Example.test/a.webp")},
      {QStringLiteral("file:///etc/passwd"), std::nullopt},
      {QStringLiteral("/home/me/picture.jpg"), std::nullopt},
      {QStringLiteral("http:///no-host.jpg"), std::nullopt},
      {QStringLiteral("ftp://example.test/a.jpg"), std::nullopt},
      {QStringLiteral("data:image/png;base64,AAAA"), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playlistPictureLink(c.link), c.expected) << c.link.value_or(QStringLiteral("(none)")).toStdString();
}

// Each row's thumbnail arrives off the UI thread and repaints its row; a 404, a stalled answer, a
// page that is no picture, a local file and a row without one keep the play placeholder, and the
// cover falls back to the first video's picture when its own fails.
TEST_F(YouTubePlaylistSheetWindowTest, ThumbnailsArriveAndFailuresKeepThePlaceholder) {
  auto answer = std::make_shared<HeldAnswer>();
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  std::unique_ptr<YouTubePlaylistSheet> sheet(
      open(answer, seen, {}, picturesNotifier_, QStringLiteral("https://www.youtube.com/playlist?list=PLpictures")));
  ASSERT_EQ(sheet->playlistMode().table()->model()->rowCount(), 6);
  QAbstractItemModel* model = sheet->playlistMode().table()->model();
  // Reads the link that the model offers for a row's picture. Row 4 was given a file link and
  // still returns an empty string, so the filtering has happened before any picture is requested.
  const auto link = [&](int row) {
    return model->index(row, PlaylistPageModel::titleColumn).data(PlaylistPageModel::thumbnailLinkRole).toString();
  };
  EXPECT_EQ(link(0), server_->url(QStringLiteral("/good.jpg")));
  EXPECT_EQ(link(4), QString()) << "a local file is never read";
  EXPECT_EQ(link(5), QString());
  const qreal ratio = sheet->playlistMode().table()->viewport()->devicePixelRatioF();
  controls::DownloadRowImages* pictures = sheet->playlistMode().pictures();
  using Load = controls::DownloadRowImages::Load;
  const auto load = [&](int row) {
    return pictures->thumbnailLoad(link(row), QString(), kPlaylistRowThumbnailSize, ratio);
  };
  // Row 2 is left out of the wait because its answer stalls; waiting for it as well would use up
  // the whole 30 seconds and fail.
  ASSERT_TRUE(runUntil([&] { return load(0) == Load::ready && load(1) == Load::failed && load(3) == Load::failed; },
                       std::chrono::seconds(30)));
  EXPECT_EQ(load(2), Load::loading) << "the stalled answer is still out";
  EXPECT_EQ(server_->requestCount(QStringLiteral("/good.jpg")), 1) << "fetched once however often the row paints";

  // What the rows show: the picture in the first, the same placeholder in all the others.
  QCoreApplication::processEvents();
  // The grab is in device pixels, while the delegate's rectangles are in logical ones. The
  // sampling below therefore multiplies its point by the ratio; on a screen with ratio 2 the point
  // (10, 10) is read at (20, 20).
  const QImage shown = sheet->playlistMode().table()->viewport()->grab().toImage();
  auto* delegate = qobject_cast<PlaylistTitleDelegate*>(
      sheet->playlistMode().table()->itemDelegateForColumn(PlaylistPageModel::titleColumn));
  ASSERT_NE(delegate, nullptr);
  // Rebuilds the style option for the cell so that the delegate itself can tell where the
  // thumbnail sits. The check thus follows the layout and needs no fixed coordinates.
  const auto thumbnailPixel = [&](int row) {
    const QModelIndex index = model->index(row, PlaylistPageModel::titleColumn);
    QStyleOptionViewItem option;
    option.initFrom(sheet->playlistMode().table()->viewport());
    option.rect = sheet->playlistMode().table()->visualRect(index);
    option.widget = sheet->playlistMode().table();
    const QRect box = delegate->thumbnailRect(option, index);
    return shown.pixelColor(QPoint(box.left() + 6, box.top() + 6) * ratio);
  };
  const QColor picture = thumbnailPixel(0);
  // Limits and not exact values, because JPEG compression shifts the colour a little.
  EXPECT_GT(picture.red(), 200);
  EXPECT_LT(picture.green(), 70);
  // Row 5 has no link at all, so nothing but the placeholder can be there, and it serves as the
  // reference for rows 1 to 4.
  const QColor placeholder = thumbnailPixel(5);
  // The picture's red exceeds its green by more than 200 - 70 = 130, so a difference below 40
  // can't come from it.
  EXPECT_LT(placeholder.red() - placeholder.green(), 40) << "a placeholder is not the picture";
  for (int row = 1; row < 5; ++row) EXPECT_EQ(thumbnailPixel(row), placeholder) << "row " << row;

  // The playlist's own cover is a 404: the first video's picture stands in.
  PlaylistCoverStack* cover = sheet->playlistMode().coverStack();
  ASSERT_TRUE(runUntil(
      [&] {
        const QImage stack = cover->grab().toImage();
        const QColor middle = stack.pixelColor(cover->coverRect().center() * ratio);
        return middle.red() > 200 && middle.green() < 70;
      },
      std::chrono::seconds(30)));
  // Shows that the playlist's own cover was really asked for and that the first video's picture
  // wasn't simply used from the start.
  EXPECT_GE(server_->requestCount(QStringLiteral("/missing-cover.jpg")), 1);

  if (const QByteArray dir = qgetenv("APP_SHOT_DIR"); !dir.isEmpty()) {
    // The first sheet is closed but not destroyed, as link() still reads its model in the loop
    // below.
    sheet->reject();
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        theme::AppTheme::apply(
            dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu),
            false);
        QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        std::unique_ptr<YouTubePlaylistSheet> shot(open(
            answer, seen, {}, picturesNotifier_, QStringLiteral("https://www.youtube.com/playlist?list=PLpictures")));
        // The result is not checked: if the picture takes longer than 10 seconds, the shot is
        // saved with what is on screen by then.
        runUntil(
            [&] {
              return shot->playlistMode().pictures()->thumbnailLoad(link(0), QString(), kPlaylistRowThumbnailSize,
                                                                    ratio) == Load::ready;
            },
            std::chrono::seconds(10));
        QCoreApplication::processEvents();
        QTest::qWait(400);
        shot->grab().save(QString::fromUtf8(dir) + QStringLiteral("/sheet_pictures%1%2.png")
                                                       .arg(dark ? QStringLiteral("_dark") : QStringLiteral("_light"),
                                                            rtl ? QStringLiteral("_rtl") : QString()));
        shot->reject();
      }
    }
    // Theme and layout direction belong to the whole application, so they are set back for the
    // tests that follow.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    QApplication::setLayoutDirection(Qt::LeftToRight);
  }
}

// Pictures of every view for a person to look at (light, dark, right to left); only with
// APP_SHOT_DIR set.
TEST_F(YouTubePlaylistSheetWindowTest, PicturesOfTheViews) {
  const QByteArray dir = qgetenv("APP_SHOT_DIR");
  // The skip comes before any sheet is opened, so an ordinary run spends no time here.
  if (dir.isEmpty()) GTEST_SKIP() << "APP_SHOT_DIR is not set";
  auto answer = std::make_shared<HeldAnswer>();
  auto seen = std::make_shared<QList<PlaylistExecutionSubmission>>();
  // The pause gives pending loads and repaints time to settle before the widget is drawn into the
  // file.
  const auto save = [&](QWidget* widget, const QString& name) {
    QCoreApplication::processEvents();
    QTest::qWait(400);
    widget->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  for (const bool dark : {false, true}) {
    for (const bool rtl : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
      const QString suffix = QString(dark ? "_dark" : "_light") + (rtl ? "_rtl" : "");
      std::unique_ptr<YouTubePlaylistSheet> sheet(open(answer, seen));
      // Two rows are ticked through the model's check role, with no mouse or keyboard involved, so
      // that the picture shows ticked and unticked rows side by side.
      sheet->playlistMode().table()->model()->setData(sheet->playlistMode().table()->model()->index(1, 0), Qt::Checked,
                                                      Qt::CheckStateRole);
      sheet->playlistMode().table()->model()->setData(sheet->playlistMode().table()->model()->index(4, 0), Qt::Checked,
                                                      Qt::CheckStateRole);
      save(sheet.get(), QStringLiteral("sheet_playlist") + suffix);
      sheet->reject();
      // This notifier has no repository, so nothing can be read through it. It is declared before
      // the sheet that refers to it and is therefore destroyed after it.
      YouTubePlaylistNotifier quickState({});
      YouTubePlaylistSheetInputs quickInputs;
      quickInputs.url = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx");
      // With the playlist analysis deferred, the quick view is reached for a link with a video and
      // a list without any playlist having been loaded.
      quickInputs.deferPlaylistPrimaryAnalysis = true;
      YouTubePlaylistSheet quick(quickState, quickInputs, host_);
      quick.open();
      ASSERT_TRUE(runUntil([&] { return quick.view() == PlaylistSheetView::quick; }, std::chrono::seconds(30)));
      save(&quick, QStringLiteral("sheet_quick") + suffix);
      quick.reject();
      YouTubePlaylistNotifier emptyState({});
      YouTubePlaylistSheet empty(emptyState, {}, host_);
      empty.open();
      ASSERT_TRUE(runUntil([&] { return empty.view() == PlaylistSheetView::urlInput; }, std::chrono::seconds(30)));
      save(&empty, QStringLiteral("sheet_url_input") + suffix);
      // There is no repository behind this notifier, so the load ends in a failure. Waiting for
      // the task makes sure that the sheet shows the error when the next picture is taken.
      awaitTask(emptyState.loadPlaylist(QStringLiteral("https://www.youtube.com/playlist?list=PLnone")));
      save(&empty, QStringLiteral("sheet_failure") + suffix);
      empty.reject();
      YouTubePlaylistSheetInputs loadingInputs;
      loadingInputs.url = QStringLiteral("https://www.youtube.com/playlist?list=PLwait");
      YouTubePlaylistNotifier loadingState({});
      YouTubePlaylistSheet loading(loadingState, loadingInputs, host_);
      // No wait for a view follows, because the loading state itself is the subject of this
      // picture.
      loading.show();
      save(&loading, QStringLiteral("sheet_initial_loading") + suffix);
      // The skeleton is taken by itself as a window of its own. It has no parent layout to size
      // it, so the size is set by hand.
      std::unique_ptr<QWidget> bones(playlistVideoSkeletonList(3));
      bones->resize(900, 280);
      bones->show();
      save(bones.get(), QStringLiteral("sheet_skeleton") + suffix);
      loading.reject();
    }
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::home::playlist_sheet_test

#include "youtube_playlist_sheet_test.moc"

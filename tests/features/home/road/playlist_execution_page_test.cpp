// Whole playlists read from a page by the real yt-dlp: a loopback page of <video> elements that
// Debian's generic extractor lists flat, each entry's watch link (on the loopback origin) a page of
// one clip made by ffmpeg. A run ends with errors for exactly the clips that are gone and rides
// over clips that fail once; a program killed half-way leaves a profile that the next program
// finishes without fetching a finished clip again; a removal some downloads refuse says so and
// keeps what it could not remove.

#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/road/playlist_executions.h"

#include "app/wiring/downloads_queue_startup.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_providers.h"
#include "core/l10n/localization_layer.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/vault/data/vault_path_resolver.h"
#include "features/vault/public/domain/vault_download_destination.h"
#include "features/vault/ui/vault_dialogs.h"
#include "features/vault/ui/vault_notifier.h"
#include "support/await_task.h"
#include "support/child_runs.h"
#include "support/media_clips.h"
#include "widgets/controls/app_snack_bar.h"

#include <httplib.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace app::home {
namespace {

constexpr char kPageChildProfileEnv[] = "APP_PLAYLIST_PAGE_CHILD_PROFILE";
constexpr char kPageChildOriginEnv[] = "APP_PLAYLIST_PAGE_CHILD_ORIGIN";
constexpr char kPageChildEntriesEnv[] = "APP_PLAYLIST_PAGE_CHILD_ENTRIES";
const QString kKillRunId = QStringLiteral("kill-run");

// "/list.html" holds one <video> per entry (listed as "list-<n>"); "/watch?v=list-<n>" is the page
// of that entry's one clip, "/clips/list-<n>.mp4". Clips in `gone` answer 404; those in `flaky`
// answer 503 to their first request. The bytes of a clip asked for are counted.
class PlaylistPageServer final {
 public:
  PlaylistPageServer(int entries, QByteArray clip, std::set<int> gone = {}, std::set<int> flaky = {})
      : clip_(clip.toStdString()), gone_(std::move(gone)), flaky_(std::move(flaky)) {
    std::string list = "<html><head><title>Loopback page</title></head><body>";
    for (int n = 1; n <= entries; ++n) list += "<video src=\"/clips/list-" + std::to_string(n) + ".mp4\"></video>";
    list += "</body></html>";
    server_.Get("/list.html", [list](const httplib::Request&, httplib::Response& response) {
      response.set_content(list, "text/html");
    });
    server_.Get("/watch", [](const httplib::Request& request, httplib::Response& response) {
      const std::string id = request.get_param_value("v");
      response.set_content("<html><head><title>Entry " + id + "</title></head><body><video src=\"/clips/" + id +
                               ".mp4\"></video></body></html>",
                           "text/html");
    });
    server_.Get(R"(/clips/list-(\d+)\.mp4)", [this](const httplib::Request& request, httplib::Response& response) {
      const int n = std::stoi(request.matches[1]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_[n];
        if (gone_.count(n)) {
          response.status = 404;
          return;
        }
        if (flaky_.count(n) && !failedOnce_.count(n)) {
          failedOnce_.insert(n);
          response.status = 503;
          return;
        }
      }
      // The whole clip or the asked range (the library answers the range); counted as asked.
      qint64 asked = static_cast<qint64>(clip_.size());
      if (!request.ranges.empty()) {
        const auto [from, to] = request.ranges.front();
        const qint64 first = from < 0 ? 0 : from;
        const qint64 last = to < 0 ? asked - 1 : std::min<qint64>(to, asked - 1);
        asked = std::max<qint64>(0, last - first + 1);
      }
      if (request.method != "HEAD") {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_[n] += asked;
      }
      response.set_content(clip_, "video/mp4");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PlaylistPageServer() {
    server_.stop();
    thread_.join();
  }
  Q_DISABLE_COPY_MOVE(PlaylistPageServer)

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  QString pageUrl() const { return baseUrl() + QStringLiteral("/list.html"); }
  qint64 clipSize() const { return static_cast<qint64>(clip_.size()); }
  qint64 bytesServed(int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sent_.find(n);
    return found == sent_.end() ? 0 : found->second;
  }
  int requests(int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = requests_.find(n);
    return found == requests_.end() ? 0 : found->second;
  }

 private:
  httplib::Server server_;
  std::string clip_;
  std::set<int> gone_;
  std::set<int> flaky_;
  mutable std::mutex mutex_;
  std::set<int> failedOnce_;
  std::map<int, qint64> sent_;
  std::map<int, int> requests_;
  int port_ = 0;
  std::thread thread_;
};

QByteArray pageClip() {
  QFile file(app::testing::MediaClips::shared().mp4);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PlaylistPageRunTest : public HomeContainerTest {
 protected:
  // The container is made in the test, once the server's origin (or the profile) is known.
  void SetUp() override {
    TempDirTest::SetUp();
    if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  }

  void startContainer() {
    if (!origin_.isEmpty() || !vaultRoot_.isEmpty()) {
      const QString origin = origin_;
      const QString vaultRoot = vaultRoot_;
      adjustOverrides = [origin, vaultRoot](core::AppContainer::Overrides& overrides) {
        if (!origin.isEmpty()) overrides.playlistLinkOrigin = executions::PlaylistLinkOrigin{origin, origin};
        if (!vaultRoot.isEmpty()) overrides.vaultRoot = vaultRoot;
      };
    }
    HomeContainerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    executions_ = screen_->playlistExecutions();
    ASSERT_NE(executions_, nullptr);
    repository_ = std::make_unique<executions::PlaylistExecutionRepository>(container_->database());
    root_ = container_->library().providers().libraryRoot();
    // A second program over the profile finds it confirmed already.
    const auto confirmed = app::testing::awaitTask(container_->library().providers().rootService().isConfirmed(root_));
    if (confirmed.isSuccess() && confirmed.dataOrThrow()) return;
    ASSERT_TRUE(app::testing::awaitTask(container_->library().providers().rootService().confirm(root_)).isSuccess());
  }

  // The whole page as one execution, still to be listed: into a folder and player playlist of its
  // own, or with a preset that saves where `saveLocation` says and nothing made for it.
  void acceptPage(const QString& id, const QString& pageUrl, std::optional<QString> saveLocation = std::nullopt) {
    executions::PlaylistExecutionCommand command;
    command.id = id;
    command.sourceUrl = pageUrl;
    command.title = QStringLiteral("Loopback page");
    command.selectionMode = executions::PlaylistExecutionSelectionMode::entirePlaylist;
    settings::FormatPresetExtended preset;
    preset.name = QStringLiteral("Video");
    preset.saveLocation = saveLocation;
    command.defaultPresetJson = QString::fromStdString(preset.toJson().dump());
    command.createFolder = !saveLocation;
    command.createPlayerPlaylist = !saveLocation;
    command.destinationPath = root_;
    command.requestedCollectionName = command.title;
    command.requestedPlayerPlaylistName = command.title;
    const auto accepted = app::testing::awaitTask(repository_->accept(command));
    ASSERT_TRUE(accepted.isSuccess()) << accepted.exceptionOrNull()->toString().toStdString();
  }

  std::optional<executions::PlaylistExecutionSession> session(const QString& id) {
    const auto read = app::testing::awaitTask(repository_->getSession(id));
    return read.isSuccess() ? read.dataOrThrow() : std::nullopt;
  }

  QList<executions::PlaylistExecutionItem> items(const QString& id) {
    const auto read = app::testing::awaitTask(repository_->getItemsPage(id, 1000, 0));
    return read.isSuccess() ? read.dataOrThrow() : QList<executions::PlaylistExecutionItem>{};
  }

  qint64 count(const QString& sql, database::SqlValues args = {}) {
    const auto rows = app::testing::awaitTask(container_->database().customSelect(sql, std::move(args)));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  qint64 itemsSettled(const QString& id) {
    return count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items WHERE execution_id = ? AND state IN "
                                "('completed', 'failed', 'cancelled', 'skipped', 'missed', 'needs_attention')"),
                 database::sqlArgs(id));
  }

  void startRun(const QString& id) {
    core::runDetached(
        [](QPointer<PlaylistExecutions> owner, QString executionId) -> QCoro::Task<void> {
          if (owner) co_await owner->runPlaylistExecution(executionId);
        }(executions_, id),
        QStringLiteral("[test]"));
  }

  // Until the execution ends; a run of hundreds of items on a loaded machine takes what it takes,
  // so the limit is on going without progress, not on the whole.
  bool awaitEnd(const QString& id, std::chrono::seconds stillLimit = std::chrono::seconds(240)) {
    qint64 settled = -1;
    QElapsedTimer still;
    still.start();
    QElapsedTimer poll;
    poll.start();
    bool ended = false;
    const bool done = app::testing::runUntil(
        [&] {
          if (!noDialogOpen()) return true;
          if (poll.elapsed() < 500) return false;
          poll.restart();
          const auto current = session(id);
          if (!current || executions::isTerminal(current->state)) return ended = true;
          const qint64 now = itemsSettled(id);
          if (now != settled) {
            settled = now;
            still.restart();
          }
          return still.elapsed() > std::chrono::milliseconds(stillLimit).count();
        },
        std::chrono::hours(2));
    return done && ended;
  }

  QStringList filesIn(const QString& folder) {
    QStringList files;
    QDirIterator walk(folder, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    while (walk.hasNext()) files.append(walk.next());
    return files;
  }

  QString origin_;
  QString vaultRoot_;
  QPointer<PlaylistExecutions> executions_;
  std::unique_ptr<executions::PlaylistExecutionRepository> repository_;
  QString root_;
};

TEST_F(PlaylistPageRunTest, APageEndsWithErrorsForExactlyTheClipsThatAreGone) {
  const QByteArray clip = pageClip();
  ASSERT_FALSE(clip.isEmpty()) << app::testing::MediaClips::shared().error;
  // Each entry is one yt-dlp run: the suite reads a page of 40 (2 gone, 5 flaky);
  // APP_PAGE_RUN_ENTRIES=200 reads the full page (10 gone, 5 flaky) in a few minutes.
  const int entries = std::max(40, qEnvironmentVariableIntValue("APP_PAGE_RUN_ENTRIES"));
  std::set<int> gone;
  for (int n = 7; gone.size() < static_cast<std::size_t>(entries / 20); n += 19) gone.insert(n);
  const std::set<int> flaky = {3, entries / 4 + 1, entries / 2 + 1, entries * 3 / 4, entries - 1};
  const int kept = entries - static_cast<int>(gone.size());
  PlaylistPageServer server(entries, clip, gone, flaky);
  origin_ = server.baseUrl();
  startContainer();
  ASSERT_FALSE(HasFatalFailure());

  const QString id = QStringLiteral("page-run");
  acceptPage(id, server.pageUrl());
  startRun(id);
  ASSERT_TRUE(awaitEnd(id)) << itemsSettled(id) << " items settled";

  const auto ended = session(id);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(executions::wireValue(ended->state), QStringLiteral("completed_with_errors"));
  const QList<executions::PlaylistExecutionItem> listed = items(id);
  ASSERT_EQ(listed.size(), entries);
  QStringList failed;
  for (const executions::PlaylistExecutionItem& item : listed) {
    const int n = item.videoId.section(QLatin1Char('-'), 1).toInt();
    const bool isGone = gone.count(n) > 0;
    if (executions::wireValue(item.state) == QLatin1String("failed")) failed.append(item.videoId);
    EXPECT_EQ(executions::wireValue(item.state), isGone ? QStringLiteral("failed") : QStringLiteral("completed"))
        << item.videoId.toStdString();
  }
  EXPECT_EQ(failed.size(), static_cast<qsizetype>(gone.size())) << failed.join(QLatin1Char(',')).toStdString();
  for (int n : flaky) EXPECT_GE(server.requests(n), 2) << "clip " << n << " was asked again after its 503";

  ASSERT_TRUE(ended->resolvedCollectionPath.has_value());
  EXPECT_EQ(filesIn(*ended->resolvedCollectionPath).size(), kept);
  ASSERT_TRUE(ended->resolvedPlayerPlaylistId.has_value());
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE status = 'completed'")), kept);
  // Every finished clip is in the player playlist (a download joins it when it is queued).
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads d WHERE d.status = 'completed' AND EXISTS "
                                 "(SELECT 1 FROM user_playlist_items p WHERE p.playlist_id = ? AND p.download_id = d.id)"),
                  database::sqlArgs(*ended->resolvedPlayerPlaylistId)),
            kept);
}

TEST_F(PlaylistPageRunTest, ARemovalThatADownloadRefusesSaysSoAndKeepsThatDownload) {
  const QByteArray clip = pageClip();
  ASSERT_FALSE(clip.isEmpty()) << app::testing::MediaClips::shared().error;
  PlaylistPageServer server(4, clip);
  origin_ = server.baseUrl();
  startContainer();
  ASSERT_FALSE(HasFatalFailure());
  const QString id = QStringLiteral("removal");
  acceptPage(id, server.pageUrl());
  startRun(id);
  ASSERT_TRUE(awaitEnd(id)) << itemsSettled(id) << " items settled";
  ASSERT_EQ(executions::wireValue(session(id)->state), QStringLiteral("completed"));
  const QList<downloads::DownloadEntity> before = rows();
  ASSERT_EQ(before.size(), 4);

  // One download's record cannot be deleted (the store refuses it, as a full disk would).
  const downloads::DownloadEntity refusing = before.front();
  ASSERT_TRUE(app::testing::awaitTask(container_->database().customStatement(
                                          QStringLiteral("CREATE TEMP TRIGGER hold_one BEFORE DELETE ON downloads "
                                                         "WHEN old.id = %1 BEGIN SELECT RAISE(ABORT, 'held'); END")
                                              .arg(refusing.id),
                                          {}, {}))
                  .isSuccess());

  app::testing::awaitTask(executions_->removePlaylistExecution(id, true));
  EXPECT_FALSE(session(id).has_value()) << "the record goes either way";
  const QString expected = l10n::translate(QStringLiteral("batchOps.partialFailure"),
                                           {{QStringLiteral("succeeded"), QStringLiteral("3")},
                                            {QStringLiteral("failed"), QStringLiteral("1")}});
  const QList<downloads::DownloadEntity> after = rows();
  ASSERT_EQ(after.size(), 1) << "what could not be removed stays in the list";
  EXPECT_EQ(after.front().id, refusing.id);
  controls::SnackToast* toast = controls::AppSnackBar::current(screen_);
  ASSERT_NE(toast, nullptr) << "the partial failure is told";
  EXPECT_EQ(toast->message(), expected);
  ASSERT_TRUE(app::testing::runUntil([&] { return downloads().state().downloads.size() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(downloads().state().downloads.front().id, refusing.id);
  for (const downloads::DownloadEntity& row : before) {
    if (row.id != refusing.id) EXPECT_FALSE(QFileInfo::exists(QDir(row.savePath).filePath(row.filename)));
  }
  controls::AppSnackBar::dismiss(screen_);
}

// ---- a page into the private vault ----

constexpr const char* kPageVaultSecret = "correct horse 42";

vault::VaultUnlockDialog* pageVaultUnlockShown() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<vault::VaultUnlockDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// A page whose preset saves into the vault opens the vault once, before any of its entries
// starts: one request of the run reserves an output for every entry, then each entry starts into
// a reservation of it and ends in the vault. With the unlock cancelled, or the run cancelled while
// the unlock is asked, no entry starts, the vault is not asked again and nothing stays reserved.
TEST_F(PlaylistPageRunTest, APageIntoTheVaultAsksForTheUnlockOnceBeforeAnyEntryStarts) {
  const QByteArray clip = pageClip();
  ASSERT_FALSE(clip.isEmpty()) << app::testing::MediaClips::shared().error;
  constexpr int kEntries = 3;
  PlaylistPageServer server(kEntries, clip);
  origin_ = server.baseUrl();
  vaultRoot_ = tempDir().filePath(QStringLiteral("Vault"));
  startContainer();
  ASSERT_FALSE(HasFatalFailure());

  vault::VaultNotifier& vault = *container_->vault().notifier();
  app::testing::awaitTask(vault.ready());
  ASSERT_TRUE(std::holds_alternative<vault::VaultSetupRequired>(vault.state()));
  const auto made = app::testing::awaitTask(vault.setup(vault::VaultUnlockMode::passphrase, QString::fromLatin1(kPageVaultSecret)));
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  app::testing::awaitTask(vault.drainsFinished());

  // The order of the run's reservations (with the request's lease) and of its downloads, as the
  // database takes them.
  for (const char* sql : {"CREATE TEMP TABLE page_vault_order (n INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT)",
                          "CREATE TEMP TRIGGER page_vault_reserved AFTER INSERT ON main.vault_capacity_reservations "
                          "BEGIN INSERT INTO page_vault_order (what) VALUES ('reserve ' || new.lease_id); END",
                          "CREATE TEMP TRIGGER page_vault_started AFTER INSERT ON main.downloads "
                          "BEGIN INSERT INTO page_vault_order (what) VALUES ('start'); END"}) {
    ASSERT_TRUE(app::testing::awaitTask(container_->database().customStatement(QString::fromLatin1(sql), {}, {})).isSuccess())
        << sql;
  }
  const auto order = [&] {
    const auto read = app::testing::awaitTask(container_->database().customSelect(
        QStringLiteral("SELECT what FROM page_vault_order ORDER BY n")));
    QStringList events;
    if (read.isFailure()) return QStringLiteral("<unreadable>");
    for (const database::SqlRow& row : read.dataOrThrow().rows) events.append(row.at(0).toText().value_or(QString()));
    return events.join(u',');
  };
  const QString inbox = container_->vault().paths().inboxDir();
  const auto inboxEntries = [&] { return QDir(inbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };

  // The runs that download nothing first: the last then downloads the same entries into the vault.
  struct Case {
    const char* id;
    bool unlock;
    bool cancelRunFirst;
  };
  for (const Case& c : {Case{"vault-shut", false, false}, Case{"vault-stopped", true, true},
                        Case{"vault-open", true, false}}) {
    SCOPED_TRACE(c.id);
    const QString id = QString::fromLatin1(c.id);
    vault.lock();
    ASSERT_TRUE(app::testing::awaitTask(container_->database().customStatement(
                                            QStringLiteral("DELETE FROM page_vault_order"), {}, {}))
                    .isSuccess());
    acceptPage(id, server.pageUrl(), QString::fromLatin1(vault::VaultDownloadDestination::kMarker));
    startRun(id);
    ASSERT_TRUE(app::testing::runUntil([] { return pageVaultUnlockShown() != nullptr; }, std::chrono::seconds(120)))
        << "no unlock was asked for";
    EXPECT_EQ(order(), QString()) << "something of the run came before the unlock";
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
    if (c.cancelRunFirst) app::testing::awaitTask(executions_->cancelPlaylistExecution(id));
    vault::VaultUnlockDialog* unlock = pageVaultUnlockShown();
    ASSERT_NE(unlock, nullptr);
    if (c.unlock) {
      unlock->secretField()->setText(QString::fromLatin1(kPageVaultSecret));
      unlock->unlockButton()->click();
    } else {
      unlock->cancelButton()->click();
    }
    ASSERT_TRUE(app::testing::runUntil([] { return pageVaultUnlockShown() == nullptr; }, std::chrono::seconds(20)));

    // Until the run ends; an unlock asked again is counted and cancelled, so that the run goes on.
    int askedAgain = 0;
    QElapsedTimer poll;
    poll.start();
    ASSERT_TRUE(app::testing::runUntil(
        [&] {
          if (vault::VaultUnlockDialog* again = pageVaultUnlockShown()) {
            ++askedAgain;
            again->cancelButton()->click();
          }
          if (poll.elapsed() < 300) return false;
          poll.restart();
          const auto current = session(id);
          return !current || (executions::isTerminal(current->state) && !anyActive());
        },
        std::chrono::seconds(240)))
        << itemsSettled(id) << " items settled";
    EXPECT_EQ(askedAgain, 0) << "the vault was asked again during the run";

    const QList<executions::PlaylistExecutionItem> listed = items(id);
    ASSERT_EQ(listed.size(), kEntries);
    if (!c.unlock || c.cancelRunFirst) {
      EXPECT_EQ(vault.isUnlocked(), c.unlock);
      for (const executions::PlaylistExecutionItem& item : listed) {
        EXPECT_EQ(executions::wireValue(item.state), QStringLiteral("cancelled")) << item.videoId.toStdString();
      }
      // Reserved after the run was stopped, the outputs went straight back.
      QStringList reservedLate;
      for (int n = 0; c.unlock && n < kEntries; ++n) reservedLate << QStringLiteral("reserve ") + id;
      EXPECT_EQ(order().toStdString(), reservedLate.join(u',').toStdString());
      EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), 0);
      EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), 0);
      EXPECT_TRUE(inboxEntries().isEmpty()) << inboxEntries().join(u' ').toStdString();
      continue;
    }
    QStringList expected;
    for (int n = 0; n < kEntries; ++n) expected << QStringLiteral("reserve ") + id;
    for (int n = 0; n < kEntries; ++n) expected << QStringLiteral("start");
    EXPECT_EQ(order().toStdString(), expected.join(u',').toStdString());
    for (const executions::PlaylistExecutionItem& item : listed) {
      EXPECT_EQ(executions::wireValue(item.state), QStringLiteral("completed")) << item.videoId.toStdString();
    }
    EXPECT_TRUE(app::testing::runUntil(
        [&] { return count(QStringLiteral("SELECT COUNT(*) FROM downloads WHERE is_vaulted = 1")) == kEntries; },
        std::chrono::seconds(90)))
        << "the completed downloads were not all moved into the vault";
    EXPECT_TRUE(app::testing::runUntil([&] { return inboxEntries().isEmpty(); }, std::chrono::seconds(20)))
        << inboxEntries().join(u' ').toStdString();
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM vault_capacity_reservations")), 0);
    EXPECT_TRUE(filesIn(folder_).isEmpty()) << filesIn(folder_).join(u' ').toStdString();
  }
}

// The program that is killed: runs the execution over the profile it is given and says how far it
// got on its standard output.
class PlaylistPageKillChild : public PlaylistPageRunTest {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty(kPageChildProfileEnv)) GTEST_SKIP() << "only run as the child of the kill test";
    profileDir = qEnvironmentVariable(kPageChildProfileEnv);
    origin_ = qEnvironmentVariable(kPageChildOriginEnv);
    startContainer();
  }
};

TEST_F(PlaylistPageKillChild, RunsUntilKilled) {
  const int entries = qEnvironmentVariableIntValue(kPageChildEntriesEnv);
  acceptPage(kKillRunId, origin_ + QStringLiteral("/list.html"));
  startRun(kKillRunId);
  const auto said = [](const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  };
  QElapsedTimer poll;
  poll.start();
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        if (poll.elapsed() < 200) return false;
        poll.restart();
        // Counted as the parent counts them: items whose linked download completed.
        return count(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_items i JOIN downloads d ON d.id = "
                                    "i.download_id WHERE d.status = 'completed'")) >= entries / 2;
      },
      std::chrono::minutes(20)));
  said("halfway\n");
  app::testing::runFor(std::chrono::minutes(20));
}

// The kill may fall between the start of an item's download and its link to the item; the next
// program then finds that download for the item instead of preparing it again.
TEST_F(PlaylistPageRunTest, KilledHalfWayTheNextProgramFinishesEveryItemOnce) {
  const QByteArray clip = pageClip();
  ASSERT_FALSE(clip.isEmpty()) << app::testing::MediaClips::shared().error;
  constexpr int kEntries = 24;
  PlaylistPageServer server(kEntries, clip);
  const QString profile = tempDir().filePath(QStringLiteral("profile"));
  ASSERT_TRUE(QDir().mkpath(profile));
  {
    QProcess child;
    QProcessEnvironment environment = app::testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kPageChildProfileEnv), profile);
    environment.insert(QString::fromLatin1(kPageChildOriginEnv), server.baseUrl());
    environment.insert(QString::fromLatin1(kPageChildEntriesEnv), QString::number(kEntries));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PlaylistPageKillChild.*")});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray output;
    while (!output.contains("halfway\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(200);
      output += child.readAllStandardOutput();
    }
    child.kill();  // SIGKILL: nothing is cleaned up
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_TRUE(output.contains("halfway\n")) << output.toStdString();
  }

  // What was finished before the kill, read before anything of the next program runs.
  std::set<int> finishedBefore;
  {
    database::AppDatabase db(database::LazyExecutor::forFile(QDir(profile).filePath(QStringLiteral("app.db")),
                                                             database::holdWalIndexInProcess));
    const auto done = app::testing::awaitTask(db.customSelect(QStringLiteral(
        "SELECT i.video_id FROM playlist_execution_items i JOIN downloads d ON d.id = i.download_id "
        "WHERE d.status = 'completed'")));
    ASSERT_TRUE(done.isSuccess()) << done.exceptionOrNull()->toString().toStdString();
    for (const database::SqlRow& row : done.dataOrThrow().rows) {
      finishedBefore.insert(row.at(0).toText().value_or(QString()).section(QLatin1Char('-'), 1).toInt());
    }
    ASSERT_TRUE(app::testing::awaitTask(db.close()).isSuccess());
  }
  ASSERT_GE(finishedBefore.size(), static_cast<size_t>(kEntries / 2));
  ASSERT_LT(finishedBefore.size(), static_cast<size_t>(kEntries)) << "the kill came after the end";

  profileDir = profile;
  origin_ = server.baseUrl();
  startContainer();
  ASSERT_FALSE(HasFatalFailure());
  // As the start-up does: the download queue brings back the rows the kill left active, the
  // shell releases the items the dead program held, and home recovers interrupted preparation and
  // queues the unfinished executions.
  downloads::startDownloadQueueAfterFirstFrame(*container_, screen_, {});
  const auto released =
      app::testing::awaitTask(container_->sources().sourceExecutions().repository->recoverAbandonedPreparation());
  ASSERT_TRUE(released.isSuccess()) << released.exceptionOrNull()->toString().toStdString();
  screen_->resumePlaylistExecutions();
  ASSERT_TRUE(awaitEnd(kKillRunId)) << itemsSettled(kKillRunId) << " items settled";

  const auto ended = session(kKillRunId);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(executions::wireValue(ended->state), QStringLiteral("completed"));
  const QList<executions::PlaylistExecutionItem> listed = items(kKillRunId);
  ASSERT_EQ(listed.size(), kEntries);
  QSet<qint64> linked;
  for (const executions::PlaylistExecutionItem& item : listed) {
    EXPECT_EQ(executions::wireValue(item.state), QStringLiteral("completed")) << item.videoId.toStdString();
    QSet<qint64> ids(item.downloadIds.cbegin(), item.downloadIds.cend());
    if (item.downloadId) ids.insert(*item.downloadId);
    EXPECT_EQ(ids.size(), 1) << item.videoId.toStdString();
    for (qint64 download : ids) linked.insert(download);
  }
  EXPECT_EQ(linked.size(), kEntries);
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM downloads")), kEntries) << "one download record per item";
  ASSERT_TRUE(ended->resolvedCollectionPath.has_value());
  EXPECT_EQ(filesIn(*ended->resolvedCollectionPath).size(), kEntries) << "one file per item";
  for (int n = 1; n <= kEntries; ++n) {
    if (finishedBefore.count(n)) {
      EXPECT_EQ(server.bytesServed(n), server.clipSize()) << "clip " << n << " finished before the kill was fetched again";
    } else {
      EXPECT_LE(server.bytesServed(n), 2 * server.clipSize()) << "clip " << n;
    }
  }
  const auto check = app::testing::awaitTask(container_->database().customSelect(QStringLiteral("PRAGMA integrity_check")));
  ASSERT_TRUE(check.isSuccess());
  EXPECT_EQ(check.dataOrThrow().rows.front().at(0).toText().value_or(QString()), QStringLiteral("ok"));
}

}  // namespace
}  // namespace app::home

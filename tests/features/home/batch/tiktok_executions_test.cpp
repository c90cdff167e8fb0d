// A TikTok post accepted as an execution over the container's home screen: the post resolved by a
// loopback stand-in of TikWM (https with a test CA the clients trust), its outputs fetched from
// the same server. Both outputs become downloads of the item under one post identity; when the
// second cannot start, the first one's record and file go and the item fails.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/wiring/source_execution_home_wiring.h"
#include "core/network/http_client.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/home/batch/hero_requests.h"
#include "features/home/batch/home_source_executions.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/test_certificates.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>

namespace app::home {
namespace {

// Runs a post from acceptance to its finished downloads against one HTTPS loopback server that the
// whole suite shares. The suite setup makes the clients trust the test CA and the teardown takes
// that back, since the trust is set process-wide. Each SetUp points the preferences at the server
// before the base fixture starts, then serves the clips and the JSON that names them. In the test,
// acceptPost starts an execution and gives its id, and settledItem waits for it and reads its
// item. That pair runs twice, with the sound's folder blocked in between.
const QString kPost = QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456");

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class TikTokExecutionsTest : public HomeContainerTest {
 protected:
  static void SetUpTestSuite() {
    const app::testing::TestCertificates& certificates = app::testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    // A copy of the default is taken before it is changed, so the teardown can put back exactly
    // what later suites in the same process expect.
    defaultSsl_ = new QSslConfiguration(QSslConfiguration::defaultConfiguration());
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(certificates.caFile);
    // The CA is added in two places: the app's HTTP client keeps its own list of extra
    // certificates, while other Qt network code takes the default configuration changed below.
    core::HttpClient::trustAdditionalCertificates(ca);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
    server_ = new app::testing::LoopbackHttpServer(
        app::testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    core::HttpClient::trustAdditionalCertificates({});
    // The setup leaves early when the certificates fail, before this pointer is set, so there may
    // be nothing to restore.
    if (defaultSsl_) QSslConfiguration::setDefaultConfiguration(*defaultSsl_);
    delete defaultSsl_;
    defaultSsl_ = nullptr;
  }

  void SetUp() override {
    // A failed assertion in the suite setup leaves the server null, and the next statement would
    // dereference it.
    ASSERT_NE(server_, nullptr);
    // TikWM and the link previews answer from loopback; nothing leaves the machine.
    extraPreferences = "\"tikwm_endpoint\": \"" + server_->url(QStringLiteral("/api/")).toUtf8() +
                       "\", \"link_preview_root.tiktok\": \"" + server_->url(QString()).toUtf8() + "\", ";
    HomeContainerTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // looked at here before container_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_->addBody(QStringLiteral("/hd.mp4"), fileBytes(clips.mp4), "video/mp4");
    server_->addBody(QStringLiteral("/a.mp3"), fileBytes(clips.mp3), "audio/mpeg");
    // Both media addresses lead back to the same server, so the answer and the files it names come
    // from one place. Only the HD video and the sound are offered.
    const QJsonObject data{{QStringLiteral("id"), QStringLiteral("7301234567890123456")},
                           {QStringLiteral("title"), QStringLiteral("A dance")},
                           {QStringLiteral("hdplay"), server_->url(QStringLiteral("/hd.mp4"))},
                           {QStringLiteral("music"), server_->url(QStringLiteral("/a.mp3"))},
                           {QStringLiteral("duration"), 2}};
    server_->addBody(QStringLiteral("/api/"),
                     QJsonDocument(QJsonObject{{QStringLiteral("code"), 0},
                                               {QStringLiteral("msg"), QStringLiteral("success")},
                                               {QStringLiteral("data"), data}})
                         .toJson(QJsonDocument::Compact),
                     "application/json");
    repository_ = std::make_unique<executions::PlaylistExecutionRepository>(container_->database());
  }

  // The post accepted as the header's one-link start does it, with the HD video and the sound.
  QString acceptPost() {
    executions::TikTokDownloadOptions options = heroDefaultTikTokOptions();
    options.photos = false;
    options.mp3Audio = true;
    options.createLibraryFolder = false;
    const std::optional<SourceBrowseDownloadSubmission> submission =
        heroAutoStartSubmission(folder_, kPost, container_->settings().activePreset().controller().state(), options);
    // This helper returns a value, so it can't use the ASSERT macros; it records the failure and
    // leaves with an empty id, which the test then asserts on.
    EXPECT_TRUE(submission.has_value());
    if (!submission) return QString();
    auto holder = std::make_shared<QPointer<QWidget>>(screen_.data());
    HomeSourceExecutions executions(homeSourceExecutionDependencies(*container_, holder));
    EXPECT_TRUE(app::testing::awaitTask(executions.acceptSourceBrowseExecution(*submission, false)));
    // Acceptance only answers whether it worked, so the id is read from the newest session. The
    // rowid settles the order when two sessions carry the same creation time.
    const auto found = app::testing::awaitTask(container_->database().customSelect(
        QStringLiteral("SELECT id FROM playlist_execution_sessions ORDER BY created_at DESC, rowid DESC LIMIT 1"), {}));
    if (found.isFailure() || found.dataOrThrow().rows.empty()) return QString();
    return found.dataOrThrow().rows.front().at(0).toText().value_or(QString());
  }

  // A failed read and an unknown id both come back as no value.
  std::optional<executions::PlaylistExecutionSession> session(const QString& id) {
    const auto read = app::testing::awaitTask(repository_->getSession(id));
    return read.isSuccess() ? read.dataOrThrow() : std::nullopt;
  }

  // Waits for the execution to end and answers its one item.
  std::optional<executions::PlaylistExecutionItem> settledItem(const QString& id) {
    const bool ended = app::testing::runUntil(
        [&] {
          const auto current = session(id);
          // A terminal state alone isn't enough: the wait also lasts until no download is active,
          // so the rows and files checked afterwards no longer change.
          return current && executions::isTerminal(current->state) && !anyActive();
        },
        std::chrono::minutes(3));
    EXPECT_TRUE(ended) << (session(id) ? executions::wireValue(session(id)->state).toStdString() : "gone");
    // Up to ten items are asked for although one is expected, so a second item would show up and
    // be rejected instead of being cut off by the limit.
    const auto read = app::testing::awaitTask(repository_->getItemsPage(id, 10, 0));
    if (read.isFailure() || read.dataOrThrow().size() != 1) return std::nullopt;
    return read.dataOrThrow().front();
  }

  static inline app::testing::LoopbackHttpServer* server_ = nullptr;
  static inline QSslConfiguration* defaultSsl_ = nullptr;
  std::unique_ptr<executions::PlaylistExecutionRepository> repository_;
};

TEST_F(TikTokExecutionsTest, APostKeepsBothOutputsOrNone) {
  const QString both = acceptPost();
  ASSERT_FALSE(both.isEmpty());
  const std::optional<executions::PlaylistExecutionItem> item = settledItem(both);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(executions::wireValue(item->state), QStringLiteral("completed"));
  QList<downloads::DownloadEntity> listed = rows();
  ASSERT_EQ(listed.size(), 2);
  // An item can name its downloads in a list and in a single field, so both go into one set before
  // the rows are compared with it.
  QSet<qint64> linked(item->downloadIds.cbegin(), item->downloadIds.cend());
  if (item->downloadId) linked.insert(*item->downloadId);
  QString videoFolder;
  QString audioFolder;
  for (const downloads::DownloadEntity& row : listed) {
    EXPECT_TRUE(linked.contains(row.id)) << row.id;
    EXPECT_EQ(downloads::name(row.status), QStringLiteral("completed")) << row.errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(row.sourceKind, QStringLiteral("tiktok_post"));
    EXPECT_EQ(row.sourceId, QStringLiteral("7301234567890123456"));
    EXPECT_EQ(row.sourceSelectionId, listed.front().sourceSelectionId) << "one identity for the post";
    EXPECT_TRUE(QFile::exists(QDir(row.savePath).filePath(row.filename))) << row.filename.toStdString();
    (row.filename.endsWith(QStringLiteral(".mp3")) ? audioFolder : videoFolder) = row.savePath;
  }
  ASSERT_FALSE(videoFolder.isEmpty());
  ASSERT_FALSE(audioFolder.isEmpty());
  // The second half blocks the sound's folder alone; with one shared folder the video couldn't
  // start either and there would be nothing to undo.
  ASSERT_NE(videoFolder, audioFolder) << "the sound goes to a folder of its own";

  // The sound's folder cannot be made any more: the second output does not start.
  ASSERT_TRUE(QDir(audioFolder).removeRecursively());
  {
    // A plain file now holds the folder's path, so the folder can't be created there, not even by
    // root, whom mere permissions wouldn't stop. The braces close the file but leave it on disk.
    QFile blocker(audioFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // Taken after the first post finished, so its video is in the set and must survive the undoing
  // of the second post.
  const QSet<QString> before = [&] {
    QSet<QString> names;
    for (const QString& name : QDir(videoFolder).entryList(QDir::Files)) names.insert(name);
    return names;
  }();
  const QString half = acceptPost();
  ASSERT_FALSE(half.isEmpty());
  ASSERT_NE(half, both);
  const std::optional<executions::PlaylistExecutionItem> failed = settledItem(half);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(executions::wireValue(failed->state), QStringLiteral("failed"));
  EXPECT_TRUE(failed->downloadIds.isEmpty() && !failed->downloadId);
  const auto issued = app::testing::awaitTask(container_->database().customSelect(
      QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'downloads'"), {}));
  ASSERT_TRUE(issued.isSuccess() && !issued.dataOrThrow().rows.empty());
  // SQLite's sequence keeps the highest id ever given, even when the row is deleted. The first
  // post used 1 and 2, and the second post's video got 3 before it was removed; a row for the
  // sound would have made it 4.
  EXPECT_EQ(issued.dataOrThrow().rows.front().at(0).toInteger(), 3) << "the first output had started";
  EXPECT_EQ(rows().size(), 2) << "the first output's record is gone";
  QSet<QString> after;
  for (const QString& name : QDir(videoFolder).entryList(QDir::Files)) after.insert(name);
  EXPECT_EQ(after, before) << "and so is its file";
}

}  // namespace
}  // namespace app::home

// TikTok posts through a fake TikWM resolver over TLS on loopback (a test CA the clients trust;
// verification stays on), the answer rules on their own, and the catalog's cache and shared
// resolutions. Every request of the process is spaced 1.1 s apart, so these tests take seconds.
#include "features/engines/public/tiktok/tikwm_data_source.h"

#include "core/errors/result.h"
#include "core/network/http_client.h"
#include "features/engines/public/gallery/gallery_dl_events.h"
#include "features/engines/public/gallery/tiktok_variants.h"
#include "features/engines/public/tiktok/tiktok_catalog_data_source.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QSslCertificate>

#include <vector>

namespace app::engines {
namespace {

using std::chrono::milliseconds;
using testing::awaitTask;
using testing::LoopbackHttpServer;

// The id is also the last part of the post's path. The test of the canonical id relies on this
// when it removes the id from the answer.
const QString kPostUrl = QStringLiteral("https://www.tiktok.com/@someone/video/7301234567890123456");
const QString kPostId = QStringLiteral("7301234567890123456");
const QString kApi = QStringLiteral("/api/");

// The code is a JSON value and not an int, so that a test can also send it as the string "0".
QByteArray answer(const QJsonObject& data, const QJsonValue& code = 0) {
  return QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("msg"), QStringLiteral("success")},
                                   {QStringLiteral("data"), data}})
      .toJson(QJsonDocument::Compact);
}

// The fields vary in form on purpose: a padded title, a site-relative HD link, sizes as integer,
// string and fraction, a cover without a scheme and an empty unique_id. The first test states what
// each of them becomes, so a tidier value here would remove a check.
QJsonObject videoPost() {
  return QJsonObject{
      {QStringLiteral("id"), kPostId},
      {QStringLiteral("title"), QStringLiteral("  A dance  ")},
      {QStringLiteral("play"), QStringLiteral("https://cdn.example/sd.mp4")},
      {QStringLiteral("hdplay"), QStringLiteral("/video/media/hdplay/7301.mp4")},
      {QStringLiteral("wmplay"), QStringLiteral("https://cdn.example/wm.mp4")},
      {QStringLiteral("music"), QStringLiteral("https://cdn.example/a.mp3")},
      {QStringLiteral("size"), 1000},
      {QStringLiteral("hd_size"), QStringLiteral("2000")},
      {QStringLiteral("wm_size"), 3000.7},
      {QStringLiteral("cover"), QStringLiteral("//img.example/cover.jpg")},
      {QStringLiteral("duration"), 15},
      {QStringLiteral("create_time"), 1700000000},
      {QStringLiteral("author"), QJsonObject{{QStringLiteral("unique_id"), QString()}, {QStringLiteral("nickname"), QStringLiteral("Some One")}}},
  };
}

// Builds a slideshow whose id is a JSON number and whose audio is named twice, under music_info
// and under music. It has no title and no author, which brings out the fallback title.
QJsonObject photoPost(int photos) {
  QJsonArray images;
  for (int i = 1; i <= photos; ++i) {
    // The third is plain http and is dropped; its number stays unused.
    images.append(i == 3 ? QStringLiteral("http://img.example/3.jpg") : QStringLiteral("https://img.example/p/%1.JPEG?x=1").arg(i));
  }
  return QJsonObject{{QStringLiteral("id"), 7301234567.0},
                     {QStringLiteral("images"), images},
                     {QStringLiteral("music_info"), QJsonObject{{QStringLiteral("play"), QStringLiteral("https://cdn.example/m.mp3")},
                                                                {QStringLiteral("size"), 42}}},
                     {QStringLiteral("music"), QStringLiteral("https://cdn.example/other.mp3")}};
}

// Gives the bare message of the two known exception types, because toString puts the class name in
// front of it. A null error yields an empty string, and other types fall back to toString.
QString tikwmMessage(const core::ExceptionPtr& error) {
  if (const auto* tikwm = dynamic_cast<const TikwmException*>(error.get())) return tikwm->message();
  if (const auto* catalog = dynamic_cast<const TikTokCatalogException*>(error.get())) return catalog->message();
  return error ? error->toString() : QString();
}

// Success gets a text of its own, so one comparison covers both results and an unexpected success
// shows up as such in the failure output.
template <typename T>
QString tikwmOutcome(const core::Result<T>& result) {
  return result.isFailure() ? tikwmMessage(result.exceptionOrNull()) : QStringLiteral("(success)");
}

// A raw client that records whether it was closed; routing is left out, the fake is direct.
struct RecordingFactory {
  // The list sits behind a shared pointer because the factory is copied into the source's options.
  // Clients added through that copy still appear here.
  std::shared_ptr<QList<std::shared_ptr<core::HttpClient>>> made = std::make_shared<QList<std::shared_ptr<core::HttpClient>>>();
  TikwmDataSource::ProxyClientFactory factory() const {
    // Capturing the pointer by value keeps the list alive for as long as the function is, even
    // past this struct. The proxy argument is ignored, so the request reaches the loopback server
    // directly.
    return [made = made](const QString&) {
      auto client = std::make_shared<core::HttpClient>();
      made->append(client);
      return client;
    };
  }
};

// The server and the trusted CA are shared by the suite, and SetUp returns the resolver path to
// the video post's answer. TikTokCatalogTest builds on the same fixture and puts the catalog in
// front of the source.
class TikwmDataSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testing::TestCertificates& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    core::HttpClient::trustAdditionalCertificates(QSslCertificate::fromPath(certificates.caFile));
    server_ = new LoopbackHttpServer(testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    core::HttpClient::trustAdditionalCertificates({});
  }
  void SetUp() override {
    // The certificates' assertion in the suite set-up does not stop the tests, so a missing server
    // has to be caught here before it is used.
    ASSERT_TRUE(server_ && server_->isRunning());
    server_->clearRequests();
    server_->setBehavior(kApi, testing::HttpBehavior{});
    server_->addBody(kApi, answer(videoPost()), "application/json");
  }

  // A new client on each call. Two sources made from it share no connection state, which the
  // spacing test uses to show that the spacing belongs to the process.
  static TikwmDataSource::Options options() {
    TikwmDataSource::Options made;
    made.endpoint = server_->url(kApi);
    made.client = std::make_shared<core::HttpClient>();
    return made;
  }

  static LoopbackHttpServer* server_;
};

LoopbackHttpServer* TikwmDataSourceTest::server_ = nullptr;

TEST_F(TikwmDataSourceTest, AVideoPostBecomesFourTypedItemsFromOneFormPost) {
  const TikwmDataSource tikwm(options());
  const core::Result<TikTokResolvedPost> resolved = awaitTask(tikwm.resolvePost(kPostUrl));
  ASSERT_TRUE(resolved.isSuccess()) << tikwmOutcome(resolved).toStdString();

  ASSERT_EQ(server_->requestCount(kApi), 1);
  const testing::RecordedRequest request = server_->requestsFor(kApi).first();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  // The Origin has no closing slash while the Referer has one, and both come from the endpoint's
  // own host rather than from a fixed name.
  EXPECT_EQ(request.header("Origin"), server_->baseUrl().toUtf8());
  EXPECT_EQ(request.header("Referer"), server_->baseUrl().toUtf8() + "/");
  EXPECT_EQ(request.header("X-Requested-With"), "XMLHttpRequest");
  EXPECT_EQ(request.header("Accept"), "application/json, text/javascript, */*; q=0.01");
  const QUrlQuery form(QString::fromUtf8(request.body));
  // The post's address is percent-encoded in the form body, so it has to be fully decoded before
  // it can be compared.
  EXPECT_EQ(form.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), kPostUrl);
  // The total is pinned as well, so a form field that is added or lost fails the test even though
  // three of the five are checked by name.
  EXPECT_EQ(form.queryItems().size(), 5);
  EXPECT_EQ(form.queryItemValue(QStringLiteral("count")), QStringLiteral("12"));
  EXPECT_EQ(form.queryItemValue(QStringLiteral("hd")), QStringLiteral("1"));

  const GalleryDlInfo info = resolved.dataOrNull()->toGalleryDlInfo();
  EXPECT_EQ(info.category, QStringLiteral("tiktok"));
  EXPECT_EQ(info.title, QStringLiteral("A dance"));
  EXPECT_EQ(info.description, std::optional<QString>(QStringLiteral("A dance")));
  // The author's unique_id is present but empty, so the nickname is taken. An empty string must
  // not win over a usable name.
  EXPECT_EQ(info.uploader, std::optional<QString>(QStringLiteral("Some One")));
  // The cover came as //img.example/cover.jpg, and the missing scheme is filled in as https.
  EXPECT_EQ(info.thumbnail, std::optional<QString>(QStringLiteral("https://img.example/cover.jpg")));
  EXPECT_EQ(info.duration, std::optional<qint64>(15));
  EXPECT_EQ(info.uploadDate->toSecsSinceEpoch(), 1700000000);
  ASSERT_EQ(info.items.size(), 4);
  struct Expected {
    QString replay;
    QString file;
    QString url;
    std::optional<qint64> size;
  };
  // The sizes show how leniently numbers are read: 1000 as it is, "2000" from a string, and 3000.7
  // cut to 3000. The answer gives no size for the audio, so its size stays unknown instead of
  // becoming zero.
  const QList<Expected> expected = {
      {QStringLiteral("tiktok:video:sd"), kPostId + QStringLiteral("_no_watermark.mp4"), QStringLiteral("https://cdn.example/sd.mp4"), 1000},
      // A site-relative path points at the resolver's host.
      {QStringLiteral("tiktok:video:hd"), kPostId + QStringLiteral("_hd_no_watermark.mp4"),
       server_->url(QStringLiteral("/video/media/hdplay/7301.mp4")), 2000},
      {QStringLiteral("tiktok:video:watermark"), kPostId + QStringLiteral("_watermark.mp4"), QStringLiteral("https://cdn.example/wm.mp4"), 3000},
      {QStringLiteral("tiktok:audio"), kPostId + QStringLiteral("_audio.mp3"), QStringLiteral("https://cdn.example/a.mp3"), std::nullopt},
  };
  for (int i = 0; i < 4; ++i) {
    const GalleryDlItem& item = info.items.at(i);
    // Items are numbered from 1 in the order of the list above, while the loop counts from 0.
    EXPECT_EQ(item.index, i + 1);
    ASSERT_TRUE(item.tiktokVariant.has_value());
    EXPECT_EQ(item.tiktokVariant->replaySelector(), expected.at(i).replay);
    EXPECT_EQ(item.filename, std::optional<QString>(expected.at(i).file));
    EXPECT_EQ(item.url, expected.at(i).url);
    EXPECT_EQ(item.filesize, expected.at(i).size) << i;
    // These headers travel with the item because the media is fetched later by another client. The
    // Referer names the resolver's site even for files on the other host.
    EXPECT_EQ(item.httpHeaders.value(QStringLiteral("Referer")), server_->baseUrl() + QLatin1Char('/'));
    EXPECT_TRUE(item.httpHeaders.value(QStringLiteral("User-Agent")).startsWith(QLatin1String("Mozilla/5.0")));
  }
  EXPECT_EQ(info.items.at(3).tiktokVariant->sourceField, QStringLiteral("music"));
  EXPECT_EQ(resolved.dataOrNull()->catalog.postId, kPostId);
  EXPECT_EQ(resolved.dataOrNull()->catalog.sourceUrl, kPostUrl);
  // Receipts stand in the same order as the items, so index 1 is the HD video here too.
  EXPECT_EQ(resolved.dataOrNull()->receipts.at(1).label, QStringLiteral("HD - no watermark"));
}

TEST_F(TikwmDataSourceTest, APhotoPostKeepsNinetySixPhotosNumberedByPositionAfterItsAudio) {
  // More photos than are kept, to reach the limit. All of them carry an upper-case .JPEG and a
  // query string, apart from the third.
  server_->addBody(kApi, answer(photoPost(120)), "application/json");
  const TikwmDataSource tikwm(options());
  const core::Result<TikTokResolvedPost> resolved = awaitTask(tikwm.resolvePost(kPostUrl));
  ASSERT_TRUE(resolved.isSuccess()) << tikwmOutcome(resolved).toStdString();
  const GalleryDlInfo info = resolved.dataOrNull()->toGalleryDlInfo();
  // The audio and photos 1 to 96 without the dropped third.
  ASSERT_EQ(info.items.size(), 96);
  // With both audio links present, the one under music_info wins over the plain music field, and
  // its size is taken with it.
  EXPECT_EQ(info.items.first().tiktokVariant->sourceField, QStringLiteral("music_info.play"));
  EXPECT_EQ(info.items.first().url, QStringLiteral("https://cdn.example/m.mp3"));
  EXPECT_EQ(info.items.first().filesize, std::optional<qint64>(42));
  // Item 0 is the audio, so photos 1 and 2 are at index 1 and 2. The third was dropped, which puts
  // photo 4 at index 3. The number follows the position in the answer, because a stored selector
  // has to name the same photo after a new resolution.
  EXPECT_EQ(info.items.at(2).tiktokVariant->photoNumber, std::optional<int>(2));
  EXPECT_EQ(info.items.at(3).tiktokVariant->photoNumber, std::optional<int>(4));
  EXPECT_EQ(info.items.at(3).label, std::optional<QString>(QStringLiteral("Image 4")));
  // The extension is read from the path without its query and normalised, so .JPEG?x=1 becomes
  // jpg.
  EXPECT_EQ(info.items.at(3).extension, QStringLiteral("jpg"));
  // The id came as the number 7301234567.0 and must appear without a fraction or an exponent.
  EXPECT_EQ(info.items.at(3).filename, std::optional<QString>(QStringLiteral("7301234567_image_4.jpg")));
  // The limit counts positions and not kept photos. The dropped third is not made up for by photo
  // 97, so 1 audio and 95 photos give the 96 items above.
  EXPECT_EQ(info.items.last().tiktokVariant->replaySelector(), QStringLiteral("tiktok:photo:96"));
  EXPECT_EQ(info.title, QStringLiteral("TikTok video"));
  EXPECT_FALSE(info.description.has_value());
}

TEST(TikwmAnswerTest, EachUnusableAnswerGetsItsMessage) {
  const QString endpoint = QStringLiteral("https://tikwm.example/api/");
  QJsonObject noMedia = videoPost();
  // The post keeps its shape but none of its media links is https any more. The error then has to
  // come from the check of the addresses and not from missing fields.
  for (const char* field : {"play", "hdplay", "wmplay"}) noMedia.insert(QLatin1String(field), QStringLiteral("http://cdn.example/x.mp4"));
  noMedia.insert(QStringLiteral("music"), QStringLiteral("ftp://cdn.example/a.mp3"));
  struct Case {
    const char* what;
    int status;
    QByteArray body;
    QString message;
  };
  // The order of the checks shows in these rows. The 503 carries a good body and still fails by
  // its status. The size row is 2097153 bytes, one above the limit of 2097152. A list is valid
  // JSON but not an object, so it gets another message than broken text. A missing code is not
  // taken for success, even with a playable link beside it. The 300 letters are cut to 157 plus
  // three dots, 160 in all, while the prefix is not counted.
  const QList<Case> cases = {
      {"a refusal", 503, answer(videoPost()), QStringLiteral("TikWM returned HTTP 503")},
      {"above 2 MiB", 200, QByteArray((qint64(2) << 20) + 1, ' '), QStringLiteral("TikWM response was too large")},
      {"invalid UTF-8", 200, QByteArray("{\"code\":0,\"msg\":\"\xff\xfe\"}"), QStringLiteral("TikWM returned invalid JSON")},
      {"no JSON", 200, QByteArray("<html>"), QStringLiteral("TikWM returned invalid JSON")},
      {"a list", 200, QByteArray("[1]"), QStringLiteral("TikWM returned invalid data")},
      {"no code", 200, QByteArray(R"({"data":{"play":"https://a.example/v.mp4"}})"), QStringLiteral("TikWM found no downloadable media")},
      {"code 1", 200, QByteArray(R"({"code":1,"msg":"  Url parsing is failed!  ","data":{}})"), QStringLiteral("TikWM: Url parsing is failed!")},
      {"long msg", 200, "{\"code\":-1,\"msg\":\"" + QByteArray(300, 'm') + "\"}",
       QStringLiteral("TikWM: ") + QString(157, QLatin1Char('m')) + QStringLiteral("...")},
      {"data no object", 200, QByteArray(R"({"code":0,"data":"x"})"), QStringLiteral("TikWM found no downloadable media")},
      {"only http media", 200, answer(noMedia), QStringLiteral("TikWM found no valid media URL")},
  };
  for (const Case& c : cases) {
    const core::Result<GalleryDlInfo> read = TikwmDataSource::readAnswer(c.status, c.body, kPostUrl, endpoint);
    EXPECT_EQ(tikwmOutcome(read), c.message) << c.what;
    // The type is checked besides the text, since the catalog passes on this type's message but
    // wraps other errors in a sentence of its own.
    if (read.isFailure()) EXPECT_NE(dynamic_cast<const TikwmException*>(read.exceptionOrNull().get()), nullptr) << c.what;
  }
}

TEST(TikwmAnswerTest, LenientCodesEmptyImagesAndTheCanonicalIdFromThePath) {
  const QString endpoint = QStringLiteral("https://tikwm.example/api/");
  QJsonObject post = videoPost();
  post.remove(QStringLiteral("id"));
  // An empty list of images must not turn the post into a slideshow. The four items expected below
  // are the three videos and the audio.
  post.insert(QStringLiteral("images"), QJsonArray());
  post.insert(QStringLiteral("title"), QString());
  post.insert(QStringLiteral("author"), QJsonObject{{QStringLiteral("unique_id"), QStringLiteral("dancer")}});
  // The code is sent as a string here and is still accepted as success.
  const core::Result<GalleryDlInfo> read = TikwmDataSource::readAnswer(200, answer(post, QStringLiteral("0")), kPostUrl, endpoint);
  ASSERT_TRUE(read.isSuccess()) << tikwmOutcome(read).toStdString();
  const GalleryDlInfo info = *read.dataOrNull();
  ASSERT_EQ(info.items.size(), 4);
  // File names start with the post's id, so without one in the answer they are left unset. Reading
  // the answer succeeds all the same, and the id is first demanded by toResolvedPost.
  EXPECT_FALSE(info.items.first().filename.has_value());
  // With an empty title the name is made from the author, and no description is invented from it.
  EXPECT_EQ(info.title, QStringLiteral("TikTok by dancer"));
  EXPECT_FALSE(info.description.has_value());
  const core::Result<TikTokResolvedPost> fromPath = TikwmDataSource::toResolvedPost(info);
  ASSERT_TRUE(fromPath.isSuccess()) << tikwmOutcome(fromPath).toStdString();
  EXPECT_EQ(fromPath.dataOrNull()->catalog.postId, kPostId);

  // A short link has no numeric id in its path and the answer has none either. Reading still
  // works, and turning the result into a resolved post is the step that fails.
  const core::Result<GalleryDlInfo> shortLink =
      TikwmDataSource::readAnswer(200, answer(post), QStringLiteral("https://vm.tiktok.com/ZMabc/"), endpoint);
  ASSERT_TRUE(shortLink.isSuccess());
  EXPECT_EQ(tikwmOutcome(TikwmDataSource::toResolvedPost(*shortLink.dataOrNull())), QStringLiteral("TikWM returned no canonical post ID"));
  GalleryDlInfo untyped = *shortLink.dataOrNull();
  // The address with an id is put back so that the id check passes. What remains wrong is that no
  // item has a variant, and that gives the second message.
  untyped.url = kPostUrl;
  for (GalleryDlItem& item : untyped.items) item.tiktokVariant.reset();
  EXPECT_EQ(tikwmOutcome(TikwmDataSource::toResolvedPost(untyped)), QStringLiteral("TikWM returned no typed media receipt"));

  // A thumbnail that is not acceptable leaves none; the later fields are not tried.
  post.insert(QStringLiteral("cover"), QStringLiteral("http://img.example/c.jpg"));
  post.insert(QStringLiteral("origin_cover"), QStringLiteral("https://img.example/o.jpg"));
  EXPECT_FALSE(TikwmDataSource::readAnswer(200, answer(post), kPostUrl, endpoint).dataOrNull()->thumbnail.has_value());
}

TEST_F(TikwmDataSourceTest, RequestsRunOneAtATimeAtLeastElevenTenthsOfASecondApart) {
  // The second answer fails; it holds neither the spacing nor the third request.
  server_->queueBehavior(kApi, testing::HttpBehavior{answer(videoPost()), "application/json"});
  // Queued behaviours are used up in order, one per request. The third request finds the queue
  // empty and gets the body that SetUp installed.
  server_->queueBehavior(kApi, testing::HttpBehavior{QByteArray("{\"code\":1,\"msg\":\"busy\"}"), "application/json"});
  // Two sources with their own clients, to show that the queue and the spacing are shared by the
  // process and not kept per object.
  const TikwmDataSource first(options());
  const TikwmDataSource second(options());
  // QCoro tasks begin running when they are created, so all three calls are under way before the
  // first is awaited. Awaiting them one by one at creation would space them by itself and prove
  // nothing.
  auto three = [&]() -> QCoro::Task<QStringList> {
    QCoro::Task<core::Result<GalleryDlInfo>> a = first.extractInfo(kPostUrl);
    QCoro::Task<core::Result<GalleryDlInfo>> b = second.extractInfo(kPostUrl);
    QCoro::Task<core::Result<GalleryDlInfo>> c = first.extractInfo(kPostUrl);
    QStringList outcomes;
    outcomes << tikwmOutcome(co_await std::move(a)) << tikwmOutcome(co_await std::move(b)) << tikwmOutcome(co_await std::move(c));
    co_return outcomes;
  };
  const QStringList outcomes = awaitTask(three());
  // Outcomes are listed in call order. The failure in the middle stays with its own caller and
  // does not spoil the request behind it.
  EXPECT_EQ(outcomes, (QStringList{QStringLiteral("(success)"), QStringLiteral("TikWM: busy"), QStringLiteral("(success)")}));
  const QList<testing::RecordedRequest> requests = server_->requestsFor(kApi);
  ASSERT_EQ(requests.size(), 3);
  for (int i = 1; i < 3; ++i) {
    // Measured by the arrival times at the server, so a delay that merely happened before or after
    // sending would not be enough.
    EXPECT_GE(requests.at(i).receivedAt - requests.at(i - 1).receivedAt, milliseconds(1100)) << i;
  }
}

TEST_F(TikwmDataSourceTest, OversizedStalledAndRefusedAnswersFailWithTheirMessages) {
  TikwmDataSource::Options quick = options();
  // A short limit keeps the stalled case quick, as the stall itself lasts 20 seconds.
  quick.limit = milliseconds(1500);
  const TikwmDataSource tikwm(quick);
  // A little above 2 MiB, this time over the wire. The body is not JSON either, so the message
  // shows that the size is what ended it.
  server_->queueBehavior(kApi, testing::HttpBehavior{QByteArray((qint64(2) << 20) + 10, 'x'), "application/json"});
  EXPECT_EQ(tikwmOutcome(awaitTask(tikwm.extractInfo(kPostUrl))), QStringLiteral("TikWM response was too large"));

  testing::HttpBehavior stalled{QByteArray(4096, ' '), "application/json"};
  stalled.stall = testing::HttpStall{100, std::chrono::seconds(20)};
  server_->queueBehavior(kApi, stalled);
  EXPECT_EQ(tikwmOutcome(awaitTask(tikwm.extractInfo(kPostUrl))), QStringLiteral("TikWM request timed out"));

  testing::HttpBehavior refused{QByteArray("{}"), "application/json"};
  // The body is an empty object and would give another message if it were read. The status has to
  // decide first.
  refused.status = 429;
  server_->queueBehavior(kApi, refused);
  EXPECT_EQ(tikwmOutcome(awaitTask(tikwm.extractInfo(kPostUrl))), QStringLiteral("TikWM returned HTTP 429"));
  // The queue is free again.
  EXPECT_TRUE(awaitTask(tikwm.extractInfo(kPostUrl)).isSuccess());
}

TEST_F(TikwmDataSourceTest, AProxyClientIsClosedAfterItsRequestAndOnlyHttpProxiesAreTaken) {
  RecordingFactory recording;
  TikwmDataSource::Options routed = options();
  routed.proxyClientFactory = recording.factory();
  const TikwmDataSource tikwm(routed);
  // The address has spaces around it and a closing slash, and must be accepted all the same.
  // Nothing needs to listen on it, as the recording factory makes direct clients.
  EXPECT_TRUE(awaitTask(tikwm.extractInfo(kPostUrl, QStringLiteral("  http://127.0.0.1:9/  "))).isSuccess());
  // The second proxied request gets an unreadable answer, so the closing of the client is also
  // checked on the failure path.
  server_->queueBehavior(kApi, testing::HttpBehavior{QByteArray("nope"), "application/json"});
  EXPECT_EQ(tikwmOutcome(awaitTask(tikwm.extractInfo(kPostUrl, QStringLiteral("http://127.0.0.1:9")))),
            QStringLiteral("TikWM returned invalid JSON"));
  // A blank proxy goes through the plain client.
  EXPECT_TRUE(awaitTask(tikwm.extractInfo(kPostUrl, QStringLiteral("   "))).isSuccess());
  // Two proxied calls made two clients. The blank proxy made none, which shows that it never
  // reached the factory.
  ASSERT_EQ(recording.made->size(), 2);
  for (const std::shared_ptr<core::HttpClient>& client : *recording.made) EXPECT_TRUE(client->isClosed());

  // The real factory: a proxy other than http fails its set-up, unwrapped, and sends nothing.
  const TikwmDataSource plain(options());
  // Earlier calls have already been counted, so the refused proxy is judged by the difference and
  // not by a fixed number.
  const int before = server_->requestCount(kApi);
  const core::Result<GalleryDlInfo> socks = awaitTask(plain.extractInfo(kPostUrl, QStringLiteral("socks5://127.0.0.1:1080")));
  ASSERT_TRUE(socks.isFailure());
  // The set-up error arrives with its own type. Callers that handle TikwmException alone will not
  // catch it, and the catalog test below shows how it is reworded one layer up.
  EXPECT_EQ(dynamic_cast<const TikwmException*>(socks.exceptionOrNull().get()), nullptr);
  EXPECT_TRUE(socks.exceptionOrNull()->toString().contains(QLatin1String("http_client_proxy_scheme_unsupported")))
      << socks.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(server_->requestCount(kApi), before);
}

// ---- the catalog ----

class TikTokCatalogTest : public TikwmDataSourceTest {
 protected:
  // Returned as a temporary, so the object is built directly in the caller's variable. Its clock
  // reads the fixture's now_, so the fixture has to outlive it, and its TikWM source is new for
  // each call.
  TikTokCatalogDataSource catalog() {
    TikTokCatalogDataSource::Options made;
    made.tikwm = std::make_shared<TikwmDataSource>(options());
    made.clock = [this] { return now_; };
    return TikTokCatalogDataSource(std::move(made));
  }

  // Tests move this by hand to age the cache without waiting. The starting moment has no meaning,
  // since the checks rest on the seconds added to it.
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1800000000);
};

TEST_F(TikTokCatalogTest, ConcurrentCallsShareOneRequestAndTheCacheLastsThirtySeconds) {
  TikTokCatalogDataSource source = catalog();
  auto ten = [&]() -> QCoro::Task<QList<core::Result<GalleryDlInfo>>> {
    // Tasks can be moved but not copied, so they are held in a std::vector and moved out one by
    // one when awaited. All ten are created before the first await, which is what makes them
    // overlap.
    std::vector<QCoro::Task<core::Result<GalleryDlInfo>>> calls;
    for (int i = 0; i < 10; ++i) {
      // Surrounding spaces and a blank proxy name the same entry.
      calls.push_back(source.extractInfo(i % 2 ? kPostUrl : QStringLiteral(" ") + kPostUrl + QStringLiteral(" "),
                                      i % 3 ? std::nullopt : std::optional<QString>(QString())));
    }
    QList<core::Result<GalleryDlInfo>> results;
    for (QCoro::Task<core::Result<GalleryDlInfo>>& call : calls) results.append(co_await std::move(call));
    co_return results;
  };
  const QList<core::Result<GalleryDlInfo>> results = awaitTask(ten());
  EXPECT_EQ(server_->requestCount(kApi), 1);
  ASSERT_TRUE(results.first().isSuccess()) << tikwmOutcome(results.first()).toStdString();
  for (const core::Result<GalleryDlInfo>& result : results) {
    ASSERT_TRUE(result.isSuccess()) << tikwmOutcome(result).toStdString();
    // The callers that joined get the full result and not just a success, so all ten are compared
    // with the first.
    EXPECT_EQ(*result.dataOrNull(), *results.first().dataOrNull());
  }

  // Ten seconds after the answer the entry is still valid. The next call asks for the catalog and
  // not for the info, which shows that both are read from the same entry.
  now_ = now_.addSecs(10);
  const core::Result<TikTokPostCatalog> cached = awaitTask(source.extractCatalog(kPostUrl));
  ASSERT_TRUE(cached.isSuccess());
  EXPECT_EQ(cached.dataOrNull()->postId, kPostId);
  EXPECT_EQ(server_->requestCount(kApi), 1);

  // 10 and 21 make 31 seconds, just past the limit of 30. The hit in between did not extend the
  // entry's life, or this call would still be answered from the cache.
  now_ = now_.addSecs(21);
  EXPECT_TRUE(awaitTask(source.extractInfo(kPostUrl)).isSuccess());
  EXPECT_EQ(server_->requestCount(kApi), 2);
}

TEST_F(TikTokCatalogTest, RefreshesResolveAgainOrJoinTheRunningResolution) {
  TikTokCatalogDataSource source = catalog();
  ASSERT_TRUE(awaitTask(source.resolvePost(kPostUrl)).isSuccess());
  // The refreshed answer names another file; the cache takes it.
  QJsonObject changed = videoPost();
  changed.insert(QStringLiteral("hdplay"), QStringLiteral("https://cdn.example/hd-new.mp4"));
  server_->addBody(kApi, answer(changed), "application/json");
  // The clock has not moved since the first resolution, so a valid entry exists and the refresh
  // must pass over it.
  const core::Result<GalleryDlInfo> refreshed = awaitTask(source.refreshInfo(kPostUrl, std::nullopt));
  ASSERT_TRUE(refreshed.isSuccess());
  EXPECT_EQ(refreshed.dataOrNull()->items.at(1).url, QStringLiteral("https://cdn.example/hd-new.mp4"));
  EXPECT_EQ(server_->requestCount(kApi), 2);
  // An ordinary call now gets the new file without a third request, so the refresh replaced the
  // entry and did not just return its own answer.
  EXPECT_EQ(awaitTask(source.extractInfo(kPostUrl)).dataOrNull()->items.at(1).url, QStringLiteral("https://cdn.example/hd-new.mp4"));
  EXPECT_EQ(server_->requestCount(kApi), 2);

  // A refresh while a resolution of the key runs joins it; another proxy is another key.
  auto together = [&]() -> QCoro::Task<int> {
    // The first task is running as soon as it is made, and the second is created before anything
    // is awaited. That overlap lets it join, although one asks for the post and the other for the
    // info.
    QCoro::Task<core::Result<TikTokResolvedPost>> running = source.refreshPost(kPostUrl);
    QCoro::Task<core::Result<GalleryDlInfo>> joining = source.refreshInfo(kPostUrl, std::nullopt);
    int ok = (co_await std::move(running)).isSuccess() + (co_await std::move(joining)).isSuccess();
    co_return ok;
  };
  // The sum counts successes, so 2 means that both the starter and the joiner got a result.
  EXPECT_EQ(awaitTask(together()), 2);
  // One more than before, where two separate refreshes would have made it 4.
  EXPECT_EQ(server_->requestCount(kApi), 3);
}

TEST_F(TikTokCatalogTest, FailuresKeepTheResolverMessageAndAreNotCached) {
  TikTokCatalogDataSource source = catalog();
  // Used for a single request. The next call meets the good answer from SetUp, so its success
  // shows that the failure was not remembered.
  server_->queueBehavior(kApi, testing::HttpBehavior{QByteArray(R"({"code":-1,"msg":"Video not found"})"), "application/json"});
  const core::Result<TikTokResolvedPost> failed = awaitTask(source.resolvePost(kPostUrl));
  ASSERT_TRUE(failed.isFailure());
  ASSERT_NE(dynamic_cast<const TikTokCatalogException*>(failed.exceptionOrNull().get()), nullptr);
  // The resolver's message is kept whole, and the catalog adds no sentence of its own. The text in
  // front of it is the exception's class name, which toString supplies.
  EXPECT_EQ(failed.exceptionOrNull()->toString(), QStringLiteral("TikTokCatalogException: TikWM: Video not found"));
  EXPECT_TRUE(awaitTask(source.resolvePost(kPostUrl)).isSuccess());
  // One request for the failure and one for the new try. A cached failure would have left the
  // count at 1.
  EXPECT_EQ(server_->requestCount(kApi), 2);

  // The error raised while the proxy is set up is not a TikwmException, so the catalog puts its
  // general prefix before it. The post is cached by now, but under the key without a proxy, so the
  // entry does not hide the failure.
  const core::Result<TikTokResolvedPost> badProxy = awaitTask(source.resolvePost(kPostUrl, QStringLiteral("socks5://127.0.0.1:1")));
  ASSERT_TRUE(badProxy.isFailure());
  EXPECT_TRUE(tikwmMessage(badProxy.exceptionOrNull()).startsWith(QLatin1String("TikTok extraction failed: ")))
      << tikwmMessage(badProxy.exceptionOrNull()).toStdString();
}

}  // namespace
}  // namespace app::engines

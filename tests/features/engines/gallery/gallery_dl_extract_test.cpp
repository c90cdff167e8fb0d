// Gallery analyses through real processes: a stand-in gallery-dl that plays recorded dumps (queue
// chains, a 401, a classified TikTok post, a hang), Debian's gallery-dl against loopback images,
// the TikTok re-resolution of a download through a stand-in receipt resolver, and Instagram pages.
#include "features/engines/public/gallery/gallery_dl_data_source.h"

#include "core/database/database_errors.h"
#include "core/tools/binary_manager.h"
#include "features/engines/public/gallery/gallery_dl_analysis.h"
#include "support/await_task.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::engines {
namespace {

using testing::awaitTask;

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stand-in gallery-dl. Version questions go to Debian's tool (so the tool registry accepts it);
// "--help" prints answers/help when present. Any other run answers for the link's last path
// segment K from answers/K.out, K.err and K.code, and appends its arguments to K.args; with
// K.hang it waits on a child of its own (whose id goes to K.child) instead.
constexpr char kFakeGalleryDl[] = R"SH(#!/bin/bash
dir="$(dirname "$0")/answers"
for a in "$@"; do
  case "$a" in
    --version) exec /usr/bin/gallery-dl --version;;
    --help) if [ -f "$dir/help" ]; then cat "$dir/help"; exit 0; fi; exec /usr/bin/gallery-dl --help;;
  esac
done
url="${@: -1}"
key="${url##*/}"
printf '%s\n' "$@" >> "$dir/$key.args"
if [ -f "$dir/$key.hang" ]; then /bin/sleep 600 & echo $! > "$dir/$key.child"; wait; fi
[ -f "$dir/$key.out" ] && cat "$dir/$key.out"
[ -f "$dir/$key.err" ] && cat "$dir/$key.err" >&2
[ -f "$dir/$key.code" ] && exit "$(cat "$dir/$key.code")"
exit 0
)SH";

class StandInResolver final : public ports::TikTokReceiptResolver {
 public:
  QCoro::Task<core::Result<GalleryDlInfo>> refreshInfo(QString url, std::optional<QString> proxyUrl) override {
    calls << url + QStringLiteral(" via ") + proxyUrl.value_or(QStringLiteral("none"));
    if (answer) co_return core::Result<GalleryDlInfo>::success(answer(url));
    co_return core::Result<GalleryDlInfo>::failure(core::PlainException(QStringLiteral("resolver is down")));
  }
  std::function<GalleryDlInfo(const QString&)> answer;
  QStringList calls;
};

class GalleryDlExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/gallery-dl"))) GTEST_SKIP() << "gallery-dl is not installed (./dev installs it)";
    tools_ = dir_.filePath(QStringLiteral("tools"));
    answers_ = tools_ + QStringLiteral("/answers");
    QDir().mkpath(answers_);
    const QString fake = fakeTool();
    ASSERT_TRUE(writeFile(fake, kFakeGalleryDl));
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }

  // The stand-in's own path: unlike the links, no other test process running beside this one has it.
  QString fakeTool() const { return tools_ + QStringLiteral("/gallery-dl"); }

  // The engine over the stand-in (fake) or over Debian's gallery-dl.
  std::shared_ptr<GalleryDlDataSource> engine(bool fake, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    core::BinaryManager::Options toolOptions;
    toolOptions.dataFolder = dir_.filePath(QStringLiteral("data%1").arg(++managers_));
    toolOptions.systemTools.folders = {fake ? tools_ : QStringLiteral("/usr/bin")};
    toolOptions.systemTools.usePath = false;
    auto manager = std::make_shared<core::BinaryManager>(std::move(toolOptions));
    managers.push_back(manager);
    GalleryDlDataSource::Options options;
    options.binaryManager = manager.get();
    options.tiktokResolver = resolver_;
    options.analysisLimit = limit;
    options.tiktokPhotoAnalysisLimit = limit;
    return std::make_shared<GalleryDlDataSource>(std::move(options));
  }

  void answer(const QString& key, const QByteArray& out, int code = 0, const QByteArray& err = {}) {
    ASSERT_TRUE(writeFile(answers_ + QLatin1Char('/') + key + QStringLiteral(".out"), out));
    if (code) ASSERT_TRUE(writeFile(answers_ + QLatin1Char('/') + key + QStringLiteral(".code"), QByteArray::number(code)));
    if (!err.isEmpty()) ASSERT_TRUE(writeFile(answers_ + QLatin1Char('/') + key + QStringLiteral(".err"), err));
  }
  QStringList argumentsOf(const QString& key) {
    return QString::fromUtf8(readFile(answers_ + QLatin1Char('/') + key + QStringLiteral(".args")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  static GalleryDlException errorOf(const core::ExceptionPtr& error) {
    const auto* failure = dynamic_cast<const GalleryDlFailure*>(error.get());
    if (!failure) {
      ADD_FAILURE() << (error ? error->toString().toStdString() : std::string("no error"));
      return {};
    }
    return failure->error();
  }
  template <typename T>
  static GalleryDlException errorOf(const core::Result<T>& result) {
    EXPECT_TRUE(result.isFailure());
    return errorOf(result.exceptionOrNull());
  }

  testing::TempDir dir_;
  QString tools_;
  QString answers_;
  int managers_ = 0;
  std::vector<std::shared_ptr<core::BinaryManager>> managers;
  std::shared_ptr<StandInResolver> resolver_ = std::make_shared<StandInResolver>();
};

QByteArray queueTo(const QString& url) { return "[[6, \"" + url.toUtf8() + "\", {}]]"; }

TEST_F(GalleryDlExtractTest, QueueChainsAreFollowedTwiceAndTheThirdRedirectFails) {
  answer(QStringLiteral("a"), queueTo(QStringLiteral("https://site.test/b")));
  answer(QStringLiteral("b"), queueTo(QStringLiteral("https://site.test/c")));
  answer(QStringLiteral("c"), R"([[3, "https://cdn.test/c1.jpg", {"category": "site", "title": "C"}]])");
  const auto source = engine(true);
  const core::Result<GalleryDlInfo> found = awaitTask(source->extractInfo(QStringLiteral("https://site.test/a")));
  ASSERT_TRUE(found.isSuccess()) << found.toString().toStdString();
  EXPECT_EQ(found.dataOrThrow().url, QStringLiteral("https://site.test/c"));
  EXPECT_EQ(found.dataOrThrow().title, QStringLiteral("C"));
  // Remembered under the asked and the analysed link.
  EXPECT_EQ(source->resolvedInfos().item(QStringLiteral("https://site.test/a"), 1, std::nullopt)->url,
            QStringLiteral("https://cdn.test/c1.jpg"));
  EXPECT_TRUE(source->resolvedInfos().item(QStringLiteral("https://site.test/c"), 1, std::nullopt));
  // The link always follows "--", last.
  EXPECT_EQ(argumentsOf(QStringLiteral("b")),
            (QStringList{"--dump-json", "--no-download", "--", "https://site.test/b"}));

  // A loop A -> B -> A ends at the third redirect.
  answer(QStringLiteral("x"), queueTo(QStringLiteral("https://site.test/y")));
  answer(QStringLiteral("y"), queueTo(QStringLiteral("https://site.test/x")));
  EXPECT_EQ(errorOf(awaitTask(source->extractInfo(QStringLiteral("https://site.test/x")))),
            (GalleryDlException{QStringLiteral("Too many redirects — could not resolve content URL"), GalleryDlErrorType::noResults}));
  EXPECT_EQ(argumentsOf(QStringLiteral("x")).count(QStringLiteral("https://site.test/x")), 2);
  EXPECT_EQ(argumentsOf(QStringLiteral("y")).count(QStringLiteral("https://site.test/y")), 1);
}

TEST_F(GalleryDlExtractTest, RecordedFailuresGiveTheirMessages) {
  answer(QStringLiteral("locked"), R"([[-1, {"error": "HttpError", "message": "401 Unauthorized for url"}]])");
  answer(QStringLiteral("7301"), R"([[2, {"category": "tiktok", "isContentClassified": true}]])");
  answer(QStringLiteral("empty"), "  \n");
  answer(QStringLiteral("broken"), "[[3, \"https://cdn.test/x.jpg\", {\"title\": \"");
  answer(QStringLiteral("refused"), "", 1, "[site][error] HttpError: 429 Too Many Requests\n");
  const auto source = engine(true);
  struct Case {
    const char* url;
    QString message;
    GalleryDlErrorType type;
  };
  const Case cases[] = {
      {"https://site.test/locked", QStringLiteral("Login required: 401 Unauthorized for url"), GalleryDlErrorType::loginRequired},
      {"https://www.tiktok.com/@a/video/7301", QStringLiteral("TikTok login required to access this classified post"),
       GalleryDlErrorType::loginRequired},
      {"https://site.test/empty", QStringLiteral("No content found at this URL"), GalleryDlErrorType::noResults},
      {"https://site.test/refused", QStringLiteral("Rate limited — try again later"), GalleryDlErrorType::rateLimited},
      {"-o=exec", QStringLiteral("URL not supported by gallery-dl: -o=exec"), GalleryDlErrorType::unsupportedUrl},
      {"file:///etc/passwd", QStringLiteral("URL not supported by gallery-dl: file:///etc/passwd"), GalleryDlErrorType::unsupportedUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(errorOf(awaitTask(source->extractInfo(QString::fromLatin1(c.url)))), (GalleryDlException{c.message, c.type}));
  }
  const GalleryDlException broken = errorOf(awaitTask(source->extractInfo(QStringLiteral("https://site.test/broken"))));
  EXPECT_TRUE(broken.message.startsWith(QLatin1String("Failed to parse gallery-dl output: "))) << broken.message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(answers_ + QStringLiteral("/passwd.args")));
}

TEST_F(GalleryDlExtractTest, AHangStopsAtItsLimitAndLeavesNoProcess) {
  ASSERT_TRUE(writeFile(answers_ + QStringLiteral("/stuck.hang"), {}));
  ASSERT_TRUE(writeFile(answers_ + QStringLiteral("/555.hang"), {}));
  const auto source = engine(true, std::chrono::seconds(2));
  const QString url = QStringLiteral("https://site.test/stuck");
  EXPECT_EQ(errorOf(awaitTask(source->extractInfo(url))),
            (GalleryDlException{QStringLiteral("Extraction timed out (2s)"), GalleryDlErrorType::timeout}));
  // Neither the tool nor the child it started outlives the limit.
  EXPECT_TRUE(testing::processesWith(fakeTool().toUtf8()).isEmpty());
  const qint64 child = readFile(answers_ + QStringLiteral("/stuck.child")).trimmed().toLongLong();
  ASSERT_GT(child, 0);
  EXPECT_FALSE(testing::isProcessAlive(child));
  // A TikTok photo post without cookies needs a session.
  EXPECT_EQ(errorOf(awaitTask(source->extractInfo(QStringLiteral("https://www.tiktok.com/@a/photo/555")))),
            (GalleryDlException{
                QStringLiteral("TikTok photo access requires a signed-in session — open TikTok and sign in, then retry."),
                GalleryDlErrorType::loginRequired}));
  EXPECT_TRUE(argumentsOf(QStringLiteral("555")).contains(QStringLiteral("extractor.tiktok.user-agent=chrome")));
}

TEST_F(GalleryDlExtractTest, OutputBeyondTheCaptureBudgetEndsTheRun) {
  // 33 MiB of blanks ahead of a valid dump: over the 32 MiB both streams share.
  answer(QStringLiteral("flood"), QByteArray(33 * 1024 * 1024, ' ') + "[]");
  const auto source = engine(true);
  const QString url = QStringLiteral("https://site.test/flood");
  const GalleryDlException error = errorOf(awaitTask(source->extractInfo(url)));
  EXPECT_TRUE(error.message.startsWith(QLatin1String("Extraction failed: "))) << error.message.toStdString();
  EXPECT_EQ(error.type, GalleryDlErrorType::unknown);
  EXPECT_TRUE(testing::processesWith(fakeTool().toUtf8()).isEmpty());
}

TEST_F(GalleryDlExtractTest, AnInvalidProxyFailsBeforeAnyProcessAndAValidOneTravelsInAConfigFile) {
  answer(QStringLiteral("p"), R"([[3, "https://cdn.test/p.jpg", {}]])");
  const auto source = engine(true);
  const core::Result<GalleryDlInfo> refused =
      awaitTask(source->extractInfo(QStringLiteral("https://site.test/p"), std::nullopt, std::nullopt, QStringLiteral("ftp://x")));
  ASSERT_TRUE(refused.isFailure());
  EXPECT_TRUE(refused.exceptionOrNull()->toString().contains(QLatin1String("invalid_proxy_url")));
  EXPECT_TRUE(argumentsOf(QStringLiteral("p")).isEmpty());
  const core::Result<GalleryDlInfo> proxied = awaitTask(source->extractInfo(
      QStringLiteral("https://site.test/p"), std::nullopt, std::nullopt, QStringLiteral("http://user:secretword@127.0.0.1:9")));
  ASSERT_TRUE(proxied.isSuccess()) << proxied.toString().toStdString();
  const QStringList arguments = argumentsOf(QStringLiteral("p"));
  ASSERT_EQ(arguments.value(0), QStringLiteral("-c"));
  EXPECT_FALSE(arguments.join(QLatin1Char(' ')).contains(QLatin1String("secretword")));
  // The configuration is gone with the run.
  EXPECT_FALSE(QFileInfo::exists(arguments.value(1)));
  EXPECT_FALSE(source->resolvedInfos().item(QStringLiteral("https://site.test/p"), 1, std::nullopt));
  EXPECT_TRUE(source->resolvedInfos().item(QStringLiteral("https://site.test/p"), 1,
                                           QStringLiteral("http://user:secretword@127.0.0.1:9")));
}

TEST_F(GalleryDlExtractTest, DebiansGalleryDlAnalysesLoopbackImages) {
  testing::LoopbackHttpServer server;
  server.addBody(QStringLiteral("/shot.png"), QByteArray(2048, 'p'), "image/png");
  server.addBody(QStringLiteral("/clip.mp4"), QByteArray(4096, 'v'), "video/mp4");
  const auto source = engine(false);
  const QString url = server.url(QStringLiteral("/shot.png"));
  const core::Result<GalleryDlInfo> found = awaitTask(source->extractInfo(url));
  ASSERT_TRUE(found.isSuccess()) << found.toString().toStdString();
  const GalleryDlInfo& info = found.dataOrThrow();
  EXPECT_EQ(info.category, QStringLiteral("directlink"));
  EXPECT_EQ(info.title, QStringLiteral("Image"));
  EXPECT_EQ(info.thumbnail, url);
  ASSERT_EQ(info.items.size(), 1);
  EXPECT_EQ(info.items[0].url, url);
  EXPECT_EQ(info.items[0].extension, QStringLiteral("png"));
  EXPECT_EQ(info.items[0].filename, QStringLiteral("shot"));
  EXPECT_EQ(info.items[0].width, std::nullopt);

  // A clip: a video item, and no picture to show for it.
  const QString clip = server.url(QStringLiteral("/clip.mp4"));
  const core::Result<GalleryDlInfo> video = awaitTask(source->extractInfo(clip));
  ASSERT_TRUE(video.isSuccess()) << video.toString().toStdString();
  EXPECT_EQ(video.dataOrThrow().title, QStringLiteral("Video"));
  EXPECT_EQ(video.dataOrThrow().thumbnail, std::nullopt);
  ASSERT_EQ(video.dataOrThrow().items.size(), 1);
  EXPECT_TRUE(video.dataOrThrow().items[0].isVideo());
  EXPECT_EQ(video.dataOrThrow().items[0].url, clip);
}

TEST_F(GalleryDlExtractTest, TikTokResolutionGoesThroughTheReceiptResolverAndSelectsByVariant) {
  resolver_->answer = [](const QString& url) {
    TikTokResolvedPost post;
    post.catalog.sourceUrl = url;
    post.catalog.title = QStringLiteral("Post");
    for (const auto& [selector, field] : {std::pair{TikTokMediaSelector::sdVideoNoWatermark, "play"},
                                          std::pair{TikTokMediaSelector::hdVideoNoWatermark, "hdplay"},
                                          std::pair{TikTokMediaSelector::originalAudio, "music"}}) {
      TikTokVariantReceipt receipt;
      receipt.variant.identity = {selector, QString::fromLatin1(field), std::nullopt};
      receipt.variant.extension = selector == TikTokMediaSelector::originalAudio ? QStringLiteral("mp3") : QStringLiteral("mp4");
      receipt.url = QStringLiteral("https://cdn.test/") + QString::fromLatin1(field);
      receipt.label = receipt.variant.identity.displayLabel();
      post.receipts << receipt;
    }
    return post.toGalleryDlInfo();
  };
  const auto source = engine(true);
  const QString post = QStringLiteral("https://www.tiktok.com/@a/video/7300000000000000001");
  const core::Result<GalleryDlInfo> resolved = awaitTask(source->resolveTikTokInfo(post, QStringLiteral("http://127.0.0.1:9")));
  ASSERT_TRUE(resolved.isSuccess());
  EXPECT_EQ(resolver_->calls, QStringList{post + QStringLiteral(" via http://127.0.0.1:9")});
  using K = gallery::TikTokItemSelector::Kind;
  EXPECT_EQ(source->resolvedInfos().tikTokItem(post, {K::videoHd, {}}, QStringLiteral("http://127.0.0.1:9"))->url,
            QStringLiteral("https://cdn.test/hdplay"));
  EXPECT_EQ(source->resolvedInfos().tikTokItem(post, {K::audio, {}}, QStringLiteral("http://127.0.0.1:9"))->url,
            QStringLiteral("https://cdn.test/music"));
  EXPECT_EQ(source->resolvedInfos().tikTokItem(post, {K::videoHd, {}}, std::nullopt), std::nullopt);

  for (const char* other : {"https://www.tiktok.com/@a/photo/7300000000000000002", "https://site.test/v/1"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(errorOf(awaitTask(source->resolveTikTokInfo(QString::fromLatin1(other)))),
              (GalleryDlException{QStringLiteral("TikWM receipt resolver is not available"), GalleryDlErrorType::unsupportedUrl}));
  }
  EXPECT_EQ(resolver_->calls.size(), 1);
}

TEST_F(GalleryDlExtractTest, InstagramPagesNeedProfileRangesAndReadTheRecordedDump) {
  const QString profile = QStringLiteral("https://www.instagram.com/ann/");
  // Debian's 1.25 has neither option: a clear refusal, and no range is ever read.
  const auto old = engine(false);
  const core::Result<InstagramProfilePage> refused =
      awaitTask(old->extractInstagramProfilePage(profile, std::nullopt, std::nullopt, 1, 12, std::nullopt));
  const GalleryDlException unsupported = errorOf(refused);
  EXPECT_TRUE(unsupported.message.contains(QLatin1String("--post-range"))) << unsupported.message.toStdString();

  ASSERT_TRUE(writeFile(answers_ + QStringLiteral("/help"), "  --post-range RANGE\n  --child-range RANGE\n"));
  // The collection link ends in "/": the stand-in answers it under the empty key.
  answer(QString(), R"([
    [2, {"category": "instagram", "post_id": "1", "shortcode": "Aa", "username": "ann", "description": "First"}],
    [3, "https://i.test/1.jpg", {"category": "instagram", "post_id": "1", "extension": "jpg"}],
    [2, {"category": "instagram", "post_id": "2", "shortcode": "Bb", "type": "reel"}],
    [3, "https://i.test/9.jpg", {"category": "instagram", "post_id": "9", "extension": "jpg"}]
  ])");
  const auto source = engine(true);
  const core::Result<InstagramProfilePage> page =
      awaitTask(source->extractInstagramProfilePage(profile, std::nullopt, std::nullopt, 3, 4, std::nullopt));
  ASSERT_TRUE(page.isSuccess()) << page.toString().toStdString();
  EXPECT_EQ(page.dataOrThrow().title, QStringLiteral("ann"));
  ASSERT_EQ(page.dataOrThrow().posts.size(), 2);
  EXPECT_EQ(page.dataOrThrow().posts[0].thumbnail, QStringLiteral("https://i.test/1.jpg"));
  EXPECT_EQ(page.dataOrThrow().posts[1].url, QStringLiteral("https://www.instagram.com/reel/Bb/"));
  EXPECT_EQ(page.dataOrThrow().posts[1].title, QStringLiteral("Instagram reel"));
  EXPECT_EQ(argumentsOf(QString()),
            (QStringList{"--dump-json", "--no-download", "--post-range", "3-4", "--child-range", "1-1", "--",
                         "https://www.instagram.com/ann/posts/"}));

  // An error after two posts fails the whole page.
  answer(QString(), R"([
    [2, {"category": "instagram", "post_id": "1", "shortcode": "Aa"}],
    [2, {"category": "instagram", "post_id": "2", "shortcode": "Bb"}],
    [-1, {"error": "AuthorizationError", "message": "HTTP redirect to login page"}]
  ])");
  EXPECT_EQ(errorOf(awaitTask(source->extractInstagramProfilePage(profile, std::nullopt, std::nullopt, 1, 2, std::nullopt))),
            (GalleryDlException{QStringLiteral("Instagram login required: HTTP redirect to login page"),
                                GalleryDlErrorType::loginRequired}));

  const core::Result<InstagramProfilePage> backwards =
      awaitTask(source->extractInstagramProfilePage(profile, std::nullopt, std::nullopt, 5, 4, std::nullopt));
  ASSERT_TRUE(backwards.isFailure());
  EXPECT_EQ(backwards.exceptionOrNull()->toString(),
            QStringLiteral("Invalid argument (range): Instagram profile range must be 1-based and bounded: 5-4"));
  EXPECT_EQ(errorOf(awaitTask(source->extractInstagramProfilePage(QStringLiteral("https://www.instagram.com/p/Aa/"),
                                                                  std::nullopt, std::nullopt, 1, 2, std::nullopt))),
            (GalleryDlException{QStringLiteral("URL is not an Instagram profile"), GalleryDlErrorType::unsupportedUrl}));
}

}  // namespace
}  // namespace app::engines

/*
 * Pins down what download telemetry reports: the attempt key, error codes and phases, the error
 * document, and the complete and cancel events. Most tests take the row from telemetryTestRow(),
 * change a few fields and compare the result of one pure builder, including the order of its keys.
 * The last test runs the whole failure report against a recording double, where the version probe,
 * the submission and the local record follow one another on the event loop.
 */
#include "features/downloads/public/queue/download_telemetry.h"

#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// Keeps the order of the event, so comparing this list checks the order of keys as well as their
// presence.
QStringList telemetryTestKeys(const TelemetryProperties& event) {
  QStringList keys;
  for (const auto& [key, value] : event) keys << key;
  return keys;
}

// A missing key gives the valid text "<absent>", while a key that is present without a value gives
// an invalid QVariant. The tests below rely on telling these two apart.
QVariant telemetryTestValue(const TelemetryProperties& event, const QString& key) {
  for (const auto& [name, value] : event) {
    if (name == key) return value;
  }
  return QVariant(QStringLiteral("<absent>"));
}

// The shared base row. Its id of 42, creation time, 1200 of 5000 bytes and vimeo platform come
// back in the expected values below, so changing one here changes those too.
DownloadEntity telemetryTestRow(const QString& method = QStringLiteral("ytdlp")) {
  DownloadEntity row;
  row.id = 42;
  row.createdAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  row.engine = downloadEngineOf(method);
  row.platform = QStringLiteral("vimeo");
  row.url = QStringLiteral("https://vimeo.com/1");
  row.retryCount = 2;
  row.totalBytes = 5000;
  row.downloadedBytes = 1200;
  return row;
}

TEST(DownloadTelemetryTest, TheAttemptKeyIsTheIdAndTheCreationInUtcMicroseconds) {
  // Midnight UTC on 2024-01-01 is 1704067200 seconds after the epoch, and six more digits make it
  // microseconds.
  EXPECT_EQ(buildDownloadTelemetryKey(QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()), 42),
            QStringLiteral("42:1704067200000000"));
  // The same instant written in another zone gives the same key.
  const QDateTime berlin(QDate(2024, 1, 1), QTime(1, 0, 0, 250), QTimeZone(QByteArrayLiteral("Europe/Berlin")));
  // Berlin is one hour ahead of UTC in January, so 01:00:00.250 there is 00:00:00.250 UTC. The 250
  // ms appear as 250000 microseconds at the end of the key.
  EXPECT_EQ(buildDownloadTelemetryKey(berlin, 7), QStringLiteral("7:1704067200250000"));
  EXPECT_EQ(downloadTelemetryKey(telemetryTestRow()), QStringLiteral("42:1704067200000000"));
}

TEST(DownloadTelemetryTest, ErrorPhasesFollowTheCodeAndYtDlpRowsFailWhileDownloading) {
  // One code with the phase expected for a gallery row and for a yt-dlp row. Only loginRequired
  // and botWall differ between the two in this table: extraction for the gallery, download for
  // yt-dlp.
  struct Case {
    DownloadErrorCode code;
    const char* gallery;
    const char* ytdlp;
  };
  const QList<Case> cases = {
      {DownloadErrorCode::loginRequired, "extraction", "download"},
      {DownloadErrorCode::botWall, "extraction", "download"},
      {DownloadErrorCode::videoNotFound, "extraction", "extraction"},
      {DownloadErrorCode::membershipRequired, "extraction", "extraction"},
      {DownloadErrorCode::networkTimeout, "download", "download"},
      {DownloadErrorCode::ffmpegError, "conversion", "conversion"},
      {DownloadErrorCode::diskFull, "post_process", "post_process"},
      {DownloadErrorCode::pathNotFound, "post_process", "post_process"},
      {DownloadErrorCode::unknown, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.code).toStdString());
    EXPECT_EQ(classifyDownloadErrorPhase(telemetryTestRow(QStringLiteral("gallery_dl")), c.code), QLatin1String(c.gallery));
    // The method used here is ytdlp_post_once rather than plain ytdlp, so the yt-dlp rule must
    // hold for this variant too.
    EXPECT_EQ(classifyDownloadErrorPhase(telemetryTestRow(QStringLiteral("ytdlp_post_once")), c.code), QLatin1String(c.ytdlp));
  }
}

TEST(DownloadTelemetryTest, TheTelemetryCodeIsTheStoredOneElseTheClassifiers) {
  DownloadEntity row = telemetryTestRow();
  // The name before the first colon is a known code, so it decides and the text after it plays no
  // part.
  row.errorMessage = QStringLiteral("ffmpegError:whatever happened");
  EXPECT_EQ(resolveTelemetryErrorCode(row), DownloadErrorCode::ffmpegError);
  // "ERROR" before the colon is no code name, so the text itself is classified and the 404 leads
  // to videoNotFound. With no message at all the answer is unknown.
  row.errorMessage = QStringLiteral("ERROR: Unable to download webpage: HTTP Error 404: Not Found");
  EXPECT_EQ(resolveTelemetryErrorCode(row), DownloadErrorCode::videoNotFound);
  row.errorMessage.reset();
  EXPECT_EQ(resolveTelemetryErrorCode(row), DownloadErrorCode::unknown);
}

TEST(DownloadTelemetryTest, TheErrorDocumentKeepsItsKeyOrderAndProbesTheDetail) {
  DownloadEntity row = telemetryTestRow();
  row.url = QStringLiteral("https://youtu.be/abc");
  row.qualityLabel = QStringLiteral("1080p");
  row.playlistId = QStringLiteral("batch_1");
  // The text carries a stored code, a bot phrase partly in capitals, a mail address to be
  // scrubbed, and 600 filler characters that push it past the excerpt's limit.
  row.errorMessage =
      QStringLiteral("loginRequired:Sign in to confirm you're NOT A BOT; mail me at someone@example.com. ") +
      QString(600, QLatin1Char('x'));
  const QString text = buildDownloadErrorMetadata(row, DownloadErrorCode::loginRequired);
  // ordered_json keeps keys as they stand in the text. The plain json type sorts them, which would
  // make the comparison of order below meaningless.
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text.toStdString());
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "download_method", "quality_label", "is_ytdlp", "is_youtube", "has_source_url", "downloaded_bytes",
                      "total_bytes", "has_playlist_context", "has_http_chunking", "looks_like_http_403",
                      "looks_like_bot_wall", "looks_like_login_required", "looks_like_cookie_db_locked",
                      "looks_like_js_runtime_issue", "looks_like_format_unavailable", "has_raw_ytdlp_error",
                      "error_detail_excerpt", "error_phase", "error_code"}));
  EXPECT_EQ(document["quality_label"], "1080p");
  // The platform field still says vimeo, so this answer has to come from the row's url.
  EXPECT_EQ(document["is_youtube"], true);
  EXPECT_EQ(document["has_playlist_context"], true);
  EXPECT_EQ(document["downloaded_bytes"], 1200);
  // A bot wall is no login problem, whatever the case.
  EXPECT_EQ(document["looks_like_bot_wall"], true);
  // This stays false even though the stored code is loginRequired, because the text matches the
  // bot wall.
  EXPECT_EQ(document["looks_like_login_required"], false);
  // The row is a yt-dlp one, for which loginRequired falls in the download phase.
  EXPECT_EQ(document["error_phase"], "download");
  EXPECT_EQ(document["error_code"], "loginRequired");
  const QString excerpt = QString::fromStdString(document["error_detail_excerpt"].get<std::string>());
  // 500 characters of the detail are kept and the ellipsis adds one more, giving 501.
  EXPECT_EQ(excerpt.size(), 501);
  EXPECT_TRUE(excerpt.endsWith(QChar(0x2026)));
  EXPECT_FALSE(excerpt.contains(QStringLiteral("someone@example.com")));

  // Without a label and a message both keys stay in the document: the label becomes null, the
  // excerpt an empty string.
  row.qualityLabel.reset();
  row.errorMessage.reset();
  const nlohmann::ordered_json bare =
      nlohmann::ordered_json::parse(buildDownloadErrorMetadata(row, DownloadErrorCode::unknown).toStdString());
  EXPECT_TRUE(bare["quality_label"].is_null());
  EXPECT_EQ(bare["error_detail_excerpt"], "");
}

TEST(DownloadTelemetryTest, StatusCodesAndProtocolsAreReadFromFailureTexts) {
  // An empty optional means that nothing may be found in the text, which is different from finding
  // a default.
  struct Case {
    QString text;
    std::optional<int> status;
    std::optional<QString> protocol;
  };
  // The more specific name wins: m3u8_native is chosen although the same text also says HTTP. A
  // status code alone is enough for http, as with "status code 429", while a text with neither
  // gives no protocol.
  const QList<Case> cases = {
      {QStringLiteral("ERROR: HTTP Error 403: Forbidden"), 403, QStringLiteral("http")},
      {QStringLiteral("failed with HTTP_404_NOT_FOUND while fetching https://x"), 404, QStringLiteral("https")},
      {QStringLiteral("m3u8_native fragment: HTTP Error 500"), 500, QStringLiteral("m3u8_native")},
      {QStringLiteral("Bad DASH manifest"), std::nullopt, QStringLiteral("http_dash_segments")},
      {QStringLiteral("could not open index.m3u8"), std::nullopt, QStringLiteral("m3u8")},
      {QStringLiteral("rtmp://host/live refused"), std::nullopt, QStringLiteral("rtmp")},
      {QStringLiteral("server answered status code 429"), 429, QStringLiteral("http")},
      {QStringLiteral("nothing to see"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(TelemetryMetadataKeys::extractHttpStatusCode(c.text), c.status);
    EXPECT_EQ(TelemetryMetadataKeys::extractFormatProtocol(c.text), c.protocol);
  }
}

TEST(DownloadTelemetryTest, CompletionEventsCarryTimingsAndEngineFactsInOrder) {
  const QDateTime start(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  // Measured from the start, the first progress comes at 350 ms, post-processing begins at 4000
  // and the end is at 5000. This gives a duration of 5000, a post-processing time of 5000 - 4000 =
  // 1000 and a first byte at 350.
  DownloadCompleteTimings timings;
  timings.startedAt = start;
  timings.firstProgressAt = start.addMSecs(350);
  timings.postProcessFirstStartedAt = start.addMSecs(4000);
  timings.now = start.addMSecs(5000);
  media_output::EngineStepStatsRecord stats;
  // The facts are given with output_tuple first, yet the event lists encoder_used before it, so
  // the event sets its own order. source_height has no value and does not appear in the event.
  stats.output = {{QStringLiteral("output_tuple"), QStringLiteral("mp4_h264_aac")},
                  {QStringLiteral("encoder_used"), QStringLiteral("libx264")},
                  {QStringLiteral("source_height"), QVariant()}};
  stats.keptRead = QStringLiteral("used");
  stats.delivery = QStringLiteral("link");
  stats.frameGuardDecodes = 2;
  stats.digestNativeFailures = 1;
  const TelemetryProperties event = buildDownloadCompleteEvent(telemetryTestRow(), QStringLiteral("42:1"), timings, stats, 750);
  EXPECT_EQ(telemetryTestKeys(event),
            (QStringList{"method", "size_bytes", "platform", "duration_ms", "post_process_ms", "attempt_index",
                         "encoder_used", "output_tuple", "download_key", "first_byte_ms", "kept_read", "max_stall_ms",
                         "delivery_mode", "frame_guard_decodes", "digest_native_failures"}));
  EXPECT_EQ(telemetryTestValue(event, QStringLiteral("duration_ms")).toLongLong(), 5000);
  EXPECT_EQ(telemetryTestValue(event, QStringLiteral("post_process_ms")).toLongLong(), 1000);
  EXPECT_EQ(telemetryTestValue(event, QStringLiteral("first_byte_ms")).toLongLong(), 350);
  EXPECT_EQ(telemetryTestValue(event, QStringLiteral("encoder_used")).toString(), QStringLiteral("libx264"));

  // A first byte count from before the start (the clock moved back), no timings and no delivery.
  DownloadCompleteTimings skewed;
  skewed.startedAt = start;
  skewed.firstProgressAt = start.addMSecs(-10);
  skewed.now = start;
  // First progress lies 10 ms before the start, so first_byte_ms is left out rather than sent as
  // -10. The empty key drops download_key, and the default stats drop the fields on kept read,
  // delivery, frame guard and digest.
  const TelemetryProperties bare = buildDownloadCompleteEvent(telemetryTestRow(), QString(), skewed, {}, 0);
  EXPECT_EQ(telemetryTestKeys(bare), (QStringList{"method", "size_bytes", "platform", "duration_ms", "post_process_ms",
                                              "attempt_index", "encoder_used", "max_stall_ms"}));
  // An invalid value here proves that the key is present but empty, since a missing key would have
  // given a valid text.
  EXPECT_FALSE(telemetryTestValue(bare, QStringLiteral("post_process_ms")).isValid());
  EXPECT_FALSE(telemetryTestValue(bare, QStringLiteral("encoder_used")).isValid());
}

TEST(DownloadTelemetryTest, CancelEventsNameThePhaseAndOnlyConversionsTheEncoder) {
  const QDateTime start(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  const media_output::EngineOutputFacts output = {{QStringLiteral("encoder_used"), QStringLiteral("libx264")},
                                    {QStringLiteral("output_tuple"), QStringLiteral("mp4")}};
  // The conversion started 90 ms before the cancel, which is the elapsed_ms expected below.
  const TelemetryProperties converting =
      buildDownloadCancelEvent(telemetryTestRow(), QStringLiteral("42:1"), QStringLiteral("converting"), start,
                               start.addMSecs(90), output);
  EXPECT_EQ(telemetryTestKeys(converting),
            (QStringList{"method", "platform", "download_key", "phase", "elapsed_ms", "attempt_index", "downloaded_bytes",
                         "total_bytes", "encoder_used", "output_tuple"}));
  EXPECT_EQ(telemetryTestValue(converting, QStringLiteral("elapsed_ms")).toLongLong(), 90);
  // The same output facts are passed in, but the phase is not converting, so the encoder must not
  // show up. With no start time elapsed_ms stays in the event without a value.
  const TelemetryProperties downloading = buildDownloadCancelEvent(
      telemetryTestRow(), QStringLiteral("42:1"), QStringLiteral("downloading"), std::nullopt, start, output);
  EXPECT_EQ(telemetryTestValue(downloading, QStringLiteral("phase")).toString(), QStringLiteral("downloading"));
  EXPECT_EQ(telemetryTestValue(downloading, QStringLiteral("encoder_used")).toString(), QStringLiteral("<absent>"));
  EXPECT_FALSE(telemetryTestValue(downloading, QStringLiteral("elapsed_ms")).isValid());
}

// Stands in for the reporting side and keeps what it is given. The test sets hang and accepts
// before the report starts, then reads sent, metadataSent and recorded.
class TelemetryTestRecordingReports final : public DownloadFailureReporting {
public:
  bool proxyInUseNow() const override { return true; }
  QCoro::Task<std::optional<QString>> installedYtDlpVersion() override {
    // A hung probe still answers, only after 300 ms, which is well past the 50 ms that the test
    // lets the report wait.
    if (hang) {
      QTimer late;
      late.setSingleShot(true);
      late.start(300ms);
      co_await late;
    }
    co_return QStringLiteral("2025.01.01");
  }
  QCoro::Task<bool> submitDownloadError(QString code, QString message, QString phase, QString metadata,
                                        QString platform) override {
    // A flat list with four entries per call: code at 0, message at 1, phase at 2 and platform at
    // 3. The test reads it by these positions.
    sent << code << message << phase << platform;
    metadataSent = metadata;
    co_return accepts;
  }
  void recordFailure(const FailureFacts& facts) override { recorded.push_back(facts); }
  bool hang = false;
  bool accepts = true;
  QStringList sent;
  QString metadataSent;
  std::vector<FailureFacts> recorded;
};

TEST(DownloadTelemetryTest, TheFailureReportSendsScrubbedTextsAndRecordsTheFailureEvenWithoutAVersion) {
  for (const bool hang : {false, true}) {
    SCOPED_TRACE(hang ? "a hung version probe" : "a version");
    auto reports = std::make_shared<TelemetryTestRecordingReports>();
    reports->hang = hang;
    // The hung run is also the one whose submission is refused, so a single loop covers both
    // outcomes of facts.reported.
    reports->accepts = !hang;
    DownloadEntity row = telemetryTestRow();
    row.errorMessage = QStringLiteral("serverError:HTTP Error 503 for someone@example.com");
    // The call returns before the work is done, so the event loop has to run until the failure is
    // recorded. That record comes last, as it holds the outcome of the submission, so sent is
    // filled by then.
    submitDownloadFailureReport(reports, row, 50ms);
    ASSERT_TRUE(testing::runUntil([&] { return !reports->recorded.empty(); }, 5s));
    EXPECT_EQ(reports->sent.at(0), QStringLiteral("serverError"));
    EXPECT_FALSE(reports->sent.at(1).contains(QStringLiteral("someone@example.com")));
    EXPECT_TRUE(reports->sent.at(1).startsWith(QStringLiteral("serverError:HTTP Error 503")));
    EXPECT_EQ(reports->sent.at(2), QStringLiteral("download"));
    EXPECT_FALSE(reports->metadataSent.contains(QStringLiteral("someone@example.com")));
    const FailureFacts& facts = reports->recorded.front();
    EXPECT_EQ(facts.id, QStringLiteral("42"));
    EXPECT_EQ(facts.site, QStringLiteral("vimeo"));
    EXPECT_TRUE(facts.proxy);
    EXPECT_EQ(facts.reported, !hang);
    // When the probe misses the 50 ms limit the failure is still recorded, just without an engine
    // version.
    EXPECT_EQ(facts.engine, hang ? std::nullopt : std::optional<QString>(QStringLiteral("2025.01.01")));
    // The late answer arrives after the report went; it changes nothing.
    testing::runFor(400ms);
    // The extra 400 ms outlast the 300 ms of the late answer, so a second record caused by it
    // would be counted here.
    EXPECT_EQ(reports->recorded.size(), 1U);
  }
}

}  // namespace
}  // namespace app::downloads

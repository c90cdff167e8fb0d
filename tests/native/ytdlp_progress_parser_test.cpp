// The yt-dlp progress-line parser of the native core, asked through the bridge.
#include "native_test_support.h"

#include "bridge/native_calls.h"
#include "native/native_core.h"

namespace app::native {
namespace {

using bridge::YtDlpProgressDto;
using testing::awaitTask;

constexpr double kMiBytes = 1024.0 * 1024.0;

class YtDlpProgressParserTest : public testing::NativeCoreFixture {
 protected:
  static std::optional<YtDlpProgressDto> parse(const QString& line) {
    // The caller location of awaitTask is taken here, so a parse that never finishes aborts the
    // run naming this line, not the test's.
    const core::Result<std::optional<YtDlpProgressDto>> result = awaitTask(bridge::ytdlpParseProgress(line));
    // Tells a failed bridge call from a line without progress, which is a success holding nullopt.
    // An ASSERT cannot stand here, as the function returns a value.
    EXPECT_TRUE(result.isSuccess()) << result.toString().toStdString();
    return result.dataOrNull();
  }
};

// Unknown is nullopt and differs from 0: a case that expects an ETA of 0 does not accept a missing
// one, nor the reverse.
YtDlpProgressDto progress(double percent, std::optional<quint64> downloaded, std::optional<quint64> total,
                          std::optional<double> speed, std::optional<quint64> eta, const char* status) {
  return YtDlpProgressDto{percent, downloaded, total, speed, eta, QString::fromLatin1(status)};
}

TEST_F(YtDlpProgressParserTest, ReadsTheProgressTemplate) {
  // What yt-dlp prints for NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE: status, downloaded, total,
  // estimate, speed, eta, fragment index and count, "NA" where unknown.
  const QString templateText = QStringLiteral(NATIVE_CORE_YTDLP_PROGRESS_TEMPLATE);
  // The "download:" prefix only selects the kind of template and is not printed, so the lines
  // below start at "[progress]". Nothing but this start is checked: the order of the fields in the
  // cases has to follow the template by hand.
  ASSERT_TRUE(templateText.startsWith(QLatin1String("download:[progress] ")));

  struct Case {
    const char* line;
    YtDlpProgressDto expected;
  };
  // Percent is downloaded over total or estimate, 500 of 2000 giving 25, or else fragment index
  // over count, 3 of 12 giving 25 with the total left unknown. Leading blanks and a trailing
  // carriage return do not matter.
  const Case cases[] = {
      {"[progress] downloading 2500 10000 NA 1234.5 6 NA NA", progress(25.0, 2500, 10000, 1234.5, 6, "downloading")},
      // No total: the estimate stands in.
      {"[progress] downloading 500 NA 2000.0 NA NA NA NA", progress(25.0, 500, 2000, std::nullopt, std::nullopt, "downloading")},
      // Nothing in bytes, only fragments (HLS).
      {"[progress] downloading 1000 NA NA 10.0 NA 3 12", progress(25.0, 1000, std::nullopt, 10.0, std::nullopt, "downloading")},
      {"[progress] finished 10000 10000 NA NA NA NA NA", progress(100.0, 10000, 10000, std::nullopt, std::nullopt, "finished")},
      {"  [progress] error NA NA NA NA NA NA NA\r", progress(0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "error")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(QString::fromLatin1(c.line)), c.expected) << c.line;
  }
  EXPECT_EQ(parse(QStringLiteral("[progress] downloading 1 2")), std::nullopt) << "a cut template line";
}

TEST_F(YtDlpProgressParserTest, ReadsYtDlpsOwnLines) {
  struct Case {
    const char* line;
    // Optional, since some lines must yield no report at all even though they carry the same
    // [download] tag as lines that do.
    std::optional<YtDlpProgressDto> expected;
  };
  // Downloaded bytes follow from percent and total: 12.5% of 102400 is 12800, and a total marked
  // "~" counts like an exact one. ETA 01:02:03 is 3600 + 120 + 3 = 3723 seconds, while the times
  // in "(00:00:01)" and "in 00:00:04" are not taken as an ETA. The 100% line is finished with ETA
  // 0; the "already been downloaded" line is finished too, but leaves the ETA unknown.
  const Case cases[] = {
      {"[download]  45.0% of   10.00MiB at    2.50MiB/s ETA 00:35",
       progress(45.0, quint64(4.5 * kMiBytes), quint64(10 * kMiBytes), 2.5 * kMiBytes, 35, "downloading")},
      {"[download]  12.5% of ~ 100.00KiB at  512.00B/s ETA 01:02:03 (frag 3/40)",
       progress(12.5, 12800, 102400, 512.0, 3723, "downloading")},
      {"[download] 100% of   10.00MiB in 00:00:04 at 2.50MiB/s",
       progress(100.0, quint64(10 * kMiBytes), quint64(10 * kMiBytes), 2.5 * kMiBytes, 0, "finished")},
      {"[download]   1.50KiB at  Unknown B/s (00:00:01)",
       progress(0.0, 1536, std::nullopt, std::nullopt, std::nullopt, "downloading")},
      {"[download] Unknown% of Unknown at Unknown speed ETA Unknown",
       progress(0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "downloading")},
      {"[download] clip.mp4 has already been downloaded",
       progress(100.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "finished")},
      {"[Merger] Merging formats into \"clip.mkv\"",
       progress(100.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "postprocessing")},
      {"[FixupM3u8] Fixing MPEG-TS in MP4 container of \"clip.mp4\"",
       progress(100.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "postprocessing")},
      {"ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found",
       progress(0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "error")},
      // Lines that carry no progress.
      {"[download] Destination: clip.mp4", std::nullopt},
      {"[download] Downloading item 3 of 10", std::nullopt},
      {"[youtube] abc: Downloading webpage", std::nullopt},
      {"[info] Writing video metadata as JSON to: clip.info.json", std::nullopt},
      {"WARNING: something", std::nullopt},
      {"", std::nullopt},
      {"[download", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(QString::fromLatin1(c.line)), c.expected) << c.line;
  }
}

// A number that does not fit its field is unknown: no saturated byte count, no wrapped ETA, no
// infinite speed.
TEST_F(YtDlpProgressParserTest, OutOfRangeNumbersAreUnknown) {
  // Close to 1e300, which a double still holds; times the YiB factor of 2^80, about 1.2e24, it
  // passes the double range of about 1.8e308.
  const std::string longDigits(300, '9');
  struct Case {
    std::string line;
    YtDlpProgressDto expected;
  };
  // The cases close in on the limit for byte counts and ETA from both sides. 7 EiB,
  // 8070450532247928832 bytes, is kept; 1e19 is unknown although an unsigned 64-bit field could
  // hold it. 153722867280912930 minutes make 9223372036854775800 seconds, 7 below the signed
  // 64-bit maximum, and are already unknown; 2562047788015215:30:00 comes to the same sum. One
  // unknown field does not spoil the rest: percent stays 50 when the total is dropped.
  const Case cases[] = {
      {"[progress] downloading 1e19 1e19 NA 1e308 1e19 NA NA",
       progress(0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "downloading")},
      {"[progress] downloading 10000000000000000000 NA 10000000000000000000 NA 99999999999999999999 NA NA",
       progress(0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "downloading")},
      {"[progress] downloading 100 200 NA " + longDigits + " 1e300 NA NA",
       progress(50.0, 100, 200, std::nullopt, std::nullopt, "downloading")},
      {"[progress] downloading 8000000000000000000 NA NA 8e18 8000000000000000000 NA NA",
       progress(0.0, 8'000'000'000'000'000'000ULL, std::nullopt, 8e18, 8'000'000'000'000'000'000ULL, "downloading")},
      {"[download]  50.0% of 9.90EiB at " + longDigits + "YiB/s ETA 9999999999999999:00:00",
       progress(50.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "downloading")},
      {"[download]  50.0% of 1.00KiB at 1.00KiB/s ETA 153722867280912930:00",
       progress(50.0, 512, 1024, 1024.0, std::nullopt, "downloading")},
      {"[download]  50.0% of 1.00KiB at 1.00KiB/s ETA 2562047788015215:30:00",
       progress(50.0, 512, 1024, 1024.0, std::nullopt, "downloading")},
      {"[download]  50.0% of 1.00KiB at 1.00KiB/s ETA 18000000000000000000",
       progress(50.0, 512, 1024, 1024.0, std::nullopt, "downloading")},
      {"[download]   " + longDigits + "B at 1.00KiB/s (00:00:01)",
       progress(0.0, std::nullopt, std::nullopt, 1024.0, std::nullopt, "downloading")},
      {"[download] 100% of 7.00EiB in 00:00:04 at 1.00KiB/s",
       progress(100.0, 8'070'450'532'247'928'832ULL, 8'070'450'532'247'928'832ULL, 1024.0, 0, "finished")},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters, as longDigits alone would add 300 to the message.
    EXPECT_EQ(parse(QString::fromStdString(c.line)), c.expected) << c.line.substr(0, 80);
  }
}

}  // namespace
}  // namespace app::native

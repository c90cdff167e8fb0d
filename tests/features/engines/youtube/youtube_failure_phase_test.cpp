/*
 * Feeds yt-dlp output line by line into a YouTubeFailurePhase and checks two results: the phase
 * the run ended in, and whether its last error counts as a 403 on the media itself. The observer
 * carries its phase from one line to the next, so the order of lines in a transcript is part of
 * the input. A table covers the text rules, and a second test covers the remembered error line.
 * The last test checks a separate function that takes a finished failure and uses byte counts to
 * split a 403 into before or during the transfer.
 */
#include "features/engines/public/youtube/youtube_failure_phase.h"

#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::engines {
namespace {

// One run's output and the state expected after its last line. The phase is the final one, not the
// one the error arrived in: PostprocessingAfterMediaError gets its 403 during media but ends in
// postprocessing.
struct Transcript {
  const char* name;
  QStringList lines;
  // A 403 somewhere in the output is not enough for true. The subtitle, thumbnail and merger rows
  // all contain one and expect false.
  bool mediaHttp403;
  const char* finalPhase;
};

// Each call starts from a new observer, so no phase or error leaks from one transcript into the
// next. An empty list would return the initial state, which is extraction with no error.
YouTubeFailurePhase observed(const QStringList& lines) {
  YouTubeFailurePhase phase;
  for (const QString& line : lines) phase.observe(line);
  return phase;
}

// Output of real yt-dlp runs, shortened to the lines that matter.
const QStringList kExtraction{
    QStringLiteral("[youtube] Extracting URL: https://www.youtube.com/watch?v=abcdefghijk"),
    QStringLiteral("[youtube] abcdefghijk: Downloading webpage"),
    QStringLiteral("[youtube] abcdefghijk: Downloading android player API JSON"),
};

// The head is taken by value, so appending changes a copy and the shared kExtraction prefix stays
// the same for every row.
QStringList with(QStringList head, const QStringList& tail) {
  head.append(tail);
  return head;
}

// The verdict combines the error text, the phase it arrived in and what followed. A bare "HTTP
// Error 403: Forbidden" gives true after Clip.f251.webm but false after Clip.en.srv3.part. Text
// naming video data or a fragment gives true even outside the media phase, yet not once a Merger
// line has started postprocessing. A FixupM3u8 line after a media 403 also turns the verdict to
// false.
TEST(YouTubeFailurePhaseTest, ClassifiesTheLastErrorByThePhaseItArrivedIn) {
  // The rows also fix what moves the phase. A media file name such as Clip.f137.mp4 enters media,
  // a .vtt or .srv3.part name enters auxiliary, and the line announcing the chosen formats already
  // counts as media. A progress line moves nothing, so progress after a subtitle download stays
  // auxiliary. The number must stand alone: "http: 403" matches and "http4030" does not. Only the
  // last error counts, so a 403 followed by a 500 gives false.
  const Transcript transcripts[] = {
        Transcript{"NoErrorLine", with(kExtraction, {QStringLiteral("[download] Destination: clip.f137.mp4")}), false,
                   "media"},
        Transcript{"VideoDataAfterMp4Destination",
                   with(kExtraction,
                        {QStringLiteral("[info] abcdefghijk: Downloading 1 format(s): 137+140"),
                         QStringLiteral("[download] Destination: Clip [abcdefghijk].f137.mp4"),
                         QStringLiteral("[download]   3.1% of   48.20MiB at    2.10MiB/s ETA 00:22"),
                         QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden")}),
                   true, "media"},
        Transcript{"PlainHttp403InMediaPhase",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.f251.webm"),
                                      QStringLiteral("  ERROR: HTTP Error 403: Forbidden  ")}),
                   true, "media"},
        Transcript{"FragmentWordDecidesOutsideMedia",
                   with(kExtraction, {QStringLiteral("ERROR: fragment 3 not found, HTTP Error 403: Forbidden")}), true,
                   "extraction"},
        Transcript{"VideoDataAfterSubtitleDestination",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.en.vtt"),
                                      QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden")}),
                   true, "auxiliary"},
        Transcript{"PlainHttp403AfterSubtitleDestination",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.en.srv3.part"),
                                      QStringLiteral("ERROR: HTTP Error 403: Forbidden")}),
                   false, "auxiliary"},
        Transcript{"SubtitleWordInMediaPhase",
                   with(kExtraction,
                        {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                         QStringLiteral("ERROR: Unable to download video subtitles for 'en': HTTP Error 403: Forbidden")}),
                   false, "media"},
        Transcript{"ThumbnailWordInMediaPhase",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                      QStringLiteral("ERROR: Unable to download thumbnail: HTTP Error 403: Forbidden")}),
                   false, "media"},
        Transcript{"DuringMerger",
                   with(kExtraction,
                        {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                         QStringLiteral("[Merger] Merging formats into \"Clip.mp4\""),
                         QStringLiteral("ERROR: unable to download video data: HTTP Error 403: Forbidden")}),
                   false, "postprocessing"},
        Transcript{"PostprocessingAfterMediaError",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                      QStringLiteral("ERROR: HTTP Error 403: Forbidden"),
                                      QStringLiteral("[FixupM3u8] Fixing MPEG-TS in MP4 container of \"Clip.mp4\"")}),
                   false, "postprocessing"},
        Transcript{"ConversionFailedText",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                      QStringLiteral("ERROR: Conversion failed! 403 Forbidden")}),
                   false, "media"},
        Transcript{"ForbiddenDuringExtraction",
                   with(kExtraction, {QStringLiteral("ERROR: [youtube] abcdefghijk: 403 Forbidden")}), false,
                   "extraction"},
        Transcript{"ForbiddenAfterFormatsAnnounced",
                   with(kExtraction, {QStringLiteral("[info] abcdefghijk: Downloading 1 format(s): 22"),
                                      QStringLiteral("ERROR: 403 Forbidden")}),
                   true, "media"},
        Transcript{"NotA403", with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                                 QStringLiteral("ERROR: HTTP Error 404: Not Found")}),
                   false, "media"},
        Transcript{"DigitsInsideAWord", with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                                           QStringLiteral("ERROR: http4030 reset by peer")}),
                   false, "media"},
        Transcript{"HttpColon403", with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                                      QStringLiteral("ERROR: got http: 403 from server")}),
                   true, "media"},
        Transcript{"SubtitleDownloadThenProgressStaysAuxiliary",
                   with(kExtraction,
                        {QStringLiteral("[info] Downloading subtitles: en"),
                         QStringLiteral("[download]  100% of  12.00KiB in 00:00:00 at 80.00KiB/s"),
                         QStringLiteral("ERROR: HTTP Error 403: Forbidden")}),
                   false, "auxiliary"},
        Transcript{"MediaDestinationEndsAuxiliary",
                   with(kExtraction,
                        {QStringLiteral("[info] Writing video thumbnail 41 to: Clip.webp"),
                         QStringLiteral("[info] Downloading video thumbnail 41 ..."),
                         QStringLiteral("[download] Destination: Clip.f137.mp4"),
                         QStringLiteral("[download]  10.0% of  48.20MiB"),
                         QStringLiteral("ERROR: HTTP Error 403: Forbidden")}),
                   true, "media"},
        Transcript{"LaterErrorReplacesEarlier",
                   with(kExtraction, {QStringLiteral("[download] Destination: Clip.f137.mp4"),
                                      QStringLiteral("ERROR: HTTP Error 403: Forbidden"),
                                      QStringLiteral("ERROR: HTTP Error 500: Internal Server Error")}),
                   false, "media"},
  };
  for (const Transcript& transcript : transcripts) {
    // The rows share the same two expectations, so without this name a failure would not tell
    // which transcript broke.
    SCOPED_TRACE(transcript.name);
    const YouTubeFailurePhase phase = observed(transcript.lines);
    EXPECT_EQ(phase.mediaHttp403(), transcript.mediaHttp403);
    EXPECT_EQ(phase.phase(), QString::fromLatin1(transcript.finalPhase));
  }
}

TEST(YouTubeFailurePhaseTest, RemembersTheErrorLineAndItsPhase) {
  YouTubeFailurePhase phase;
  // Before any line is observed the phase is already extraction, so an error on the very first
  // line still has a phase to belong to.
  EXPECT_EQ(phase.phase(), QStringLiteral("extraction"));
  EXPECT_FALSE(phase.lastErrorLine().has_value());
  EXPECT_FALSE(phase.mediaHttp403());

  phase.observe(QStringLiteral("[download] Destination: Clip.f137.mp4"));
  // Mixed case, outer spaces and a trailing carriage return, as in raw process output. The stored
  // line is trimmed and lower-cased, which is why the expected text below has no capitals.
  phase.observe(QStringLiteral("  ERROR: Unable To Download Video Data: HTTP Error 403: Forbidden \r"));
  EXPECT_EQ(phase.lastErrorLine(), QStringLiteral("error: unable to download video data: http error 403: forbidden"));
  EXPECT_EQ(phase.errorPhase(), QStringLiteral("media"));
  // The error line itself moves no phase.
  EXPECT_EQ(phase.phase(), QStringLiteral("media"));
}

struct PhaseCase {
  const char* name;
  bool youTube;
  // A QVariant lets a row hold true, false, a string or nothing at all. An invalid one means that
  // the key is left out of the details.
  QVariant looksLikeHttp403;
  qint64 partialBytes;
  qint64 intermediateBytes;
  YouTubeHttp403Phase expected;
};

// Three conditions apply: the attempt is a YouTube one, the flag is the boolean true, and then
// either byte count above zero makes it midTransfer. Counts of 0 and 4096 give midTransfer, while
// -1 and -5 are treated like zero and give beforeTransfer.
TEST(YouTubeHttp403PhaseTest, SplitsByTransferProgress) {
  const PhaseCase cases[] = {
      {"nothing transferred", true, QVariant(true), 0, 0, YouTubeHttp403Phase::beforeTransfer},
      {"negative counts", true, QVariant(true), -1, -5, YouTubeHttp403Phase::beforeTransfer},
      {"one partial byte", true, QVariant(true), 1, 0, YouTubeHttp403Phase::midTransfer},
      {"only intermediate bytes", true, QVariant(true), 0, 4096, YouTubeHttp403Phase::midTransfer},
      {"not a youtube attempt", false, QVariant(true), 4096, 0, YouTubeHttp403Phase::notApplicable},
      {"no 403", true, QVariant(false), 4096, 0, YouTubeHttp403Phase::notApplicable},
      {"flag missing", true, QVariant(), 4096, 0, YouTubeHttp403Phase::notApplicable},
      {"flag as text", true, QVariant(QStringLiteral("true")), 4096, 0, YouTubeHttp403Phase::notApplicable},
  };
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Type and message name a 403 in every row, including those expecting notApplicable. This
    // shows that the detail flag decides and the text does not.
    YtDlpException failure{YtDlpErrorType::accessDenied, QStringLiteral("HTTP Error 403: Forbidden"), {}};
    // Inserting an invalid value would still create the key, so the "flag missing" row has to skip
    // the insert.
    if (c.looksLikeHttp403.isValid()) {
      failure.details.insert(QString::fromLatin1(kYtDlpDetailLooksLikeHttp403), c.looksLikeHttp403);
    }
    EXPECT_EQ(classifyYouTubeHttp403Phase(c.youTube, failure, c.partialBytes, c.intermediateBytes), c.expected);
  }
  // The enum's text form is fixed here too, so changing that string fails this test even if the
  // classification still works.
  EXPECT_EQ(name(YouTubeHttp403Phase::midTransfer), QStringLiteral("midTransfer"));
}

}  // namespace
}  // namespace app::engines

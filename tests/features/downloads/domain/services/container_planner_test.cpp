/*
 * Pins the container planner's decisions in tables that pair container, codec, platform and height
 * inputs with an exact result. The first half covers whether a source is remuxed or re-encoded,
 * and when WebM or MP4 output is forced to re-encode. The second half compares yt-dlp format
 * selectors as strings, so the order of alternatives and filters counts, not just their content.
 * The calls go through the shared kContainerPlanner and the tests keep no state between them, so
 * they can run in any order. The show overloads exist for failure messages, where they identify
 * the table row that broke.
 */
#include "features/downloads/domain/services/container_planner.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace app::downloads {
namespace {

using settings::ContainerFormatPreference;
using Text = std::optional<QString>;

// Two platforms are enough here: YouTube has rules of its own, and Vimeo stands for a platform
// without them. Failure messages therefore print it as "other".
constexpr auto kYoutube = core::VideoPlatform::youtube;
constexpr auto kVimeo = core::VideoPlatform::vimeo;

// A present value is quoted and an absent one is not. The codec string "none" prints as "none" in
// quotes while std::nullopt prints bare, which matters because the tables contain both.
QString show(const Text& text) { return text ? QStringLiteral("\"") + *text + QLatin1Char('"') : QStringLiteral("none"); }

// All six values go through one multi-argument arg() call, which replaces the markers in a single
// pass, so a percent sign inside a value is not expanded again. The reason is dereferenced only
// after the check that it is set.
QString show(const ContainerPlan& plan) {
  return QStringLiteral("merge=%1 remux=%2 recode=%3 format=%4 requires=%5 reason=%6")
      .arg(plan.mergeFormatPriority, show(plan.remuxVideo), show(plan.recodeVideo), plan.videoFormat,
           plan.requiresRecode ? QStringLiteral("yes") : QStringLiteral("no"),
           plan.recodeReason ? recodeReasonText(*plan.recodeReason) : QStringLiteral("none"));
}

// A remux names one container three times: as merge priority, as remux target and as final format.
// With "mkv" the merge priority is just "mkv", with no fallback list, and there is neither a
// recode target nor a reason.
ContainerPlan remuxPlan(const QString& container) {
  return ContainerPlan{container, container, std::nullopt, container, false, std::nullopt};
}

// Merge list, recode target and format are separate parameters because they can all differ. The
// m4v row merges into "mkv/mp4/webm", recodes to "mp4" and still reports "m4v" as its format. The
// remux target stays empty, since a plan here has one or the other.
ContainerPlan recodePlan(const QString& merge, const QString& recode, const QString& format, RecodeReason reason) {
  return ContainerPlan{merge, std::nullopt, recode, format, true, reason};
}

// Compares whole plans, so a change in merge order or reason fails a row even when the remux or
// recode choice is still right.
TEST(ContainerPlannerTest, PlansFollowTheContainerAndTheSourceCodecs) {
  struct Case {
    ContainerFormatPreference container;
    Text audio;
    Text video;
    ContainerPlan expected;
  };
  // The WebM recode rows share merge list, target and format and differ only in the reason, so
  // that is the one parameter.
  const auto webmRecode = [](RecodeReason reason) {
    return recodePlan(QStringLiteral("webm/mkv/mp4"), QStringLiteral("webm"), QStringLiteral("webm"), reason);
  };
  // Shared by the VP8 and the VP9 row: VP8 in MP4 is reported with the vp9InMp4 reason too.
  const auto mp4Recode = recodePlan(QStringLiteral("mp4/mkv/webm"), QStringLiteral("mp4"), QStringLiteral("mp4"),
                                    RecodeReason::vp9InMp4);
  // MKV is remuxed whatever the codecs, while avi, mov, flv and m4v are recoded even when both
  // codecs are unknown. WebM and MP4 depend on the codecs. For WebM, absent, empty, blank and
  // "none" codecs raise no objection and give a remux, and " Vorbis " with " AV01.0.08M.08 " shows
  // that case and outer spaces are ignored. E-AC-3 audio ("ec-3") gets the aacInWebm reason, so
  // that reason covers more than AAC. MP4 accepts Opus audio, so in its rows the video codec
  // decides.
  const std::vector<Case> cases{
      {ContainerFormatPreference::mkv, QStringLiteral("opus"), QStringLiteral("vp9"), remuxPlan(QStringLiteral("mkv"))},
      {ContainerFormatPreference::mkv, QStringLiteral("mp4a.40.2"), QStringLiteral("hev1.1.6.L93"),
       remuxPlan(QStringLiteral("mkv"))},
      {ContainerFormatPreference::mkv, std::nullopt, std::nullopt, remuxPlan(QStringLiteral("mkv"))},
      {ContainerFormatPreference::avi, QStringLiteral("mp4a.40.2"), QStringLiteral("avc1.64001F"),
       recodePlan(QStringLiteral("mkv/mp4/webm"), QStringLiteral("avi"), QStringLiteral("avi"),
                  RecodeReason::recodedContainer)},
      {ContainerFormatPreference::mov, std::nullopt, std::nullopt,
       recodePlan(QStringLiteral("mkv/mp4/webm"), QStringLiteral("mov"), QStringLiteral("mov"),
                  RecodeReason::recodedContainer)},
      {ContainerFormatPreference::flv, QStringLiteral("opus"), QStringLiteral("vp9"),
       recodePlan(QStringLiteral("mkv/mp4/webm"), QStringLiteral("flv"), QStringLiteral("flv"),
                  RecodeReason::recodedContainer)},
      {ContainerFormatPreference::m4v, QStringLiteral("mp4a.40.2"), QStringLiteral("avc1.64001F"),
       recodePlan(QStringLiteral("mkv/mp4/webm"), QStringLiteral("mp4"), QStringLiteral("m4v"),
                  RecodeReason::recodedContainer)},
      {ContainerFormatPreference::webm, QStringLiteral("opus"), QStringLiteral("avc1.64001F"),
       webmRecode(RecodeReason::h264InWebm)},
      {ContainerFormatPreference::webm, QStringLiteral("opus"), QStringLiteral("hev1.1.6.L93"),
       webmRecode(RecodeReason::hevcInWebm)},
      // An unknown video codec is treated like H.264.
      {ContainerFormatPreference::webm, QStringLiteral("opus"), QStringLiteral("theora"),
       webmRecode(RecodeReason::h264InWebm)},
      {ContainerFormatPreference::webm, QStringLiteral("mp4a.40.2"), QStringLiteral("vp9"),
       webmRecode(RecodeReason::aacInWebm)},
      {ContainerFormatPreference::webm, QStringLiteral("ec-3"), std::nullopt, webmRecode(RecodeReason::aacInWebm)},
      {ContainerFormatPreference::webm, QStringLiteral("opus"), QStringLiteral("vp9"), remuxPlan(QStringLiteral("webm"))},
      // yt-dlp's own VP9 spelling is VP9, so it stays as it is in WebM.
      {ContainerFormatPreference::webm, QStringLiteral("opus"), QStringLiteral("vp09.00.40.08"),
       remuxPlan(QStringLiteral("webm"))},
      {ContainerFormatPreference::webm, QStringLiteral("mp4a.40.2"), QStringLiteral("vp09.00.40.08"),
       webmRecode(RecodeReason::aacInWebm)},
      {ContainerFormatPreference::webm, QStringLiteral(" Vorbis "), QStringLiteral(" AV01.0.08M.08 "),
       remuxPlan(QStringLiteral("webm"))},
      {ContainerFormatPreference::webm, QStringLiteral("none"), QStringLiteral("NONE"), remuxPlan(QStringLiteral("webm"))},
      {ContainerFormatPreference::webm, std::nullopt, std::nullopt, remuxPlan(QStringLiteral("webm"))},
      {ContainerFormatPreference::webm, QString(), QStringLiteral("  "), remuxPlan(QStringLiteral("webm"))},
      {ContainerFormatPreference::mp4, QStringLiteral("opus"), QStringLiteral("av01.0.08M.08"),
       remuxPlan(QStringLiteral("mp4"))},
      {ContainerFormatPreference::mp4, QStringLiteral("mp4a.40.2"), QStringLiteral("avc1.64001F"),
       remuxPlan(QStringLiteral("mp4"))},
      {ContainerFormatPreference::mp4, QStringLiteral("opus"), QStringLiteral("vp8"), mp4Recode},
      {ContainerFormatPreference::mp4, QStringLiteral("opus"), QStringLiteral("vp09.00.40.08"), mp4Recode},
      {ContainerFormatPreference::mp4, std::nullopt, std::nullopt, remuxPlan(QStringLiteral("mp4"))},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every broken row with its
  // inputs and the plan it got.
  for (const auto& c : cases) {
    const auto plan = kContainerPlanner.plan(c.container, c.audio, c.video);
    EXPECT_EQ(plan, c.expected) << qPrintable(settings::name(c.container)) << " " << qPrintable(show(c.audio)) << " "
                                << qPrintable(show(c.video)) << "\n  got " << qPrintable(show(plan));
  }
}

// The text carries the enum's name as a prefix, "RecodeReason.", and the enumerator's exact
// spelling. Renaming an enumerator must not silently change this text.
TEST(ContainerPlannerTest, RecodeReasonsReadAsTheirQualifiedNames) {
  EXPECT_EQ(recodeReasonText(RecodeReason::recodedContainer), "RecodeReason.recodedContainer");
  EXPECT_EQ(recodeReasonText(RecodeReason::vp9InMp4), "RecodeReason.vp9InMp4");
}

// Here missing codec information counts against the source, unlike in plan(), where an unknown
// codec leaves a WebM remux alone. Off YouTube, both codecs have to be known and WebM-native to
// avoid the re-encode.
TEST(ContainerPlannerTest, WebmOutputIsForcedToReEncodeUnlessTheSourceLooksWebmNative) {
  struct Case {
    core::VideoPlatform platform;
    Text recode;
    Text remux;
    Text audio;
    Text video;
    Text format;
    bool expected;
  };
  // An explicit "WEBM" recode target forces the re-encode even for YouTube with Opus and VP9.
  // Without one, WebM output can come from the remux target or from the format alone, compared
  // without regard to case. The same remux with unknown codecs gives false for YouTube and true
  // for Vimeo. Audio "none" beside VP9 is not native enough and gives true, and so does a single
  // wrong codec, such as AAC beside VP9.
  const std::vector<Case> cases{
      {kVimeo, std::nullopt, QStringLiteral("mp4"), std::nullopt, std::nullopt, QStringLiteral("mp4"), false},
      {kVimeo, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {kYoutube, QStringLiteral("WEBM"), std::nullopt, QStringLiteral("opus"), QStringLiteral("vp9"),
       QStringLiteral("webm"), true},
      {kYoutube, std::nullopt, QStringLiteral("webm"), std::nullopt, std::nullopt, QStringLiteral("webm"), false},
      {kVimeo, std::nullopt, QStringLiteral("webm"), std::nullopt, std::nullopt, QStringLiteral("webm"), true},
      {kVimeo, std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("WebM"), true},
      {kVimeo, std::nullopt, QStringLiteral("webm"), QStringLiteral("opus"), QStringLiteral("vp09.00.40.08"),
       QStringLiteral("webm"), false},
      {kVimeo, std::nullopt, QStringLiteral("webm"), QStringLiteral(" VORBIS"), QStringLiteral("av01.0.08M.08"),
       QStringLiteral("webm"), false},
      {kVimeo, std::nullopt, QStringLiteral("webm"), QStringLiteral("none"), QStringLiteral("vp9"),
       QStringLiteral("webm"), true},
      {kVimeo, std::nullopt, QStringLiteral("webm"), QStringLiteral("opus"), QStringLiteral("avc1.64001F"),
       QStringLiteral("webm"), true},
      {kVimeo, std::nullopt, QStringLiteral("webm"), QStringLiteral("mp4a.40.2"), QStringLiteral("vp9"),
       QStringLiteral("webm"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kContainerPlanner.shouldForceWebmOutputRecode(c.platform, c.recode, c.remux, c.audio, c.video, c.format),
              c.expected)
        << (c.platform == kYoutube ? "youtube" : "other") << " recode " << qPrintable(show(c.recode)) << " remux "
        << qPrintable(show(c.remux)) << " audio " << qPrintable(show(c.audio)) << " video "
        << qPrintable(show(c.video)) << " format " << qPrintable(show(c.format));
  }
}

// The platform rule runs the other way round from WebM: an MP4 remux is suspect for YouTube and
// accepted elsewhere. Audio is not an input, so the video codec alone decides whether the source
// is native.
TEST(ContainerPlannerTest, Mp4OutputIsForcedToReEncodeForYoutubeSourcesThatAreNotMp4Native) {
  struct Case {
    core::VideoPlatform platform;
    Text recode;
    Text remux;
    Text video;
    Text format;
    bool expected;
  };
  // An explicit "MP4" recode target wins even for H.264 from Vimeo. For a YouTube remux, H.264,
  // HEVC and AV1 stay as they are, while VP9 or an unknown video codec forces the re-encode. The
  // same VP9 remux from Vimeo gives false. The first two rows leave the format empty, so the remux
  // target is enough to mark the output as MP4.
  const std::vector<Case> cases{
      {kYoutube, std::nullopt, QStringLiteral("mp4"), std::nullopt, std::nullopt, true},
      {kVimeo, std::nullopt, QStringLiteral("mp4"), std::nullopt, std::nullopt, false},
      {kYoutube, std::nullopt, QStringLiteral("webm"), QStringLiteral("vp9"), QStringLiteral("webm"), false},
      {kVimeo, QStringLiteral("MP4"), std::nullopt, QStringLiteral("avc1.64001F"), QStringLiteral("mp4"), true},
      {kYoutube, std::nullopt, QStringLiteral("mp4"), QStringLiteral("avc1.64001F"), QStringLiteral("mp4"), false},
      {kYoutube, std::nullopt, QStringLiteral("mp4"), QStringLiteral("hvc1.1.6.L93"), QStringLiteral("mp4"), false},
      {kYoutube, std::nullopt, QStringLiteral("mp4"), QStringLiteral("av01.0.08M.08"), QStringLiteral("mp4"), false},
      {kYoutube, std::nullopt, QStringLiteral("mp4"), QStringLiteral("vp09.00.40.08"), QStringLiteral("mp4"), true},
      {kVimeo, std::nullopt, QStringLiteral("mp4"), QStringLiteral("vp9"), QStringLiteral("mp4"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kContainerPlanner.shouldForceMp4OutputRecode(c.platform, c.recode, c.remux, c.video, c.format),
              c.expected)
        << (c.platform == kYoutube ? "youtube" : "other") << " recode " << qPrintable(show(c.recode)) << " remux "
        << qPrintable(show(c.remux)) << " video " << qPrintable(show(c.video)) << " format "
        << qPrintable(show(c.format));
  }
}

// In yt-dlp syntax "/" separates fallbacks tried from left to right and "+" joins a video and an
// audio stream. The width alternatives serve portrait videos: one of 1080x1920 fails height<=1080
// but passes width<=1080. Given a limit, the list has no unbounded "best" at its end, so a source
// that is larger both ways matches nothing.
TEST(ContainerPlannerTest, WebmRecodeSelectorBoundsHeightOrWidth) {
  EXPECT_EQ(kContainerPlanner.buildWebmRecodeSourceSelector(std::nullopt), "bestvideo+bestaudio/best");
  EXPECT_EQ(kContainerPlanner.buildWebmRecodeSourceSelector(1080),
            "bestvideo[height<=1080]+bestaudio/bestvideo[width<=1080]+bestaudio/best[height<=1080]/best[width<=1080]");
}

// Without a height there is nothing to build the size ladders from, so the codec filters disappear
// too and the platform makes no difference. A blank language counts as no language, and " en " is
// trimmed before it goes into the filter.
TEST(ContainerPlannerTest, PlaybackSelectorWithoutHeightOnlyFiltersTheLanguage) {
  const std::vector<std::pair<Text, QString>> cases{
      {std::nullopt, QStringLiteral("bestvideo+bestaudio/best")},
      {QStringLiteral("   "), QStringLiteral("bestvideo+bestaudio/best")},
      {QStringLiteral(" en "), QStringLiteral("bestvideo+bestaudio[language=en]/best[language=en]")},
  };
  for (const auto& [language, expected] : cases) {
    // Both platform values must give the same string, which shows that YouTube's format note
    // alternatives depend on a height.
    for (const bool youtube : {true, false}) {
      EXPECT_EQ(kContainerPlanner.buildPlaybackProfileSourceSelector(language, youtube, std::nullopt), expected)
          << qPrintable(show(language)) << " youtube " << youtube;
    }
  }
}

// Sixteen alternatives are expected: eight for exactly 720, then the same eight with "<=". Within
// each half the H.264 and AAC choices come before those without a codec filter. So an exact 720 in
// another codec is preferred to a smaller H.264 stream.
TEST(ContainerPlannerTest, PlaybackSelectorTriesExactSizesOfBothLaddersBeforeBoundedOnes) {
  // The pattern is anchored at the start only, so a full codec string such as "avc1.64001F"
  // matches by its prefix.
  const QString vf = QStringLiteral("[vcodec~='^(?:avc1|avc|h264)']");
  const QString af = QStringLiteral("[acodec~='^(?:mp4a|aac)']");
  // Filter for a single file that already holds both streams, hence both codec conditions on one
  // "best" and no "+".
  const QString sf = QStringLiteral("best[ext=mp4]") + vf + af;
  const QStringList expected{
      "bestvideo" + vf + "[height=720]+bestaudio" + af,
      "bestvideo" + vf + "[width=720]+bestaudio" + af,
      sf + "[height=720]",
      sf + "[width=720]",
      QStringLiteral("bestvideo[height=720]+bestaudio"),
      QStringLiteral("bestvideo[width=720]+bestaudio"),
      QStringLiteral("best[height=720]"),
      QStringLiteral("best[width=720]"),
      "bestvideo" + vf + "[height<=720]+bestaudio" + af,
      "bestvideo" + vf + "[width<=720]+bestaudio" + af,
      sf + "[height<=720]",
      sf + "[width<=720]",
      QStringLiteral("bestvideo[height<=720]+bestaudio"),
      QStringLiteral("bestvideo[width<=720]+bestaudio"),
      QStringLiteral("best[height<=720]"),
      QStringLiteral("best[width<=720]"),
  };
  // The platform flag is false, so no format note alternatives lead the list. The empty language
  // in the second call must give the same result as an absent one.
  EXPECT_EQ(kContainerPlanner.buildPlaybackProfileSourceSelector(std::nullopt, false, 720), expected.join('/'));
  EXPECT_EQ(kContainerPlanner.buildPlaybackProfileSourceSelector(QString(), false, 720), expected.join('/'));
}

// For YouTube, alternatives that match the format note, such as "1080p", come before the size
// ladders. The language goes on the audio stream, or on the single file when there is no separate
// audio, because a language filter on the video half could exclude every video stream that has no
// language tag.
TEST(ContainerPlannerTest, PlaybackSelectorForYoutubeLeadsWithFormatNotesAndKeepsTheLanguageOffVideo) {
  const QString vf = QStringLiteral("[vcodec~='^(?:avc1|avc|h264)']");
  const QString af = QStringLiteral("[acodec~='^(?:mp4a|aac)']");
  const QString sf = QStringLiteral("best[ext=mp4]") + vf + af;
  // Splitting on "/" is sound because none of the filters used here contains a slash; the codec
  // patterns separate their choices with "|".
  const QStringList alternatives =
      kContainerPlanner.buildPlaybackProfileSourceSelector(QStringLiteral("de"), true, 1080).split('/');
  const QStringList noteMatched{
      "bestvideo" + vf + "[format_note*=1080p]+bestaudio" + af + "[language=de]",
      sf + "[format_note*=1080p][language=de]",
      QStringLiteral("bestvideo[format_note*=1080p]+bestaudio[language=de]"),
      QStringLiteral("best[format_note*=1080p][language=de]"),
  };
  // Fatal on purpose: the checks below read past the four note alternatives and take the last
  // element, so there must be at least five.
  ASSERT_GT(alternatives.size(), noteMatched.size());
  EXPECT_EQ(alternatives.mid(0, noteMatched.size()), noteMatched);
  // The exact ladder has to follow directly after the notes, height before width.
  EXPECT_EQ(alternatives.mid(noteMatched.size(), 2),
            (QStringList{"bestvideo" + vf + "[height=1080]+bestaudio" + af + "[language=de]",
                         "bestvideo" + vf + "[width=1080]+bestaudio" + af + "[language=de]"}));
  // The comparison is textual, so filter order counts: here the language precedes the width, while
  // in the note alternatives it comes after the note.
  EXPECT_EQ(alternatives.last(), "best[language=de][width<=1080]");
  for (const auto& alternative : alternatives) {
    EXPECT_TRUE(alternative.contains(QLatin1String("[language=de]"))) << qPrintable(alternative);
    // section('+', 0, 0) is the part before the first plus, which is the video half of a pair. For
    // "bestvideo[height=1080]+bestaudio[language=de]" it yields "bestvideo[height=1080]".
    // Alternatives without a plus are single files and may carry the language there, so they are
    // exempt.
    EXPECT_FALSE(alternative.section('+', 0, 0).contains(QLatin1String("[language=")) && alternative.contains('+'))
        << qPrintable(alternative);
  }
}

// Each codec goes through both checks, so a video codec must also be refused as audio and the
// reverse. Case and outer spaces are ignored, and "avc3" counts as H.264 alongside "avc1". Absent,
// empty and "none" codecs are refused by both, so unknown never passes as compatible.
TEST(ContainerPlannerTest, PlaybackCodecTestsAcceptOnlyH264AndAac) {
  struct Case {
    Text codec;
    bool video;
    bool audio;
  };
  const std::vector<Case> cases{
      {QStringLiteral("avc1.64001F"), true, false}, {QStringLiteral(" H264 "), true, false},
      {QStringLiteral("avc3.640028"), true, false}, {QStringLiteral("hev1.1.6.L93"), false, false},
      {QStringLiteral("vp09.00.40.08"), false, false}, {QStringLiteral("mp4a.40.2"), false, true},
      {QStringLiteral("AAC"), false, true},          {QStringLiteral("opus"), false, false},
      {QStringLiteral("none"), false, false},        {QString(), false, false},
      {std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kContainerPlanner.isPlaybackCompatibleVideoCodec(c.codec), c.video) << qPrintable(show(c.codec));
    EXPECT_EQ(kContainerPlanner.isPlaybackCompatibleAudioCodec(c.codec), c.audio) << qPrintable(show(c.codec));
  }
}

// The promotion moves "webm" from the remux target to the recode target and clears the remux. The
// result is lower case whatever the input's spelling.
TEST(ContainerPlannerTest, PlatformFallbackTurnsAWebmRemuxIntoARecode) {
  struct Case {
    Text recode;
    Text remux;
    Text format;
    ContainerTargets expected;
  };
  // The remux target or the format alone is enough to trigger the promotion. A recode target that
  // is already set blocks it: with "mp4" requested, both targets come back unchanged, including
  // the "webm" remux. MP4 and wholly empty inputs pass through as well.
  const std::vector<Case> cases{
      {std::nullopt, QStringLiteral("webm"), QStringLiteral("webm"), {QStringLiteral("webm"), std::nullopt}},
      {std::nullopt, std::nullopt, QStringLiteral("WEBM"), {QStringLiteral("webm"), std::nullopt}},
      {std::nullopt, QStringLiteral("WebM"), std::nullopt, {QStringLiteral("webm"), std::nullopt}},
      {QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("webm"),
       {QStringLiteral("mp4"), QStringLiteral("webm")}},
      {std::nullopt, QStringLiteral("mp4"), QStringLiteral("mp4"), {std::nullopt, QStringLiteral("mp4")}},
      {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto targets = kContainerPlanner.promoteWebMRemuxToRecodeForPlatformFallback(c.recode, c.remux, c.format);
    EXPECT_EQ(targets, c.expected) << "recode " << qPrintable(show(c.recode)) << " remux " << qPrintable(show(c.remux))
                                   << " format " << qPrintable(show(c.format)) << " got "
                                   << qPrintable(show(targets.recodeVideo)) << " / "
                                   << qPrintable(show(targets.remuxVideo));
  }
}

}  // namespace
}  // namespace app::downloads

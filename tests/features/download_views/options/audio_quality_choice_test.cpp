/*
 * Checks how the list of audio quality options is built around a current choice, and how choices
 * and format warnings compare, hash and print. A choice pairs an intent with an optional bitrate.
 * The tests reduce a list to short names and compare it with the expected order, so a wrong
 * position fails just as a wrong entry does. The tests share no state and can run in any order.
 */
#include "features/download_views/public/options/audio_quality_choice.h"
#include "features/download_views/public/options/saved_choice_resolution.h"

#include <gtest/gtest.h>

namespace app::download_views {
namespace {

using ChoiceSetUnderTest = AudioQualityChoices;

// "best", "auto128", "320", ... for short, readable expectations.
QStringList audioChoiceNames(const QList<AudioQualityChoice>& choices) {
  QStringList names;
  for (const AudioQualityChoice& choice : choices) {
    switch (choice.intent) {
      // The bitrate is left out of the name, so a best available entry carrying 64 also reads
      // "best", and its position alone tells the two apart.
      case AudioQualityIntent::bestAvailable: names << QStringLiteral("best"); break;
      case AudioQualityIntent::boundedAutomatic:
        // A missing bitrate would read "auto0", which no expected list contains, so it shows up as
        // a mismatch.
        names << QStringLiteral("auto") + QString::number(choice.bitrateKbps.value_or(0));
        break;
      case AudioQualityIntent::explicitBitrate:
        // An explicit choice without a bitrate is a tested input. It reads "none" to keep it apart
        // from a real 0.
        names << (choice.bitrateKbps ? QString::number(*choice.bitrateKbps) : QStringLiteral("none"));
        break;
    }
  }
  return names;
}

TEST(AudioQualityChoicesTest, TheOptionsKeepTheFixedListOrFitTheCurrentValueInByBitrate) {
  const QStringList fixed = {"best", "auto128", "320", "256", "192", "160", "128", "96", "64", "48", "32"};
  EXPECT_EQ(audioChoiceNames(ChoiceSetUnderTest::fixedOptions()), fixed);
  const struct {
    const char* label;
    AudioQualityChoice current;
    QStringList expected;
  } cases[] = {
      {"explicit 128", ChoiceSetUnderTest::explicitBitrate(128), fixed},
      {"best available", ChoiceSetUnderTest::bestAvailable(), fixed},
      {"automatic 128", ChoiceSetUnderTest::automatic(), fixed},
      {"explicit 112",
       ChoiceSetUnderTest::explicitBitrate(112),
       {"best", "auto128", "320", "256", "192", "160", "128", "112", "96", "64", "48", "32"}},
      {"explicit 500",
       ChoiceSetUnderTest::explicitBitrate(500),
       {"best", "auto128", "500", "320", "256", "192", "160", "128", "96", "64", "48", "32"}},
      // An automatic choice capped at 96 takes the automatic entry's place: one automatic row.
      {"automatic 96",
       {AudioQualityIntent::boundedAutomatic, 96},
       {"best", "auto96", "320", "256", "192", "160", "128", "96", "64", "48", "32"}},
      {"explicit without a bitrate",
       {AudioQualityIntent::explicitBitrate, std::nullopt},
       {"best", "auto128", "320", "256", "192", "160", "128", "96", "64", "48", "32", "none"}},
      // Best available with a stray bitrate is not the fixed entry: it sorts by its bitrate.
      {"best available with 64",
       {AudioQualityIntent::bestAvailable, 64},
       {"best", "auto128", "320", "256", "192", "160", "128", "96", "64", "best", "48", "32"}},
  };
  // A value outside the list is sorted in: 112 lands between 128 and 96, 500 goes ahead of 320,
  // and a missing bitrate goes last.
  for (const auto& c : cases) {
    EXPECT_EQ(audioChoiceNames(ChoiceSetUnderTest::optionsIncluding(c.current)), c.expected) << c.label;
  }
}

TEST(AudioQualityChoicesTest, ChoicesCompareAndHashByIntentAndBitrate) {
  EXPECT_EQ(ChoiceSetUnderTest::bestAvailable(), (AudioQualityChoice{AudioQualityIntent::bestAvailable, std::nullopt}));
  EXPECT_EQ(ChoiceSetUnderTest::hash(ChoiceSetUnderTest::bestAvailable()),
            ChoiceSetUnderTest::hash({AudioQualityIntent::bestAvailable, std::nullopt}));
  // Both choices carry 128, so the intent alone has to keep them apart, in equality and in the
  // hash.
  EXPECT_NE(ChoiceSetUnderTest::explicitBitrate(128), ChoiceSetUnderTest::automatic());
  EXPECT_NE(ChoiceSetUnderTest::hash(ChoiceSetUnderTest::explicitBitrate(128)),
            ChoiceSetUnderTest::hash(ChoiceSetUnderTest::automatic()));
  EXPECT_EQ(ChoiceSetUnderTest::text(ChoiceSetUnderTest::explicitBitrate(128)),
            QStringLiteral("AudioQualityChoice(intent: AudioQualityIntent.explicitBitrate, kbps: 128)"));
  EXPECT_EQ(ChoiceSetUnderTest::text(ChoiceSetUnderTest::bestAvailable()),
            QStringLiteral("AudioQualityChoice(intent: AudioQualityIntent.bestAvailable, kbps: null)"));
}

TEST(FormatSelectionWarningTest, WarningsCompareAndHashByAllFourFields) {
  const FormatSelectionWarning a{FormatSelectionWarningCode::exactUnavailable, QStringLiteral("1080p"),
                                 QStringLiteral("720p")};
  FormatSelectionWarning b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  // The initialiser gives three values, so the type itself fills in the message key.
  EXPECT_EQ(a.messageKey, QStringLiteral("configDialog.qualityFallbackWarning"));
  // One field changes, and that alone must break both equality and the hash.
  b.actual = QStringLiteral("480p");
  EXPECT_NE(a, b);
  EXPECT_NE(a.hash(), b.hash());
  EXPECT_EQ(toString(a.code), QStringLiteral("FormatSelectionWarningCode.exactUnavailable"));
}

}  // namespace
}  // namespace app::download_views

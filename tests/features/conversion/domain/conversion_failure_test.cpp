/*
 * Checks how raw error text from a conversion is reduced to a message key with arguments, and how
 * that key becomes translated text. Classification is a ranked list of rules in which the first
 * match wins, so the tables hold both plain examples and texts that fit several rules. Paths and
 * command lines are cut out before matching, because a file name can contain the same words as an
 * error. The translation test switches the language of the shared localization layer and puts it
 * back to English afterwards.
 */
#include "features/conversion/public/domain/conversion_failure.h"

#include "core/l10n/localization_layer.h"

#include <gtest/gtest.h>

namespace app::conversion {
namespace {

using Args = QMap<QString, QString>;

// The numbered groups in the table follow the order of the rules. A new rule needs a row for its
// own phrase and, where its words overlap with another rule, a row that shows which one wins.
TEST(ConversionFailureTest, RulesApplyInOrder) {
  // Several rows are near misses. "Interrupted - timed out" has a hyphen where the interrupted
  // texts have a long dash, so it falls through to the timeout rule. "Already smaller than
  // compressing would make it" carries no sizes and ends as unknown. "Cancelled by the user" is
  // also unknown, because that rule wants the word alone, in any case and with surrounding spaces
  // allowed.
  const struct {
    const char* text;
    // A text that is already a known key is kept after trimming, except that engineMissing is
    // turned into engineMissingMac. A key with the right prefix but an unknown name gives the
    // unknown key.
    const char* key;
    // Filled for two keys: the sizes of notSmaller, kept as written with their units, and the code
    // of unknownWithCode, kept with its sign, as in -9.
    Args args;
  } cases[] = {
      // 1: nothing to go on
      {"", "converter.errors.unknown", {}},
      {" \n\t ", "converter.errors.unknown", {}},
      // 2, 3: stored keys
      {"converter.errors.engineMissing", "converter.errors.engineMissingMac", {}},
      {" converter.errors.needTwoFiles ", "converter.errors.needTwoFiles", {}},
      {"conversionStatus.cancelled", "conversionStatus.cancelled", {}},
      {"converter.errors.unknownWithCode", "converter.errors.unknownWithCode", {}},
      {"converter.errors.nope", "converter.errors.unknown", {}},
      // 4, 5: a full disk, before any phrase
      {"Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart from the "
       "original input.",
       "converter.errors.diskFull", {}},
      {"frame=1\n[mp4 @ 0x1] av_interleaved_write_frame(): No space left on device\nkilled", "converter.errors.diskFull",
       {}},
      // 6: interrupted
      {"Interrupted \u2014 the app closed while converting; the output was kept", "converter.errors.interruptedKept", {}},
      {"Interrupted \u2014 the app closed while converting", "converter.errors.interrupted", {}},
      {"Interrupted - timed out", "converter.errors.timedOut", {}},
      // 7: sizes as written
      {"The file is already smaller than compressing can make it: the result was 12.5 MB against 10 MB, so the "
       "original was kept",
       "converter.errors.notSmaller", {{"output", "12.5 MB"}, {"input", "10 MB"}}},
      {"Already smaller than compressing would make it", "converter.errors.unknown", {}},
      // 8 to 45: phrases
      {"Job status could not be saved", "converter.errors.statusNotSaved", {}},
      {"The AI engine is not installed", "converter.errors.aiEngineMissing", {}},
      {"Neither denoising engine could handle this audio.", "converter.errors.denoiseFailed", {}},
      {"AI denoise failed (engine exit 3)", "converter.errors.denoiseFailed", {}},
      {"FFmpeg binary not found", "converter.errors.engineMissingMac", {}},
      {"ProcessException: No such file or directory\n  Command: ffmpeg -i in.mp4", "converter.errors.engineMissingMac",
       {}},
      {"ProcessLaunchException: No such file or directory\n  Command: /opt/ffmpeg -y", "converter.errors.engineMissingMac",
       {}},
      {"No subtitles found in this file", "converter.errors.noSubtitles", {}},
      {"The subtitle file could not be read.", "converter.errors.subtitleUnreadable", {}},
      {"Subtitle mux failed", "converter.errors.subtitleUnreadable", {}},
      {"/out/x.mp4: Permission denied", "converter.errors.outputUnavailable", {}},
      {"Operation not permitted", "converter.errors.outputUnavailable", {}},
      {"Access is denied.", "converter.errors.outputUnavailable", {}},
      {"Could not prepare split output folder", "converter.errors.outputUnavailable", {}},
      {"in.mp4: No such file or directory", "converter.errors.inputMissing", {}},
      {"Input file not found", "converter.errors.inputMissing", {}},
      {"The system cannot find the file specified.", "converter.errors.inputMissing", {}},
      {"Need at least 2 files to join", "converter.errors.needTwoFiles", {}},
      {"Out of memory", "converter.errors.outOfMemory", {}},
      {"Cannot allocate memory", "converter.errors.outOfMemory", {}},
      {"The filter asked for too much memory", "converter.errors.outOfMemory", {}},
      {"av_interleaved_write_frame(): Broken pipe", "converter.errors.outOfMemory", {}},
      {"Killed", "converter.errors.outOfMemory", {}},
      {"Codec not found", "converter.errors.codecUnavailable", {}},
      {"codec not available here", "converter.errors.codecUnavailable", {}},
      {"Encoder (codec hevc) not found for output stream #0:0", "converter.errors.codecUnavailable", {}},
      {"Unknown encoder 'x'", "converter.errors.unknown", {}},
      {"File 'out.mp4' already exists. Exiting.", "converter.errors.outputExists", {}},
      {"Output is not a valid media file", "converter.errors.noOutput", {}},
      {"Output file is empty", "converter.errors.noOutput", {}},
      {"Output file was not created", "converter.errors.noOutput", {}},
      {"No output segments were written", "converter.errors.noOutput", {}},
      {"in.mp4: Invalid data found when processing input", "converter.errors.damaged", {}},
      {"Invalid argument", "converter.errors.damaged", {}},
      {"This file appears to be damaged or unsupported.", "converter.errors.damaged", {}},
      {"Failed to probe file: moov atom not found", "converter.errors.damaged", {}},
      {"ffprobe returned empty output", "converter.errors.damaged", {}},
      {"Could not read the audio track", "converter.errors.damaged", {}},
      {"Media analysis timed out \u2014 the file may be too large, corrupt, or unsupported", "converter.errors.damaged",
       {}},
      {"The encoder probe timed out", "converter.errors.timedOut", {}},
      // 46 to 48
      {"  CANCELLED ", "conversionStatus.cancelled", {}},
      {"Cancelled by the user", "converter.errors.unknown", {}},
      {"FFmpeg exited with code 234", "converter.errors.unknownWithCode", {{"code", "234"}}},
      {"engine exit   -9", "converter.errors.unknownWithCode", {{"code", "-9"}}},
      {"Conversion error: something odd", "converter.errors.unknown", {}},
      // Precedence between the phrases.
      {"No such file: the AI engine is not installed", "converter.errors.aiEngineMissing", {}},
      {"Permission denied: no such file", "converter.errors.outputUnavailable", {}},
      {"Killed: invalid data", "converter.errors.outOfMemory", {}},
  };
  // The last rows trace precedence. "Killed: invalid data" fits both the memory and the damaged
  // rule and must give outOfMemory; "Permission denied: no such file" must give outputUnavailable,
  // not inputMissing.
  for (const auto& c : cases) {
    // Decoded as UTF-8 because some rows contain a long dash, which the interrupted rule depends
    // on.
    const ConversionFailure failure = ConversionFailure::classify(QString::fromUtf8(c.text));
    EXPECT_EQ(failure.key, QString::fromLatin1(c.key)) << c.text;
    // The whole map is compared, so a rule that adds an argument where none is expected fails as
    // well.
    EXPECT_EQ(failure.args, c.args) << c.text;
  }
  // A null QString takes the same path as the empty text in the table.
  EXPECT_EQ(ConversionFailure::classify(QString()).key, "converter.errors.unknown");
}

// The paths in these rows contain words such as "killed", "timed out" and "no such file" on
// purpose. If they were left in, the first row would be classified by its folder name instead of
// giving the unknown key.
TEST(ConversionFailureTest, PathsAndCommandsAreLeftOutBeforeMatching) {
  const struct {
    const char* text;
    // What remains after cutting. In the first row ", path = '...'" goes together with its comma,
    // while the bracketed system error behind it stays. In the second the path contains a quote of
    // its own, so the cut must run to the last quote and not stop at "it". A command line goes
    // together with the line break before it.
    const char* without;
    const char* key;
  } cases[] = {
      {"FileSystemException: Cannot open file, path = '/home/u/killed timed out/x.mp4' (OS Error: Is a directory, "
       "errno = 21)",
       "FileSystemException: Cannot open file (OS Error: Is a directory, errno = 21)", "converter.errors.unknown"},
      {"FileSystemException: Creation failed, path = '/media/it's killed'\nnext line", 
       "FileSystemException: Creation failed\nnext line", "converter.errors.unknown"},
      {"Conversion error: ProcessLaunchException: not started\n  Command: ffmpeg -i '/home/u/timed out.mp4' -y",
       "Conversion error: ProcessLaunchException: not started", "converter.errors.engineMissingMac"},
      {"Input #0, mov,mp4, from '/home/u/killed.mp4':\nOutput #0, mp4, to '/home/u/no such file.mp4':",
       "Input #0, mov,mp4, \nOutput #0, mp4, ", "converter.errors.unknown"},
      {"Command: a\nCommand: b", "", "converter.errors.unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConversionFailure::withoutPaths(QString::fromUtf8(c.text)), QString::fromUtf8(c.without)) << c.text;
    // classify gets the uncut text, which shows that it removes the paths itself and callers need
    // not do so first.
    EXPECT_EQ(ConversionFailure::classify(QString::fromUtf8(c.text)).key, QString::fromLatin1(c.key)) << c.text;
  }
}

TEST(ConversionFailureTest, StartFailuresAreToldFromMissingInputs) {
  // The words "No such file or directory" also appear when an input is missing, so they cannot
  // decide. The name of the exception does, and it is matched without regard to case.
  EXPECT_TRUE(ConversionFailure::isEngineStartFailure(
      QStringLiteral("ProcessLaunchException: No such file or directory\n  Command: /usr/bin/ffmpeg -y")));
  EXPECT_TRUE(ConversionFailure::isEngineStartFailure(QStringLiteral("processexception: x")));
  // Named only in the command, which is not the failure.
  EXPECT_FALSE(ConversionFailure::isEngineStartFailure(QStringLiteral("failed\n  Command: ProcessException")));
  // The same phrase without a process exception is about the input file, so it is not a start
  // failure.
  EXPECT_FALSE(ConversionFailure::isEngineStartFailure(QStringLiteral("/x/in.mp4: No such file or directory")));
}

TEST(ConversionFailureTest, TextsAreTranslatedWithTheirArguments) {
  // ASSERT, because without the catalogue the checks below would say nothing about the texts.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  const QString code = conversionFailureText(QStringLiteral("FFmpeg exited with code 234"));
  EXPECT_TRUE(code.contains(QLatin1StringView("234"))) << code.toStdString();
  // A brace left in the text would mean that a placeholder was not replaced by its argument.
  EXPECT_FALSE(code.contains(u'{')) << code.toStdString();
  const QString sizes = conversionFailureText(
      QStringLiteral("already smaller than compressing: result was 9 MB against 8 MB, so kept"));
  EXPECT_TRUE(sizes.contains(QLatin1StringView("9 MB")) && sizes.contains(QLatin1StringView("8 MB"))) << sizes.toStdString();
  // Every failure key has a text of its own in every language ("conversionStatus." keys are the
  // job statuses' own texts).
  for (const QString language : {"en", "ar", "de", "es", "fr", "hi", "id", "ja", "ko", "pt", "ru", "th", "tr", "vi", "zh"}) {
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(language));
    for (const QString& key : ConversionFailure::recognisedKeys()) {
      // Skipped because the failure catalogue is the subject here; the status keys are recognised
      // but belong to another section.
      if (!key.startsWith(QLatin1StringView("converter."))) continue;
      // A key can be passed as if it were an error text, since classification accepts stored keys.
      // This reaches every message without needing a sample phrase for it.
      const QString text = conversionFailureText(key);
      // A text equal to its key means that the language has no entry for it. Converting to
      // std::string makes gtest print both sides readably.
      EXPECT_NE(text.toStdString(), key.toStdString()) << language.toStdString();
      EXPECT_FALSE(text.isEmpty()) << language.toStdString() << " " << key.toStdString();
    }
  }
  // The loop ends on the last language in the list, so English must be loaded again, both for the
  // wording checks below and for later tests that use the same shared layer.
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  // Linux wording for the key another platform worded its own way.
  const QString missing = conversionFailureText(QStringLiteral("FFmpeg binary not found"));
  EXPECT_FALSE(missing.contains(QLatin1StringView("Mac"), Qt::CaseInsensitive)) << missing.toStdString();
  EXPECT_FALSE(missing.contains(QLatin1StringView("brew"), Qt::CaseInsensitive)) << missing.toStdString();
}

}  // namespace
}  // namespace app::conversion

/*
 * Checks the record of a finished media output: which outcomes are valid, how they travel through
 * JSON, whether they satisfy a request, and how a tool result turns into one. Refusals are reduced
 * to short texts, so the tables can tell which rule rejected an outcome. The first three tests
 * work on values alone. The last one needs real files and a symbolic link in a temporary
 * directory, because it checks where an output path truly leads.
 */
#include "features/media_output/plan/media_checkpoint_outcome.h"

#include "core/database/database_errors.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace app::media_output {
namespace {

using Json = nlohmann::ordered_json;
using settings::PlaybackPlatformTarget;

// Database errors are reduced to their bare message, but an argument error yields the name of the
// rejected argument behind "argument:". Tests can then check which field was refused without
// depending on its wording.
template <typename T>
std::string outcomeRefusalOf(const core::Result<T>& result) {
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (!error) return "accepted";
  if (const auto* format = dynamic_cast<const database::FormatException*>(error.get())) return format->message().toStdString();
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message().toStdString();
  if (const auto* argument = dynamic_cast<const database::ArgumentError*>(error.get())) return "argument:" + argument->name().toStdString();
  return error->toString().toStdString();
}

TEST(MediaCheckpointOutcomeTest, AnOutcomeIsValidOnlyForItsOwnContainerAndPlayableTarget) {
  struct Case {
    MediaCheckpointOutcome outcome;
    std::string expected;
  };
  // The container must be lower case and concrete, while the file suffix is compared without
  // regard to case, so Clip.MP4 fits "mp4" but "MP4" is refused as a container. A fallback reason
  // together with a verified target is refused. A target also limits the container: mkv is
  // accepted for android but not for windows. The last two rows have a matching container and
  // suffix, so their different message comes from the check on the path itself.
  const std::vector<Case> cases{
      {{"out.mp4", "mp4", std::nullopt, std::nullopt}, "accepted"},
      {{"sub/Clip.MP4", "mp4", std::nullopt, std::nullopt}, "accepted"},
      {{"out.mp4", "MP4", std::nullopt, std::nullopt}, "Invalid media output outcome"},
      {{"out.auto", "auto", std::nullopt, std::nullopt}, "Invalid media output outcome"},
      {{"out.mkv", "mp4", std::nullopt, std::nullopt}, "Invalid media output outcome"},
      {{"out", "mp4", std::nullopt, std::nullopt}, "Invalid media output outcome"},
      {{"out.mp4", "mp4", MediaSourceFallbackReason::unknownCodec, PlaybackPlatformTarget::ios}, "Invalid media output outcome"},
      {{"out.mkv", "mkv", std::nullopt, PlaybackPlatformTarget::windows}, "Invalid media output outcome"},
      {{"out.mkv", "mkv", std::nullopt, PlaybackPlatformTarget::android}, "accepted"},
      {{"out.mov", "mov", std::nullopt, PlaybackPlatformTarget::macos}, "accepted"},
      {{"../out.mp4", "mp4", std::nullopt, std::nullopt}, "Invalid completed source asset"},
      {{"out.part.mp4", "mp4", std::nullopt, std::nullopt}, "Invalid completed source asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome.primaryOutput.toStdString() + " " + c.outcome.container.toStdString());
    EXPECT_EQ(outcomeRefusalOf(c.outcome.validate()), c.expected);
    // Writing applies the same rules as validating, so an invalid outcome cannot be serialized.
    EXPECT_EQ(outcomeRefusalOf(c.outcome.toJson()), c.expected);
  }
}

TEST(MediaCheckpointOutcomeTest, TheJsonFormHasExactlyItsFourKeysInOrder) {
  const MediaCheckpointOutcome outcome{"a/out.webm", "webm", MediaSourceFallbackReason::noCompatibleOutput, std::nullopt};
  const core::Result<Json> json = outcome.toJson();
  ASSERT_TRUE(json.isSuccess());
  // The comparison covers key order too, which works because ordered_json keeps insertion order
  // where the default nlohmann type sorts its keys. Absent values are written as null and not left
  // out.
  EXPECT_EQ(json.dataOrNull()->dump(),
            R"({"primaryOutput":"a/out.webm","container":"webm","sourceFallbackReason":"noCompatibleOutput","verifiedPlaybackTarget":null})");
  EXPECT_EQ(MediaCheckpointOutcome::fromJson(*json.dataOrNull()).dataOrNull(), std::optional(outcome));

  // The variants below start from the valid form and change as little as possible, so that the
  // refusal can be traced to one cause.
  Json extra = *json.dataOrNull();
  extra["note"] = nullptr;
  EXPECT_EQ(outcomeRefusalOf(MediaCheckpointOutcome::fromJson(extra)), "Invalid media outcome fields");
  Json missing = *json.dataOrNull();
  // The removed key held null, yet its absence is still an error: a reader must find all four
  // keys.
  missing.erase("verifiedPlaybackTarget");
  EXPECT_EQ(outcomeRefusalOf(MediaCheckpointOutcome::fromJson(missing)), "Invalid media outcome fields");
  Json unknown = *json.dataOrNull();
  unknown["sourceFallbackReason"] = "tooBig";
  EXPECT_EQ(outcomeRefusalOf(MediaCheckpointOutcome::fromJson(unknown)), "argument:sourceFallbackReason");
  Json target = *json.dataOrNull();
  // The reason has to be cleared first, since an outcome may not hold a fallback reason and a
  // verified target together.
  target["sourceFallbackReason"] = nullptr;
  target["verifiedPlaybackTarget"] = "android";
  EXPECT_EQ(MediaCheckpointOutcome::fromJson(target).dataOrNull()->verifiedPlaybackTarget, PlaybackPlatformTarget::android);
}

// An outcome verified for a target matches only a request for that same target, and then the
// container may differ: the macos mov satisfies a request for mp4 on macos. Without a verified
// target the container decides, so the plain mp4 matches that request and the plain mkv does not.
// A request for "auto" with no target takes either plain container.
TEST(MediaCheckpointOutcomeTest, AnOutcomeMatchesTheIntentByTargetAndContainer) {
  const auto request = [](const char* container, std::optional<PlaybackPlatformTarget> target) {
    MediaOutputRequest r;
    r.container = QString::fromLatin1(container);
    r.playbackTarget = target;
    return r;
  };
  const MediaCheckpointOutcome plainMp4{"o.mp4", "mp4", std::nullopt, std::nullopt};
  const MediaCheckpointOutcome plainMkv{"o.mkv", "mkv", std::nullopt, std::nullopt};
  const MediaCheckpointOutcome macMov{"o.mov", "mov", std::nullopt, PlaybackPlatformTarget::macos};
  EXPECT_TRUE(plainMp4.matchesIntent(request("auto", std::nullopt)));
  EXPECT_TRUE(plainMkv.matchesIntent(request("auto", std::nullopt)));
  EXPECT_TRUE(plainMp4.matchesIntent(request("mp4", std::nullopt)));
  EXPECT_FALSE(plainMkv.matchesIntent(request("mp4", std::nullopt)));
  EXPECT_TRUE(macMov.matchesIntent(request("mp4", PlaybackPlatformTarget::macos)));
  EXPECT_TRUE(plainMp4.matchesIntent(request("mp4", PlaybackPlatformTarget::macos)));
  EXPECT_FALSE(plainMkv.matchesIntent(request("mp4", PlaybackPlatformTarget::macos)));
  EXPECT_FALSE(macMov.matchesIntent(request("mov", PlaybackPlatformTarget::ios)));
  EXPECT_FALSE(macMov.matchesIntent(request("mov", std::nullopt)));
}

class MediaOutputUpdateTest : public app::testing::TempDirTest {};

TEST_F(MediaOutputUpdateTest, AResultBecomesAnOutcomeInsideItsWorkspaceOnly) {
  const QString workspace = tempDir().filePath(QStringLiteral("ws"));
  const QString output = tempDir().writeFile(QStringLiteral("ws/sub/Out.MP4"), "video");
  const QString outside = tempDir().writeFile(QStringLiteral("elsewhere.mp4"), "video");
  // The link lies inside the workspace by name but leads outside it. Its creation is asserted
  // because a missing link would be refused with the same message as an escaping one, and the
  // check below would then pass without testing anything. The workspace directory must exist by
  // now, so the output file is written first.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(workspace + "/escape.mp4").constData()), 0);
  const auto update = [](const QString& path, std::optional<QString> container, std::optional<PlaybackPlatformTarget> target = std::nullopt) {
    MediaOutputUpdate u;
    u.outputPath = path;
    u.container = std::move(container);
    u.verifiedPlaybackTarget = target;
    return u;
  };

  const core::Result<MediaCheckpointOutcome> made = update(output, QStringLiteral("mp4")).toCheckpointOutcome(workspace);
  ASSERT_TRUE(made.isSuccess()) << made.toString().toStdString();
  // The stored path is relative to the workspace and keeps its case. The extra parentheses are
  // needed because the macro would otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(*made.dataOrNull(), (MediaCheckpointOutcome{"sub/Out.MP4", "mp4", std::nullopt, std::nullopt}));

  // An update without an output, one that leaves through the link and one whose file does not
  // exist share a single refusal, so callers cannot tell them apart by message.
  EXPECT_EQ(outcomeRefusalOf(MediaOutputUpdate{}.toCheckpointOutcome(workspace)), "Completed media output must be inside its workspace");
  EXPECT_EQ(outcomeRefusalOf(update(workspace + "/escape.mp4", QStringLiteral("mp4")).toCheckpointOutcome(workspace)),
            "Completed media output must be inside its workspace");
  EXPECT_EQ(outcomeRefusalOf(update(workspace + "/missing.mp4", QStringLiteral("mp4")).toCheckpointOutcome(workspace)),
            "Completed media output must be inside its workspace");
  EXPECT_EQ(outcomeRefusalOf(update(output, QStringLiteral("mkv")).toCheckpointOutcome(workspace)),
            "Completed media container does not match its outcome");
  // A missing container is refused like a wrong one; it is not derived from the file suffix.
  EXPECT_EQ(outcomeRefusalOf(update(output, std::nullopt, PlaybackPlatformTarget::ios).toCheckpointOutcome(workspace)),
            "Completed media container does not match its outcome");
}

}  // namespace
}  // namespace app::media_output

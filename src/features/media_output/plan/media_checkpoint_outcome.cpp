/*
 * Checks the recorded outcome of a finished media output, converts it to and from JSON, and
 * compares it with a request. outcomeValidate holds the common rules and runs on reading, on
 * writing and when an outcome is built from an update. That last path resolves the output on disk
 * and stores its name relative to the workspace.
 */
#include "features/media_output/plan/media_checkpoint_outcome.h"

#include "features/media_output/public/plan/media_output_plan.h"

#include "core/database/database_errors.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <string>

namespace app::media_output {

namespace {

using OutcomeJson = nlohmann::ordered_json;

// The position in this list becomes the enum value when JSON is read, so the order must match the
// enum's declaration.
constexpr std::array kOutcomeFallbackReasons{MediaSourceFallbackReason::unknownCodec, MediaSourceFallbackReason::unsupportedStreams,
                                             MediaSourceFallbackReason::unknownCompatibility,
                                             MediaSourceFallbackReason::noCompatibleOutput};
// Indexed by enum value when writing and searched by position when reading. Reordering it would
// change the meaning of stored documents.
constexpr std::array kOutcomeTargetNames{"windows", "macos", "ios", "android"};

[[noreturn]] void refuseOutcome(const char* message) { throw database::FormatException(QString::fromLatin1(message)); }

// Whether some playback tuple of the device family writes this container.
bool outcomeTargetPlays(settings::PlaybackPlatformTarget target, const QString& container) {
  const QList<PlaybackOutputTuple>& tuples = PlaybackOutputPolicy::tuples();
  return std::any_of(tuples.begin(), tuples.end(), [&](const PlaybackOutputTuple& tuple) {
    return tuple.target == target && tuple.container == container;
  });
}

// ".mp4" of "a/b.MP4" (case kept); "" when the last segment has no dot past its first character.
QString outcomeExtensionOf(const QString& path) {
  const QString segment = path.section(QLatin1Char('/'), -1);
  const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  return segment.mid(dot);
}

// Throws unless the rules hold together. The container is lower-case letters and digits and never
// "auto"; the file's extension equals it apart from case, so "a/b.MP4" fits "mp4". A fallback
// reason and a verified target exclude each other, and a target must be able to play the
// container.
void outcomeValidate(const MediaCheckpointOutcome& outcome) {
  // The name rule of the handoff document, with its own message.
  MediaSourceAsset::create(outcome.primaryOutput, MediaAssetRole::media, 1).dataOrThrow();
  static const QRegularExpression containerPattern(QStringLiteral("^[a-z0-9]+$"));
  const bool ok = containerPattern.match(outcome.container).hasMatch() && outcome.container != QLatin1String("auto") &&
                  outcomeExtensionOf(outcome.primaryOutput).toLower() == QLatin1Char('.') + outcome.container &&
                  !(outcome.sourceFallbackReason && outcome.verifiedPlaybackTarget) &&
                  (!outcome.verifiedPlaybackTarget || outcomeTargetPlays(*outcome.verifiedPlaybackTarget, outcome.container));
  if (!ok) refuseOutcome("Invalid media output outcome");
}

// Null means no value. An unknown name or another JSON type throws instead of being read as null,
// so a damaged field is not mistaken for an absent one.
template <typename E, typename Names>
std::optional<E> outcomeEnumFromJson(const OutcomeJson& json, const Names& names, const char* what) {
  if (json.is_null()) return std::nullopt;
  if (json.is_string()) {
    const QString text = QString::fromStdString(json.get<std::string>());
    for (qsizetype i = 0; i < names.size(); ++i) {
      if (text == names[i]) return static_cast<E>(i);
    }
    throw database::ArgumentError(QString::fromLatin1(what), QStringLiteral("unknown name"), text);
  }
  throw database::ArgumentError(QString::fromLatin1(what), QStringLiteral("not a name"));
}

}  // namespace

core::Result<void> MediaCheckpointOutcome::validate() const {
  return core::runCatchingSync([this] { outcomeValidate(*this); });
}

core::Result<MediaCheckpointOutcome> MediaCheckpointOutcome::fromJson(const OutcomeJson& json) {
  return core::runCatchingSync([&json] {
    // Four entries together with the four required keys means that extra fields are refused as
    // well.
    if (!json.is_object() || json.size() != 4 || !json.contains("primaryOutput") || !json.contains("container") ||
        !json.contains("sourceFallbackReason") || !json.contains("verifiedPlaybackTarget") ||
        !json.at("primaryOutput").is_string() || !json.at("container").is_string()) {
      refuseOutcome("Invalid media outcome fields");
    }
    QStringList reasonNames;
    for (MediaSourceFallbackReason reason : kOutcomeFallbackReasons) reasonNames.append(toName(reason));
    MediaCheckpointOutcome outcome;
    outcome.primaryOutput = QString::fromStdString(json.at("primaryOutput").get<std::string>());
    outcome.container = QString::fromStdString(json.at("container").get<std::string>());
    outcome.sourceFallbackReason =
        outcomeEnumFromJson<MediaSourceFallbackReason>(json.at("sourceFallbackReason"), reasonNames, "sourceFallbackReason");
    QStringList targetNames;
    for (const char* name : kOutcomeTargetNames) targetNames.append(QString::fromLatin1(name));
    outcome.verifiedPlaybackTarget = outcomeEnumFromJson<settings::PlaybackPlatformTarget>(
        json.at("verifiedPlaybackTarget"), targetNames, "verifiedPlaybackTarget");
    // The fields can be well formed one by one and still contradict each other, so the combined
    // rules run last.
    outcomeValidate(outcome);
    return outcome;
  });
}

// Validates first, so an outcome that fromJson would refuse is not written. Missing values are
// written as null rather than left out, because the reader demands all four keys.
core::Result<OutcomeJson> MediaCheckpointOutcome::toJson() const {
  return core::runCatchingSync([this] {
    outcomeValidate(*this);
    OutcomeJson json = OutcomeJson::object();
    json["primaryOutput"] = primaryOutput.toStdString();
    json["container"] = container.toStdString();
    json["sourceFallbackReason"] =
        sourceFallbackReason ? OutcomeJson(toName(*sourceFallbackReason).toStdString()) : OutcomeJson(nullptr);
    json["verifiedPlaybackTarget"] =
        verifiedPlaybackTarget ? OutcomeJson(kOutcomeTargetNames[static_cast<std::size_t>(*verifiedPlaybackTarget)])
                               : OutcomeJson(nullptr);
    return json;
  });
}

// With equal targets the outcome fits, except that a request without a target but with a fixed
// container also needs that container. With different targets it fits only if nothing was verified
// and the container is the requested one. A verified target the request did not ask for never
// matches.
bool MediaCheckpointOutcome::matchesIntent(const MediaOutputRequest& request) const {
  if (verifiedPlaybackTarget == request.playbackTarget) {
    if (!verifiedPlaybackTarget && request.container != QLatin1String("auto")) return container == request.container;
    return true;
  }
  return !verifiedPlaybackTarget && container == request.container;
}

core::Result<MediaCheckpointOutcome> MediaOutputUpdate::toCheckpointOutcome(const QString& workspaceDirectory) const {
  return core::runCatchingSync([&]() -> MediaCheckpointOutcome {
    const auto outside = [] { throw database::StateError(QStringLiteral("Completed media output must be inside its workspace")); };
    if (!outputPath) outside();
    // realpath needs an existing path and resolves links, so an output that is a link to somewhere
    // outside the workspace is judged by its real place.
    const auto resolve = [&outside](const QString& path) {
      char buffer[PATH_MAX];
      if (!::realpath(QFile::encodeName(path).constData(), buffer)) outside();
      return QFile::decodeName(buffer);
    };
    const QString workspace = resolve(workspaceDirectory);
    const QString output = resolve(*outputPath);
    // The closing slash keeps "/ws2/a.mp4" from passing as inside "/ws". A workspace of "/"
    // already has it.
    const QString prefix = workspace.endsWith(QLatin1Char('/')) ? workspace : workspace + QLatin1Char('/');
    if (!output.startsWith(prefix) || output.size() == prefix.size()) outside();

    const QString extension = outcomeExtensionOf(output).toLower();
    // A size below 2 means no extension or a lone dot. A container named by the update must agree
    // with the file, and a verified target without a container is refused.
    if (extension.size() < 2 || (container && extension != QLatin1Char('.') + *container) ||
        (verifiedPlaybackTarget && !container)) {
      throw database::StateError(QStringLiteral("Completed media container does not match its outcome"));
    }
    // For the workspace "/ws", "/ws/out/a.MP4" is stored as "out/a.MP4" with the container "mp4".
    MediaCheckpointOutcome outcome{output.mid(prefix.size()), extension.mid(1), sourceFallbackReason, verifiedPlaybackTarget};
    outcomeValidate(outcome);
    return outcome;
  });
}

}  // namespace app::media_output

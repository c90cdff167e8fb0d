/*
 * Maps the free text of a failed conversion to a translation key, with arguments where the wording
 * needs them. The classifier first takes texts it knows whole, then strips file names and the
 * command line, lowers the rest and searches it for phrases; an exit code and finally a general
 * key are the fallbacks. The order of these steps and of the phrase table decides the result,
 * since one text can fit several rules. The display function runs the classifier and hands its key
 * and arguments to the translation layer.
 */
#include "features/conversion/public/domain/conversion_failure.h"

#include "core/l10n/localization_layer.h"
#include "core/media/conversion_disk_full.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <array>
#include <utility>

namespace app::conversion {
namespace {

using Option = QRegularExpression::PatternOption;

// Built once, on first use.
const QRegularExpression& commandSegment() {
  // Removes everything from "Command:" to the end of the text; the option lets the dot cross line
  // breaks, so a command spread over several lines goes too.
  static const QRegularExpression re(QStringLiteral("\\s*Command:.*"), Option::DotMatchesEverythingOption);
  return re;
}

const QRegularExpression& pathSegment() {
  // The match ends at a quote followed by " (OS Error" or by a line end, so a quote inside a file
  // name does not cut it short: for ", path = 'it's.mp4' (OS Error" it runs to the quote after
  // mp4. The multiline option makes "$" match at each line end.
  static const QRegularExpression re(QStringLiteral(", path = '.*?'(?= \\(OS Error|$)"), Option::MultilineOption);
  return re;
}

const QRegularExpression& quotedMediaPath() {
  // Takes the shortest run up to a quote and colon, so "from 'a.mp4': Invalid data" keeps its
  // reason, " Invalid data".
  static const QRegularExpression re(QStringLiteral("\\b(?:from|to) '.*?':"));
  return re;
}

const QRegularExpression& sizes() {
  // The first capture is the output size and the second the input size; classify relies on that
  // order.
  static const QRegularExpression re(QStringLiteral("result was (.+?) against (.+?), so"));
  return re;
}

const QRegularExpression& exitCode() {
  // Keeps a minus sign, so "code -9" captures "-9". "exited with code 1" matches through "code",
  // as "exit" must be followed by white space.
  static const QRegularExpression re(QStringLiteral("(?:code|exit)\\s+(-?\\d+)"));
  return re;
}

// classify compares the whole trimmed text with this constant, so changing a single character
// makes that comparison miss.
constexpr QLatin1StringView kDiskFullText(
    "Disk full. Free up space on the output or temporary drive, then Retry. Conversion will restart from the "
    "original input.");

// In order: the first rule whose phrases the lowered text contains gives the key.
struct PhraseRule {
  // Must be written in lower case, because it is searched for in lowered text.
  QLatin1StringView phrase;
  QLatin1StringView key;
  // A second phrase that must occur as well; left empty, the first one decides alone. The rule for
  // "encoder" uses it, since that word by itself is too common to prove a missing codec.
  QLatin1StringView alsoPhrase = {};
};

// Our process runner names a start failure ProcessLaunchException; "processexception" is the
// name in texts of the older form.
constexpr std::array kStartFailureNames{QLatin1StringView("processexception"),
                                        QLatin1StringView("processlaunchexception")};

// Narrow phrases have to stand before broad ones: "media analysis timed out" gives the damaged key
// only because it precedes "timed out". In the same way "subtitle file" precedes "no such file",
// so a missing subtitle file is reported as a subtitle problem and not as a missing input.
constexpr std::array kPhraseRules{
    PhraseRule{QLatin1StringView("status could not be saved"), QLatin1StringView("converter.errors.statusNotSaved")},
    PhraseRule{QLatin1StringView("ai engine is not installed"), QLatin1StringView("converter.errors.aiEngineMissing")},
    PhraseRule{QLatin1StringView("neither denoising engine"), QLatin1StringView("converter.errors.denoiseFailed")},
    PhraseRule{QLatin1StringView("ai denoise"), QLatin1StringView("converter.errors.denoiseFailed")},
    PhraseRule{QLatin1StringView("ffmpeg binary not found"), QLatin1StringView("converter.errors.engineMissingMac")},
    PhraseRule{kStartFailureNames[0], QLatin1StringView("converter.errors.engineMissingMac")},
    PhraseRule{kStartFailureNames[1], QLatin1StringView("converter.errors.engineMissingMac")},
    PhraseRule{QLatin1StringView("no subtitles found"), QLatin1StringView("converter.errors.noSubtitles")},
    PhraseRule{QLatin1StringView("subtitle file"), QLatin1StringView("converter.errors.subtitleUnreadable")},
    PhraseRule{QLatin1StringView("subtitle mux"), QLatin1StringView("converter.errors.subtitleUnreadable")},
    PhraseRule{QLatin1StringView("permission denied"), QLatin1StringView("converter.errors.outputUnavailable")},
    PhraseRule{QLatin1StringView("operation not permitted"), QLatin1StringView("converter.errors.outputUnavailable")},
    PhraseRule{QLatin1StringView("access is denied"), QLatin1StringView("converter.errors.outputUnavailable")},
    PhraseRule{QLatin1StringView("could not prepare split output folder"),
               QLatin1StringView("converter.errors.outputUnavailable")},
    PhraseRule{QLatin1StringView("no such file"), QLatin1StringView("converter.errors.inputMissing")},
    PhraseRule{QLatin1StringView("input file not found"), QLatin1StringView("converter.errors.inputMissing")},
    PhraseRule{QLatin1StringView("cannot find the file"), QLatin1StringView("converter.errors.inputMissing")},
    PhraseRule{QLatin1StringView("need at least 2 files"), QLatin1StringView("converter.errors.needTwoFiles")},
    PhraseRule{QLatin1StringView("out of memory"), QLatin1StringView("converter.errors.outOfMemory")},
    PhraseRule{QLatin1StringView("cannot allocate"), QLatin1StringView("converter.errors.outOfMemory")},
    PhraseRule{QLatin1StringView("too much memory"), QLatin1StringView("converter.errors.outOfMemory")},
    PhraseRule{QLatin1StringView("broken pipe"), QLatin1StringView("converter.errors.outOfMemory")},
    PhraseRule{QLatin1StringView("killed"), QLatin1StringView("converter.errors.outOfMemory")},
    PhraseRule{QLatin1StringView("codec not found"), QLatin1StringView("converter.errors.codecUnavailable")},
    PhraseRule{QLatin1StringView("codec not available"), QLatin1StringView("converter.errors.codecUnavailable")},
    PhraseRule{QLatin1StringView("encoder"), QLatin1StringView("converter.errors.codecUnavailable"),
               QLatin1StringView("not found")},
    PhraseRule{QLatin1StringView("already exists"), QLatin1StringView("converter.errors.outputExists")},
    PhraseRule{QLatin1StringView("not a valid media file"), QLatin1StringView("converter.errors.noOutput")},
    PhraseRule{QLatin1StringView("output file is empty"), QLatin1StringView("converter.errors.noOutput")},
    PhraseRule{QLatin1StringView("output file was not created"), QLatin1StringView("converter.errors.noOutput")},
    PhraseRule{QLatin1StringView("no output segments"), QLatin1StringView("converter.errors.noOutput")},
    PhraseRule{QLatin1StringView("invalid data"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("invalid argument"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("damaged or unsupported"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("failed to probe"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("ffprobe returned empty"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("could not read the audio track"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("media analysis timed out"), QLatin1StringView("converter.errors.damaged")},
    PhraseRule{QLatin1StringView("timed out"), QLatin1StringView("converter.errors.timedOut")},
};

ConversionFailure failure(QString key) { return ConversionFailure{std::move(key), {}}; }

}  // namespace

// classify returns any text in this list unchanged, so a failure that was already stored as a key
// survives a second pass. A key missing here would be searched for phrases like ordinary text.
const QStringList& ConversionFailure::recognisedKeys() {
  static const QStringList keys = {
      QStringLiteral("converter.errors.diskFull"),          QStringLiteral("converter.errors.inputMissing"),
      QStringLiteral("converter.errors.batchInputMissing"), QStringLiteral("converter.errors.videoRequired"),
      QStringLiteral("converter.errors.outputUnavailable"), QStringLiteral("converter.errors.damaged"),
      QStringLiteral("converter.errors.codecUnavailable"),  QStringLiteral("converter.errors.outputExists"),
      QStringLiteral("converter.errors.outOfMemory"),       QStringLiteral("converter.errors.engineMissing"),
      QStringLiteral("converter.errors.engineMissingMac"),  QStringLiteral("converter.errors.aiEngineMissing"),
      QStringLiteral("converter.errors.denoiseFailed"),     QStringLiteral("converter.errors.subtitleUnreadable"),
      QStringLiteral("converter.errors.noSubtitles"),       QStringLiteral("converter.errors.interrupted"),
      QStringLiteral("converter.errors.interruptedKept"),   QStringLiteral("converter.errors.notSmaller"),
      QStringLiteral("converter.errors.statusNotSaved"),    QStringLiteral("converter.errors.noOutput"),
      QStringLiteral("converter.errors.needTwoFiles"),      QStringLiteral("converter.errors.timedOut"),
      QStringLiteral("converter.errors.unknown"),           QStringLiteral("converter.errors.unknownWithCode"),
      QStringLiteral("conversionStatus.cancelled"),
  };
  return keys;
}

// File names can contain words the phrase table looks for: a path to "killed.mp4" would otherwise
// read as out of memory. The patterns are case-sensitive ("Command:", "OS Error"), so this has to
// run before the text is lowered.
QString ConversionFailure::withoutPaths(const QString& text) {
  QString out = text;
  out.remove(commandSegment());
  out.remove(pathSegment());
  out.remove(quotedMediaPath());
  return out;
}

// Looks for the runner's exception names after paths are removed, so a file that carries such a
// name in a stripped path does not count.
bool ConversionFailure::isEngineStartFailure(const QString& text) {
  const QString lowered = withoutPaths(text).toLower();
  return std::any_of(kStartFailureNames.begin(), kStartFailureNames.end(),
                     [&](QLatin1StringView name) { return lowered.contains(name); });
}

// Two forms of the text are used: t keeps its case for whole-text comparisons and captured sizes,
// l is stripped and lowered for phrases. As an example, "FFmpeg binary not found" matches no
// earlier step and gets converter.errors.engineMissingMac from the table.
ConversionFailure ConversionFailure::classify(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return failure(QStringLiteral("converter.errors.unknown"));
  // The key of another platform's wording reads as the one this platform shows.
  if (t == QLatin1StringView("converter.errors.engineMissing")) {
    return failure(QStringLiteral("converter.errors.engineMissingMac"));
  }
  // The list also holds engineMissing, so the replacement above has to come first or that key
  // would be returned as it is.
  if (recognisedKeys().contains(t)) return failure(t);
  if (t == kDiskFullText || core::ConversionDiskFull::matches(t)) return failure(QStringLiteral("converter.errors.diskFull"));
  const QString l = withoutPaths(t).toLower();
  if (t.startsWith(QStringLiteral("Interrupted \u2014"))) {
    return failure(l.contains(QLatin1StringView("output was kept")) ? QStringLiteral("converter.errors.interruptedKept")
                                                                    : QStringLiteral("converter.errors.interrupted"));
  }
  if (l.contains(QLatin1StringView("already smaller than compressing"))) {
    // Matched on t and not on l, so the sizes keep the case of their units, "MB" and not "mb". If
    // the sizes cannot be read, the text goes on to the phrase rules.
    if (const QRegularExpressionMatch m = sizes().match(t); m.hasMatch()) {
      return ConversionFailure{QStringLiteral("converter.errors.notSmaller"),
                               {{QStringLiteral("output"), m.captured(1)}, {QStringLiteral("input"), m.captured(2)}}};
    }
  }
  for (const PhraseRule& rule : kPhraseRules) {
    if (l.contains(rule.phrase) && (rule.alsoPhrase.isEmpty() || l.contains(rule.alsoPhrase))) {
      return failure(QString(rule.key));
    }
  }
  // Only the whole word counts, so a longer message that mentions a cancelled step is not taken
  // for a cancellation.
  if (l == QLatin1StringView("cancelled")) return failure(QStringLiteral("conversionStatus.cancelled"));
  // Tried after the phrases, because a known cause says more than a number: "killed, exit code
  // 137" gives the memory key and not the code.
  if (const QRegularExpressionMatch m = exitCode().match(l); m.hasMatch()) {
    return ConversionFailure{QStringLiteral("converter.errors.unknownWithCode"), {{QStringLiteral("code"), m.captured(1)}}};
  }
  return failure(QStringLiteral("converter.errors.unknown"));
}

QString conversionFailureText(const QString& text) {
  const ConversionFailure failure = ConversionFailure::classify(text);
  l10n::NamedArgs named;
  // Copies the arguments under their own names, such as "code" or "output", which the translated
  // text refers to.
  for (auto it = failure.args.cbegin(); it != failure.args.cend(); ++it) named.emplace_back(it.key(), it.value());
  return l10n::translate(failure.key, named);
}

}  // namespace app::conversion

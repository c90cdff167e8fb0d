/*
 * Turns ffprobe's JSON answer into a MediaOutputSource and answers questions about it, such as its
 * real playing time or audio bitrate. decodeMediaProbe() is the way in: it reads the streams, then
 * the format block with its tags, then the chapters. Two levels of strictness run through the
 * readers: a field of the wrong shape can refuse the whole answer by raising, while many measured
 * values that make no sense are just left unknown. Raised errors leave decodeMediaProbe() as a
 * failed result.
 */
#include "features/media_output/public/plan/media_probe_model.h"

#include "core/database/database_errors.h"
#include "core/utils/outside_json.h"

#include <QtCore/QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace app::media_output {

namespace {

using ProbeJson = nlohmann::ordered_json;

// Does not return, which is why callers use a value right after their check without an else.
[[noreturn]] void refuseProbeField(const char* field, const char* problem) {
  core::raise(std::make_shared<const database::ArgumentError>(QString::fromLatin1(field), QString::fromLatin1(problem)));
}

// Treats a JSON null like a missing key. The pointer leads into the document and is valid as long
// as that lives.
const ProbeJson* probeMember(const ProbeJson& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// An object member that, when present, must be an object.
const ProbeJson* probeObjectMember(const ProbeJson& object, const char* key) {
  const ProbeJson* value = probeMember(object, key);
  if (value && !value->is_object()) refuseProbeField(key, "not an object");
  return value;
}

// get_ref throws on anything but a text, so callers test is_string() first.
QString probeText(const ProbeJson& json) { return QString::fromStdString(json.get_ref<const std::string&>()); }

std::optional<QString> probeOptionalText(const ProbeJson& object, const char* key) {
  const ProbeJson* value = probeMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) refuseProbeField(key, "not a text");
  return probeText(*value);
}

// A strict integer that fits 0..INT_MAX; anything else is refused rather than clamped.
std::optional<int> probeCount(const ProbeJson& object, const char* key) {
  const ProbeJson* value = probeMember(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number_integer()) refuseProbeField(key, "not an integer");
  // The parser stores non-negative integers as unsigned. They are compared at 64 bits before
  // narrowing, as a cast first could turn 4294967297 into 1. Negative numbers take the signed path
  // below and are refused there.
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      refuseProbeField(key, "out of range");
    }
    return static_cast<int>(value->get<std::uint64_t>());
  }
  const qint64 number = value->get<qint64>();
  if (number < 0 || number > std::numeric_limits<int>::max()) refuseProbeField(key, "out of range");
  return static_cast<int>(number);
}

bool isJunkProbeText(const QString& trimmed) {
  const QString lower = trimmed.toLower();
  return lower.isEmpty() || lower == QLatin1String("unknown") || lower == QLatin1String("n/a") ||
         lower == QLatin1String("[0][0][0][0]");
}

// The lenient counterpart of probeOptionalText: a wrong type or a filler word reads as unknown and
// does not refuse the answer.
std::optional<QString> probeKnownText(const ProbeJson* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QString trimmed = probeText(*value).trimmed();
  if (isJunkProbeText(trimmed)) return std::nullopt;
  return trimmed;
}

// The text form of a number or a numeric text; nothing for anything else.
std::optional<QString> probeNumberText(const ProbeJson* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return probeText(*value).trimmed();
  if (value->is_number()) return QString::fromStdString(value->dump());
  return std::nullopt;
}

// Accepts a JSON integer or its text form, so 120 and "120" give the same. Unlike probeCount it
// does not refuse bad input: a level of -99 with a floor of 0 reads as unknown.
std::optional<qint64> probeIntegerAtLeast(const ProbeJson* value, qint64 floor) {
  std::optional<qint64> number;
  if (value && value->is_number_integer()) {
    // A larger unsigned value would turn negative in the conversion to qint64 below.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      return std::nullopt;
    }
    number = value->get<qint64>();
  } else if (value && value->is_string()) {
    bool ok = false;
    const qint64 parsed = probeText(*value).trimmed().toLongLong(&ok);
    if (ok) number = parsed;
  }
  if (!number || *number < floor) return std::nullopt;
  return number;
}

std::optional<double> probeRealFromTextForm(const ProbeJson* value) {
  const std::optional<QString> text = probeNumberText(value);
  if (!text) return std::nullopt;
  bool ok = false;
  const double number = text->toDouble(&ok);
  if (!ok) return std::nullopt;
  return number;
}

// Bounds that keep every later conversion exact, as for yt-dlp's answers: seconds fit a qint64 of
// microseconds, and a rate fits a qint64. A value outside reads as unknown.
constexpr double kLargestProbeSeconds = 9.0e12;
constexpr qint64 kLargestProbeInteger = 9'000'000'000'000'000'000;

// Qt reads "nan" and "inf" as numbers; neither is a time.
std::optional<double> probeSecondsWithin(const ProbeJson* value, double lowest, bool zeroAllowed) {
  const std::optional<double> seconds = probeRealFromTextForm(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds < lowest || *seconds > kLargestProbeSeconds) return std::nullopt;
  // A length of 0 says nothing and reads as unknown, while a start time of 0 is a real answer;
  // zeroAllowed tells the two uses apart.
  if (!zeroAllowed && *seconds <= 0) return std::nullopt;
  return seconds;
}

// A number with a fraction does not round: 128000.5 keeps its point in the text form, fails to
// parse and reads as unknown.
std::optional<qint64> probeIntegerFromTextForm(const ProbeJson* value) {
  const std::optional<QString> text = probeNumberText(value);
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 number = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return number;
}

// Reads a fraction such as "30000/1001", about 29.97. For "0/0" the test on the denominator gives
// unknown before the division.
std::optional<double> probeFrameRate(const ProbeJson* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const QStringList parts = probeText(*value).split(QLatin1Char('/'));
  if (parts.size() != 2) return std::nullopt;
  bool numOk = false;
  bool denOk = false;
  const qint64 numerator = parts[0].toLongLong(&numOk);
  const qint64 denominator = parts[1].toLongLong(&denOk);
  if (!numOk || !denOk || numerator <= 0 || denominator <= 0) return std::nullopt;
  const double rate = static_cast<double>(numerator) / static_cast<double>(denominator);
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return rate;
}

// The first side data entry with a numeric rotation decides; entries without one are passed over,
// and no such entry means 0.
int probeRotationOf(const ProbeJson& stream) {
  const ProbeJson* sideData = probeMember(stream, "side_data_list");
  if (!sideData) return 0;
  if (!sideData->is_array()) refuseProbeField("side_data_list", "not an array");
  for (const ProbeJson& entry : *sideData) {
    if (!entry.is_object()) continue;
    const auto rotation = entry.find("rotation");
    if (rotation == entry.end() || !rotation->is_number()) continue;
    const double degrees = rotation->get<double>();
    if (!std::isfinite(degrees)) refuseProbeField("rotation", "not finite");
    // std::round rounds halves away from zero; fmod keeps huge values exact enough and defined.
    double turned = std::fmod(std::round(degrees), 360.0);
    // fmod keeps the sign, so -90 is still -90 here and becomes 270. The result lies in 0..359,
    // which lets rotations be compared directly.
    if (turned < 0) turned += 360.0;
    return static_cast<int>(turned) % 360;
  }
  return 0;
}

MediaOutputStream probeReadStream(const ProbeJson& object) {
  if (!object.is_object()) refuseProbeField("streams", "not an object");
  MediaOutputStream stream;
  const auto index = object.find("index");
  // The index is required, unlike the other counts. This test also rules out null, so the optional
  // read next holds a value.
  if (index == object.end() || !index->is_number_integer()) refuseProbeField("index", "not an integer");
  const std::optional<int> indexValue = probeCount(object, "index");
  stream.index = *indexValue;
  stream.codecType = probeOptionalText(object, "codec_type").value_or(QString());
  stream.codecName = probeOptionalText(object, "codec_name").value_or(QString());
  stream.profile = probeKnownText(probeMember(object, "profile"));
  stream.level = probeIntegerAtLeast(probeMember(object, "level"), 0);
  stream.codecTag = probeKnownText(probeMember(object, "codec_tag_string"));
  stream.avgFrameRate = probeFrameRate(probeMember(object, "avg_frame_rate"));
  stream.rFrameRate = probeFrameRate(probeMember(object, "r_frame_rate"));
  stream.frameCount = probeIntegerAtLeast(probeMember(object, "nb_frames"), 0);
  stream.pixFmt = probeOptionalText(object, "pix_fmt");
  stream.width = probeCount(object, "width");
  stream.height = probeCount(object, "height");
  stream.channels = probeCount(object, "channels");
  stream.sampleRate = probeIntegerFromTextForm(probeMember(object, "sample_rate"));
  if (stream.sampleRate && *stream.sampleRate < 1) stream.sampleRate.reset();
  stream.channelLayout = probeOptionalText(object, "channel_layout");
  stream.rotation = probeRotationOf(object);

  const ProbeJson* tags = probeObjectMember(object, "tags");
  if (tags) {
    stream.language = probeOptionalText(*tags, "language");
    // "und" is what muxers write for no language at all; carrying it over would cost a packaging
    // pass for nothing.
    if (stream.language && stream.language->trimmed().compare(QLatin1String("und"), Qt::CaseInsensitive) == 0) {
      stream.language.reset();
    }
    // A title that is empty or not a text falls through to the handler name, which counts unless
    // it is one of the stock names muxers write.
    if (const ProbeJson* title = probeMember(*tags, "title"); title && title->is_string() && !probeText(*title).isEmpty()) {
      stream.title = probeText(*title);
    } else if (const ProbeJson* handler = probeMember(*tags, "handler_name"); handler && handler->is_string()) {
      const QString name = probeText(*handler);
      static const QStringList defaults{QString(), QStringLiteral("VideoHandler"), QStringLiteral("SoundHandler"),
                                        QStringLiteral("SubtitleHandler")};
      if (!defaults.contains(name)) stream.title = name;
    }
  }
  stream.bitRate = probeIntegerAtLeast(probeMember(object, "bit_rate"), 1);
  // Matroska files often carry a stream's rate in this statistics tag and not in the stream
  // itself.
  if (!stream.bitRate && tags) stream.bitRate = probeIntegerAtLeast(probeMember(*tags, "BPS"), 1);

  if (const ProbeJson* disposition = probeMember(object, "disposition"); disposition && disposition->is_object()) {
    QSet<QString> names;
    for (const auto& [name, value] : disposition->items()) {
      // Just the flags set to 1 are kept; ffprobe lists the others with 0.
      if (value.is_number_integer() && value.get<qint64>() == 1) names.insert(QString::fromStdString(name));
    }
    stream.attachedPic = names.contains(QStringLiteral("attached_pic"));
    stream.dispositions = names;
  }
  return stream;
}

MediaOutputSource probeReadProbe(const QString& path, const QString& standardOutput, const QString& standardError) {
  const ProbeJson json = core::readOutsideOrderedJson(standardOutput.toStdString());
  if (json.is_discarded()) refuseProbeField("answer", "not JSON");
  if (!json.is_object()) refuseProbeField("answer", "not an object");
  const auto format = json.find("format");
  if (format == json.end() || !format->is_object()) refuseProbeField("format", "not an object");
  const auto streams = json.find("streams");
  if (streams == json.end() || !streams->is_array()) refuseProbeField("streams", "not an array");
  // Checked before any stream is read, so an oversized answer costs no further work.
  if (streams->size() > static_cast<std::size_t>(kMaxProbedStreams)) refuseProbeField("streams", "too many");

  MediaOutputSource source;
  source.path = path;
  for (const ProbeJson& stream : *streams) source.streams.append(probeReadStream(stream));
  // No streams at all is a StateError about the media, while the malformed answers above are an
  // ArgumentError about a field.
  if (source.streams.isEmpty()) core::raise(std::make_shared<const database::StateError>(QStringLiteral("Media is empty")));

  for (const QString& line : standardError.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty()) source.probeWarnings.append(trimmed);
  }

  const auto formatName = format->find("format_name");
  if (formatName == format->end() || !formatName->is_string()) refuseProbeField("format_name", "not a text");
  source.formatName = probeText(*formatName);
  source.duration = probeSecondsWithin(probeMember(*format, "duration"), 0, false);
  source.startTime = probeSecondsWithin(probeMember(*format, "start_time"), -kLargestProbeSeconds, true);
  source.bitRate = probeIntegerFromTextForm(probeMember(*format, "bit_rate"));
  if (source.bitRate && (*source.bitRate < 1 || *source.bitRate > kLargestProbeInteger)) source.bitRate.reset();
  if (const ProbeJson* tags = probeObjectMember(*format, "tags")) {
    source.majorBrand = probeOptionalText(*tags, "major_brand");
    // Keys are matched in lower case, so "TITLE" and "title" share one entry: the later value wins
    // and the entry keeps its first position. A value that is not a text refuses the answer for a
    // wanted key and is ignored for others.
    for (const auto& [key, value] : tags->items()) {
      const QString lower = QString::fromStdString(key).toLower();
      if (!mediaTagKeys().contains(lower)) continue;
      if (!value.is_string()) refuseProbeField("tags", "not a text");
      const auto existing = std::find_if(source.tags.begin(), source.tags.end(),
                                         [&lower](const auto& entry) { return entry.first == lower; });
      if (existing != source.tags.end()) {
        existing->second = probeText(value);
      } else {
        source.tags.emplace_back(lower, probeText(value));
      }
    }
  }

  if (const ProbeJson* chapters = probeMember(json, "chapters")) {
    if (!chapters->is_array()) refuseProbeField("chapters", "not an array");
    // One chapter that cannot be read raises here and fails the whole probe.
    for (const ProbeJson& chapter : *chapters) source.chapters.append(MediaOutputChapter::fromJson(chapter).dataOrThrow());
    source.chapterCount = static_cast<int>(source.chapters.size());
  }
  return source;
}


// Rounds to the nearest whole number: 127600 gives 128 and 128400 also gives 128.
qint64 probeRoundedKbps(qint64 bitsPerSecond) { return static_cast<qint64>(std::llround(static_cast<double>(bitsPerSecond) / 1000.0)); }

}  // namespace

bool MediaOutputStream::isPrimaryMedia() const {
  return codecType == QLatin1String("audio") || (codecType == QLatin1String("video") && !attachedPic);
}

// Not the plain opposite of isPrimaryMedia(): a stream with an empty or unfamiliar type, and no
// cover flag, is neither.
bool MediaOutputStream::isOptionalContent() const {
  return attachedPic || codecType == QLatin1String("attachment") || codecType == QLatin1String("subtitle") ||
         codecType == QLatin1String("data");
}

bool MediaOutputStream::hasUnknownCodec() const {
  const QString trimmed = codecName.trimmed();
  return trimmed.isEmpty() || trimmed.compare(QLatin1String("unknown"), Qt::CaseInsensitive) == 0;
}

// ffprobe gives MP4 and QuickTime files the same format list, so the brand has to separate them.
// It is padded with spaces, hence the trim. A file without a brand counts as MP4.
bool MediaOutputSource::isMp4() const {
  return mediaFormatListHas(formatName, QLatin1String("mp4")) && (!majorBrand || majorBrand->trimmed() != QLatin1String("qt"));
}

// For Matroska the duration is taken as an end time counted from zero, so a late start is
// subtracted: 100 s with a start of 2.5 s gives 97.5 s. A start at or after the end gives unknown.
// Other formats keep their duration as it is.
std::optional<double> MediaOutputSource::presentationDuration() const {
  if (!duration || !std::isfinite(*duration) || *duration <= 0) return std::nullopt;
  if (mediaFormatListHas(formatName, QLatin1String("matroska")) && startTime) {
    if (!std::isfinite(*startTime)) return std::nullopt;
    if (*startTime <= 0) return duration;
    if (*duration > *startTime) return *duration - *startTime;
    return std::nullopt;
  }
  return duration;
}

std::optional<qint64> MediaOutputSource::audioBitrateKbps() const {
  const MediaOutputStream* audio = nullptr;
  int audioCount = 0;
  for (const MediaOutputStream& stream : streams) {
    if (stream.codecType == QLatin1String("video") && !stream.attachedPic) return std::nullopt;
    if (stream.codecType == QLatin1String("audio")) {
      ++audioCount;
      audio = &stream;
    }
  }
  if (audioCount != 1) return std::nullopt;
  std::optional<qint64> bits = audio->bitRate;
  // The container's rate covers everything in the file, so it stands for the audio just when that
  // is the sole stream. With a cover beside it the answer is unknown.
  if (!bits && streams.size() == 1) bits = bitRate;
  if (!bits || *bits <= 0) return std::nullopt;
  return probeRoundedKbps(*bits);
}

// Finds the case audioBitrateKbps() leaves open: one audio stream without a rate of its own,
// accompanied by covers and nothing else. A lone stream is left out because the container's rate
// can serve there.
std::optional<MediaOutputStream> MediaOutputSource::audioMeasurableByPackets() const {
  if (streams.size() < 2) return std::nullopt;
  const MediaOutputStream* audio = nullptr;
  for (const MediaOutputStream& stream : streams) {
    if (stream.codecType == QLatin1String("audio")) {
      if (audio) return std::nullopt;
      audio = &stream;
    } else if (!stream.attachedPic) {
      return std::nullopt;
    }
  }
  if (!audio || audio->bitRate) return std::nullopt;
  return *audio;
}

core::Result<MediaOutputSource> decodeMediaProbe(const QString& path, const QString& standardOutput,
                                                 const QString& standardError) {
  return core::runCatchingSync([&] { return probeReadProbe(path, standardOutput, standardError); });
}

std::optional<QString> decoderMessageSummary(const QString& path, const QStringList& lines) {
  const QString baseName = QFileInfo(path).fileName();
  QStringList kept;
  for (const QString& line : lines) {
    if (line.startsWith(QLatin1String("Last message repeated"))) continue;
    QString cleaned = line;
    // The full path goes first. Replacing the file name first would break up the path, and its
    // folders would stay in the message. The empty checks matter because replacing an empty text
    // inserts the substitute around every character.
    if (!path.isEmpty()) cleaned.replace(path, QStringLiteral("<file>"));
    if (!baseName.isEmpty()) cleaned.replace(baseName, QStringLiteral("<file>"));
    kept.append(cleaned);
  }
  if (kept.isEmpty()) return std::nullopt;
  QStringList shown;
  // Shows at most three messages, each cut after 200 characters. With five kept, the text counts
  // 5, shows three and ends in "(+2 more)".
  for (const QString& line : kept.mid(0, 3)) {
    shown.append(line.size() > 200 ? line.left(200) + QChar(0x2026) : line);
  }
  QString suffix;
  if (kept.size() > 3) suffix = QStringLiteral(" (+%1 more)").arg(kept.size() - 3);
  const QString suffixOfPath = QFileInfo(path).suffix();
  const QString extension = suffixOfPath.isEmpty() ? QString() : QLatin1Char('.') + suffixOfPath;
  return QStringLiteral("FFprobe printed %1 decoder message(s) reading a %2 file: ").arg(kept.size()).arg(extension) +
         shown.join(QStringLiteral(" | ")) + suffix;
}

// Compares whole entries and not parts of the text, so "webm" is found in "matroska,webm" but
// "web" is not.
bool mediaFormatListHas(const QString& formatName, const QString& name) {
  const QStringList names = formatName.split(QLatin1Char(','));
  return std::any_of(names.begin(), names.end(), [&name](const QString& entry) { return entry.trimmed() == name; });
}

}  // namespace app::media_output

/*
 * Turns one line of yt-dlp output into a YtDlpProgress, or into nothing when the line says nothing
 * about progress. The public function at the end trims the line, picks a parser by the tag in
 * square brackets, and that parser eats its string_view word by word through nextWord. Numbers
 * pass through small helpers that answer nullopt for whatever they cannot read or hold, so an
 * unknown size, speed or ETA leaves its field empty and does not fail the line. Nothing is kept
 * between calls and no text is copied.
 */
#include "ytdlp_progress_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace app::native {
namespace {

// Statuses are views of these literals, never of the parsed line, so a YtDlpProgress stays valid
// after the line's buffer is gone.
constexpr std::string_view kDownloading = "downloading";
constexpr std::string_view kPostprocessing = "postprocessing";
constexpr std::string_view kFinished = "finished";
constexpr std::string_view kError = "error";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimSpaces(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

void skipSpaces(std::string_view& text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
}

// Takes the next space-separated word.
std::string_view nextWord(std::string_view& text) {
  // With only spaces left the result is an empty word, which callers take as the end of the text.
  skipSpaces(text);
  std::size_t end = 0;
  while (end < text.size() && !isSpace(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool consumeWord(std::string_view& text, std::string_view word) {
  // Works on a copy, so text stays where it was when the word does not match.
  std::string_view rest = text;
  if (nextWord(rest) != word) return false;
  text = rest;
  return true;
}

// The whole text must be a number: from_chars stops at the first foreign character, so "12x" fails
// the end check. It also reads "inf" and "nan", which is why isfinite is tested. It ignores the
// locale, so the decimal separator is a dot.
std::optional<double> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The largest byte count, speed or ETA taken as known: it rounds exactly into a signed 64-bit
// integer, which is what the app stores. Anything larger is unknown rather than saturated.
constexpr double kLargestQuantity = 9.0e18;

// yt-dlp writes "NA" (or "None") for fields it does not know.
std::optional<double> parseField(std::string_view text) {
  const std::optional<double> value = parseNumber(text);
  if (!value || *value < 0 || *value > kLargestQuantity) return std::nullopt;
  return value;
}

// Also used for ETA seconds, where 35.5 becomes 36. The range is tested before llround, whose
// result is unspecified for a value that does not fit.
std::optional<std::uint64_t> toBytes(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0 || *value > kLargestQuantity) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(*value));
}

// A size or speed from yt-dlp's own lines; a unit can push a long number out of range.
std::optional<double> boundedQuantity(std::optional<double> value) {
  // "9YiB" is about 1.09e25 and so becomes unknown. No test for negatives is needed, as parseSize
  // accepts only digits and dots in front of the unit.
  if (!value || !std::isfinite(*value) || *value > kLargestQuantity) return std::nullopt;
  return value;
}

// "12.34MiB", "512B", "1.5GB" -> bytes; binary units are what yt-dlp prints.
std::optional<double> parseSize(std::string_view text) {
  // Splits number from unit: "12.34MiB" gives 12.34 and "MiB", hence 12.34 * 1024 * 1024. A sign
  // or an exponent is not part of the number, and a number without a unit matches no entry and
  // gives nothing.
  std::size_t split = 0;
  while (split < text.size() && ((text[split] >= '0' && text[split] <= '9') || text[split] == '.')) ++split;
  const std::optional<double> number = parseNumber(text.substr(0, split));
  if (!number) return std::nullopt;
  const std::string_view unit = text.substr(split);
  static constexpr std::array<std::string_view, 9> kBinary = {"B",   "KiB", "MiB", "GiB", "TiB",
                                                              "PiB", "EiB", "ZiB", "YiB"};
  static constexpr std::array<std::string_view, 9> kDecimal = {"B",  "kB", "MB", "GB", "TB",
                                                               "PB", "EB", "ZB", "YB"};
  double factor = 1;
  // The index is the power of the factor, so the order of both tables matters.
  for (std::size_t i = 0; i < kBinary.size(); ++i, factor *= 1024) {
    if (unit == kBinary[i]) return *number * factor;
  }
  factor = 1;
  for (std::size_t i = 0; i < kDecimal.size(); ++i, factor *= 1000) {
    // "1.5GB" matches at index 3 with a factor of 1000^3, giving 1.5e9.
    if (unit == kDecimal[i] || (i == 1 && unit == "KB")) return *number * factor;
  }
  return std::nullopt;
}

// "00:35", "01:02:03" or plain seconds.
std::optional<std::uint64_t> parseDuration(std::string_view text) {
  std::uint64_t total = 0;
  // Each round shifts the total by one base-60 place: "01:02:03" goes 1, 62, 3723. A fourth part
  // is refused, while a part above 59 is accepted, so "90:00" is 5400.
  for (int parts = 1;; ++parts) {
    const std::size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || parts > 3 || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    // Checked before it is computed, so that a huge time reads as unknown instead of wrapping.
    constexpr auto kLargest = static_cast<std::uint64_t>(kLargestQuantity);
    // The first test keeps the unsigned subtraction in the second from wrapping below zero.
    if (value > kLargest || total > (kLargest - value) / 60) return std::nullopt;
    total = total * 60 + value;
    if (colon == std::string_view::npos) return total;
    text.remove_prefix(colon + 1);
  }
}

double clampPercent(double value) { return std::clamp(value, 0.0, 100.0); }

// "[progress] status downloaded total estimate speed eta fragmentIndex fragmentCount"
std::optional<YtDlpProgress> parseTemplateLine(std::string_view rest) {
  // Exactly eight words are required; a missing or a ninth one rejects the line, so fields cannot
  // slip into each other's places.
  std::array<std::string_view, 8> fields;
  for (auto& field : fields) {
    field = nextWord(rest);
    if (field.empty()) return std::nullopt;
  }
  if (!trimSpaces(rest).empty()) return std::nullopt;

  YtDlpProgress progress;
  const std::string_view state = fields[0];
  // Any other status word counts as downloading.
  progress.status = state == "finished" ? kFinished : state == "error" ? kError : kDownloading;
  progress.downloadedBytes = toBytes(parseField(fields[1]));
  progress.totalBytes = toBytes(parseField(fields[2]));
  // A missing or zero total falls back to the estimate: 50 bytes of "NA" with an estimate of 200
  // gives 25 percent.
  if (!progress.totalBytes || *progress.totalBytes == 0) progress.totalBytes = toBytes(parseField(fields[3]));
  progress.speed = parseField(fields[4]);
  progress.etaSeconds = toBytes(parseField(fields[5]));
  const std::optional<double> fragmentIndex = parseField(fields[6]);
  const std::optional<double> fragmentCount = parseField(fields[7]);

  if (progress.status == kFinished) {
    progress.progress = 100.0;
  } else if (progress.downloadedBytes && progress.totalBytes && *progress.totalBytes > 0) {
    progress.progress = clampPercent(100.0 * static_cast<double>(*progress.downloadedBytes) /
                                     static_cast<double>(*progress.totalBytes));
  } else if (fragmentIndex && fragmentCount && *fragmentCount > 0) {
    // Without usable sizes the fragments decide: 3 of 40 is 7.5 percent. If those are unknown too,
    // progress keeps its default of 0.
    progress.progress = clampPercent(100.0 * *fragmentIndex / *fragmentCount);
  }
  return progress;
}

// yt-dlp's own lines after "[download]":
//   " 45.3% of ~ 100.00MiB at 2.50MiB/s ETA 00:35 (frag 3/40)"
//   "100% of 100.00MiB in 00:00:40 at 2.50MiB/s"
//   "  1.23MiB at 456.78KiB/s (00:00:03)"
//   "name.mp4 has already been downloaded"
std::optional<YtDlpProgress> parseDownloadLine(std::string_view rest) {
  rest = trimSpaces(rest);
  static constexpr std::string_view kAlready = "has already been downloaded";
  // Tested before the words are read, because the file name in front may itself look like a
  // percentage.
  if (rest.size() > kAlready.size() && rest.substr(rest.size() - kAlready.size()) == kAlready) {
    YtDlpProgress progress;
    progress.progress = 100.0;
    progress.status = kFinished;
    return progress;
  }

  YtDlpProgress progress;
  progress.status = kDownloading;
  const std::string_view first = nextWord(rest);
  if (first.size() >= 2 && first.back() == '%') {
    const std::optional<double> percent = parseNumber(first.substr(0, first.size() - 1));
    // "Unknown%" is the one unreadable percentage let through; it reports 0 and leaves
    // downloadedBytes empty.
    if (!percent && first != "Unknown%") return std::nullopt;
    progress.progress = percent ? clampPercent(*percent) : 0.0;
    if (!consumeWord(rest, "of")) return std::nullopt;
    std::string_view size = nextWord(rest);
    if (size == "~") size = nextWord(rest);
    progress.totalBytes = toBytes(parseSize(size));
    // 45.3% of 100.00MiB is 104857600 * 0.453, rounded to 47500493. The percentage is already
    // clamped, so this cannot exceed the total.
    if (progress.totalBytes && percent) {
      progress.downloadedBytes =
          toBytes(static_cast<double>(*progress.totalBytes) * progress.progress / 100.0);
    }
  } else if (const std::optional<double> size = parseSize(first)) {
    // The form without a total: only the byte count is known and the percentage stays 0.
    progress.downloadedBytes = toBytes(size);
  } else {
    // Lines such as "Destination: name.mp4" end here, as their first word is neither a percentage
    // nor a size.
    return std::nullopt;
  }

  bool finishedIn = false;
  // Keywords may come in any order, and words without a meaning here, such as "(frag" and "3/40)",
  // are skipped.
  while (!rest.empty()) {
    const std::string_view word = nextWord(rest);
    if (word.empty()) break;
    if (word == "at") {
      const std::string_view speed = nextWord(rest);
      if (speed.size() > 2 && speed.substr(speed.size() - 2) == "/s") {
        progress.speed = boundedQuantity(parseSize(speed.substr(0, speed.size() - 2)));
      } else if (speed == "Unknown") {
        if (!consumeWord(rest, "B/s")) consumeWord(rest, "speed");
      }
    } else if (word == "ETA") {
      progress.etaSeconds = parseDuration(nextWord(rest));
    } else if (word == "in") {
      finishedIn = parseDuration(nextWord(rest)).has_value();
    }
  }
  // Both conditions are needed: a line at 100% that still shows an ETA instead of "in" and a time
  // remains downloading.
  if (finishedIn && progress.progress >= 100.0) {
    progress.status = kFinished;
    progress.etaSeconds = 0;
  }
  return progress;
}

bool isPostprocessor(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "Merger",         "ExtractAudio",  "VideoRemuxer",   "VideoConvertor",      "EmbedSubtitle",
      "EmbedThumbnail", "Metadata",      "SponsorBlock",   "ModifyChapters",      "SplitChapters",
      "ffmpeg",         "MoveFiles",     "Exec",           "ThumbnailsConvertor", "SubtitlesConvertor",
      "FFmpegMerger",   "FixupM3u8",     "FixupTimestamp"};
  // The prefix accepts every fixup step, including ones not in the list.
  if (name.substr(0, 5) == "Fixup") return true;
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

}  // namespace

std::optional<YtDlpProgress> parseYtDlpProgressLine(std::string_view line) {
  line = trimSpaces(line);
  if (line.size() < 3) return std::nullopt;

  if (line.substr(0, 6) == "ERROR:") {
    // Only the status is set; the message text is dropped.
    YtDlpProgress progress;
    progress.status = kError;
    return progress;
  }
  if (line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = line.substr(1, close - 1);
  // Keeps the space after the bracket, which the parsers skip themselves.
  const std::string_view rest = line.substr(close + 1);

  if (tag == "progress") return parseTemplateLine(rest);
  if (tag == "download") return parseDownloadLine(rest);
  if (isPostprocessor(tag)) {
    YtDlpProgress progress;
    progress.progress = 100.0;
    progress.status = kPostprocessing;
    return progress;
  }
  return std::nullopt;
}

}  // namespace app::native

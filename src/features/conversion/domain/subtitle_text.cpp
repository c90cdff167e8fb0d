#include "features/conversion/public/domain/subtitle_text.h"

#include <QtCore/QStringView>

#include <algorithm>
#include <optional>

// Every scan below is hand-written rather than a regular expression: the obvious patterns
// ("(\d+):(\d{2})..." searched anywhere, "\{[^}]*\}", "(.+?)\s*-->") backtrack quadratically on
// long runs of digits, braces or blanks, and subtitle files come from anywhere.

namespace app::conversion {
namespace {

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// The white space of a regular expression's \s: ASCII only.
bool isAsciiSpace(QChar c) {
  const char16_t u = c.unicode();
  return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool isAsciiBlank(QStringView line) { return std::all_of(line.begin(), line.end(), isAsciiSpace); }

char16_t asciiLower(char16_t u) { return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u; }

// Case-insensitive for ASCII letters only. Lower-casing the whole text first gives the same answer
// for these needles (no other character lower-cases to a lone ASCII letter), without the copy.
bool containsAsciiNoCase(QStringView text, QLatin1StringView needle) {
  const qsizetype n = needle.size();
  if (n == 0) return true;
  const char16_t first = asciiLower(static_cast<char16_t>(needle.front().unicode()));
  for (qsizetype i = 0; i + n <= text.size(); ++i) {
    if (asciiLower(text[i].unicode()) != first) continue;
    qsizetype k = 1;
    while (k < n && asciiLower(text[i + k].unicode()) == needle[k].unicode()) ++k;
    if (k == n) return true;
  }
  return false;
}

bool startsWithAsciiNoCase(QStringView text, QLatin1StringView prefix) {
  return text.size() >= prefix.size() && containsAsciiNoCase(text.first(prefix.size()), prefix);
}

// Digits as a number, or none when it would not fit in `limit`.
std::optional<qint64> digitsValue(QStringView digits, qint64 limit) {
  qint64 value = 0;
  for (const QChar c : digits) {
    const int d = c.unicode() - '0';
    if (value > (limit - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<qint64> timeValue(QStringView hours, QStringView minutes, QStringView seconds,
                                qint64 fractionMs) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  const auto h = digitsValue(hours, kMax / 3600000);
  if (!h) return std::nullopt;
  const qint64 rest = digitsValue(minutes, 99).value() * 60000 + digitsValue(seconds, 99).value() * 1000 +
                      fractionMs;
  if (*h * 3600000 > kMax - rest) return std::nullopt;
  return *h * 3600000 + rest;
}

// `digits` after the separator, at most `maxDigits`, padded on the right to `width` digits and
// scaled to milliseconds: SubRip "5" is 500 ms, ASS "05" is 50 ms.
qint64 fractionMs(QStringView digits, int width) {
  qint64 value = digitsValue(digits, 999).value();
  for (auto k = digits.size(); k < width; ++k) value *= 10;
  return width == 2 ? value * 10 : value;
}

// The first time "H:MM:SS<sep>F" anywhere in `text`, as a regular expression
// "(\d+):(\d{2}):(\d{2})[,.](\d{1,W})" would find it. The hour field of a match is always a whole
// run of digits (the next character must be ":"), so trying each run once finds the leftmost match.
// With `hourless`, "MM:SS.F" is read too when a two-digit run is not followed by a full time.
std::optional<qint64> scanTime(QStringView text, int fractionWidth, bool hourless) {
  const qsizetype n = text.size();
  auto twoDigitsAt = [&](qsizetype at) { return at + 1 < n && isDigit(text[at]) && isDigit(text[at + 1]); };
  auto fractionAt = [&](qsizetype at) -> std::optional<QStringView> {
    if (at + 1 >= n || (text[at] != u',' && text[at] != u'.') || !isDigit(text[at + 1])) return std::nullopt;
    qsizetype end = at + 1;
    while (end < n && end - (at + 1) < fractionWidth && isDigit(text[end])) ++end;
    return text.sliced(at + 1, end - (at + 1));
  };
  qsizetype i = 0;
  while (i < n) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    const qsizetype runStart = i;
    while (i < n && isDigit(text[i])) ++i;
    const qsizetype runEnd = i;
    if (runEnd < n && text[runEnd] == u':' && twoDigitsAt(runEnd + 1)) {
      const qsizetype m = runEnd + 1;
      if (m + 2 < n && text[m + 2] == u':' && twoDigitsAt(m + 3)) {
        if (const auto fraction = fractionAt(m + 5)) {
          return timeValue(text.sliced(runStart, runEnd - runStart), text.sliced(m, 2), text.sliced(m + 3, 2),
                           fractionMs(*fraction, fractionWidth));
        }
      }
      if (hourless && runEnd - runStart == 2) {
        if (const auto fraction = fractionAt(m + 2)) {
          return timeValue(QStringView(), text.sliced(runStart, 2), text.sliced(m, 2),
                           fractionMs(*fraction, fractionWidth));
        }
      }
    }
  }
  return std::nullopt;
}

enum class CueFormat { SubRip, WebVtt };

// One block of SubRip or WebVTT lines (blank lines already gone): the first line holding "-->" is
// the time line, the lines after it the text.
void parseCueBlock(const QList<QStringView>& lines, CueFormat format, QList<SubtitleLine>& cues) {
  const auto timeLine = std::find_if(lines.begin(), lines.end(),
                                     [](QStringView line) { return line.contains(u"-->"); });
  if (timeLine == lines.end()) return;
  // "(.+?)\s*-->\s*(.+)": the start is everything before the first arrow that is not at the very
  // beginning; the end follows it.
  const qsizetype arrow = timeLine->indexOf(u"-->", 1);
  if (arrow < 0) return;
  const bool vtt = format == CueFormat::WebVtt;
  const auto start = scanTime(timeLine->first(arrow), 3, vtt);
  const auto end = scanTime(timeLine->sliced(arrow + 3), 3, vtt);
  if (!start || !end) return;
  QString text;
  for (auto line = timeLine + 1; line != lines.end(); ++line) {
    if (line != timeLine + 1) text += u'\n';
    text += *line;
  }
  cues.append(SubtitleLine{*start, *end, text.trimmed()});
}

// Blocks end at lines of ASCII white space only (what "\n\s*\n" splits at); inside a block, lines
// that trim to nothing are dropped.
void parseCueText(QStringView text, CueFormat format, QList<SubtitleLine>& cues) {
  QList<QStringView> block;
  auto flush = [&] {
    if (block.isEmpty()) return;
    const bool skipped = format == CueFormat::WebVtt &&
                         (startsWithAsciiNoCase(block.front(), QLatin1StringView("NOTE")) ||
                          startsWithAsciiNoCase(block.front(), QLatin1StringView("STYLE")) ||
                          startsWithAsciiNoCase(block.front(), QLatin1StringView("REGION")));
    if (!skipped) parseCueBlock(block, format, cues);
    block.clear();
  };
  qsizetype from = 0;
  while (from <= text.size()) {
    qsizetype to = text.indexOf(u'\n', from);
    if (to < 0) to = text.size();
    const QStringView line = text.sliced(from, to - from);
    if (isAsciiBlank(line)) {
      flush();
    } else if (!line.trimmed().isEmpty()) {
      block.append(line);
    }
    from = to + 1;
  }
  flush();
}

// An ASS event's text: override blocks "{...}" removed, "\N" and "\n" turned into line feeds.
QString assCueText(QStringView raw) {
  QString text;
  text.reserve(raw.size());
  qsizetype i = 0;
  while (i < raw.size()) {
    if (raw[i] == u'{') {
      const qsizetype close = raw.indexOf(u'}', i + 1);
      if (close >= 0) {
        i = close + 1;
        continue;
      }
      // No closing brace anywhere after: no block starts here or later.
      text += raw.sliced(i);
      break;
    }
    text += raw[i];
    ++i;
  }
  QString out;
  out.reserve(text.size());
  for (qsizetype k = 0; k < text.size(); ++k) {
    if (text[k] == u'\\' && k + 1 < text.size() && (text[k + 1] == u'N' || text[k + 1] == u'n')) {
      out += u'\n';
      ++k;
    } else {
      out += text[k];
    }
  }
  return out.trimmed();
}

void parseAss(QStringView text, QList<SubtitleLine>& cues) {
  qsizetype from = 0;
  while (from <= text.size()) {
    qsizetype to = text.indexOf(u'\n', from);
    if (to < 0) to = text.size();
    const QStringView line = text.sliced(from, to - from).trimmed();
    from = to + 1;
    if (!startsWithAsciiNoCase(line, QLatin1StringView("dialogue:"))) continue;
    // Fields after the colon, split at commas: layer, start, end, style, name, three margins,
    // effect, and the text, which may hold commas of its own.
    const QStringView fields = line.sliced(line.indexOf(u':') + 1);
    qsizetype commas[9];
    qsizetype at = -1;
    int found = 0;
    while (found < 9 && (at = fields.indexOf(u',', at + 1)) >= 0) commas[found++] = at;
    if (found < 9) continue;
    const auto start = scanTime(fields.sliced(commas[0] + 1, commas[1] - commas[0] - 1), 2, false);
    const auto end = scanTime(fields.sliced(commas[1] + 1, commas[2] - commas[1] - 1), 2, false);
    if (!start || !end) continue;
    cues.append(SubtitleLine{*start, *end, assCueText(fields.sliced(commas[8] + 1))});
  }
}

// One pass: QString::replace moves the rest of the text once per batch of matches, which is
// quadratic on a large file with Windows line ends.
QString withLineFeeds(const QString& text, bool loneCarriageReturnsToo) {
  if (!text.contains(u'\r')) return text;
  QString out(text.size(), Qt::Uninitialized);
  QChar* to = out.data();
  const QChar* from = text.constData();
  const QChar* const end = from + text.size();
  while (from != end) {
    if (*from == u'\r' && from + 1 != end && from[1] == u'\n') {
      ++from;
    } else if (*from == u'\r' && loneCarriageReturnsToo) {
      *to++ = u'\n';
      ++from;
      continue;
    }
    *to++ = *from++;
  }
  out.truncate(to - out.constData());
  return out;
}

bool isWebVtt(QStringView text) {
  if (text.startsWith(QChar(0xFEFF))) text = text.sliced(1);
  if (!text.startsWith(u"WEBVTT")) return false;
  return text.size() == 6 || text[6] == u' ' || text[6] == u'\t' || text[6] == u'\n' || text[6] == u'\r';
}

void appendSrtTime(QString& out, qint64 ms) {
  ms = std::max<qint64>(ms, 0);
  out += QStringLiteral("%1:%2:%3,%4")
             .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
             .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
             .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
             .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void sortByStart(QList<SubtitleLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SubtitleLine& a, const SubtitleLine& b) { return a.startMs < b.startMs; });
}

}  // namespace

QList<SubtitleLine> parseSubtitles(const QString& text) {
  QList<SubtitleLine> cues;
  if (isWebVtt(text)) {
    // WebVTT ends lines with a lone carriage return too. The signature line and the header lines
    // after it hold no arrow, so they fall out as a block without a time line.
    parseCueText(withLineFeeds(text, true), CueFormat::WebVtt, cues);
  } else if (containsAsciiNoCase(text, QLatin1StringView("[script info]")) ||
             containsAsciiNoCase(text, QLatin1StringView("dialogue:"))) {
    parseAss(withLineFeeds(text, false), cues);
  } else {
    // A lone carriage return stays inside its line.
    parseCueText(withLineFeeds(text, false), CueFormat::SubRip, cues);
  }
  sortByStart(cues);
  return cues;
}

QString serializeSrt(const QList<SubtitleLine>& lines) {
  QList<SubtitleLine> sorted = lines;
  sortByStart(sorted);
  QString out;
  int number = 1;
  for (const SubtitleLine& cue : sorted) {
    // A blank line ends a cue in SubRip, so one inside the text would cut the rest of it off into
    // a block without times that every reader drops: blank lines are left out of the text.
    QString text;
    for (const QStringView line : QStringView(cue.text).split(u'\n')) {
      if (isAsciiBlank(line)) continue;
      if (!text.isEmpty()) text += u'\n';
      text += line;
    }
    text = text.trimmed();
    if (text.isEmpty()) continue;
    out += QString::number(number++);
    out += u'\n';
    appendSrtTime(out, cue.startMs);
    out += QStringLiteral(" --> ");
    appendSrtTime(out, cue.endMs);
    out += u'\n';
    out += text;
    out += QStringLiteral("\n\n");
  }
  return out;
}

}  // namespace app::conversion

/*
 * Splits a message into styled spans and joins them into one text with a character format per
 * span. Tables of the next marker and line break are built first; the scan then asks at each
 * position which construct starts there, and jumps past it or leaves the marker as plain text.
 * Because closers are looked up and not searched for, many unclosed markers do not make the scan
 * quadratic.
 */
#include "features/assistant/domain/assistant_markdown.h"

#include <optional>
#include <vector>

namespace app::assistant {
namespace {

constexpr QChar kMarkdownStar = QLatin1Char('*');
constexpr QChar kMarkdownTick = QLatin1Char('`');

// What ends a line for the constructs: the line terminators of a regular expression's ".".
bool isMarkdownLineBreak(QChar c) {
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029);
}

// For every position the nearest position at or after it that holds what the constructs look
// for; `size` when there is none.
struct MarkdownLookAhead {
  std::vector<int> lineBreak;
  std::vector<int> doubleStar;
  std::vector<int> unescapedStar;
  std::vector<int> tick;
  std::vector<int> markerChar;

  explicit MarkdownLookAhead(const QString& text) {
    const int n = static_cast<int>(text.size());
    for (std::vector<int>* table : {&lineBreak, &doubleStar, &unescapedStar, &tick, &markerChar}) {
      // The extra last cell stays `n`, so the pass below can read `at + 1` even for the last
      // character.
      table->assign(static_cast<std::size_t>(n) + 1, n);
    }
    // Runs backwards because each cell copies its right neighbour when its own character does not
    // fit.
    for (int i = n - 1; i >= 0; --i) {
      const auto at = static_cast<std::size_t>(i);
      const QChar c = text.at(i);
      lineBreak[at] = isMarkdownLineBreak(c) ? i : lineBreak[at + 1];
      // Pairs may overlap: in "a***b" both 1 and 2 start one.
      doubleStar[at] = c == kMarkdownStar && i + 1 < n && text.at(i + 1) == kMarkdownStar ? i : doubleStar[at + 1];
      unescapedStar[at] = c == kMarkdownStar && (i == 0 || text.at(i - 1) != QLatin1Char('\\')) ? i : unescapedStar[at + 1];
      tick[at] = c == kMarkdownTick ? i : tick[at + 1];
      markerChar[at] = c == kMarkdownStar || c == kMarkdownTick ? i : markerChar[at + 1];
    }
  }
  // `from` may lie past the end, as the callers add up to 3 to a position; that reads as "none".
  int next(const std::vector<int>& table, int from) const {
    const int n = static_cast<int>(table.size()) - 1;
    return from >= n ? n : table[static_cast<std::size_t>(from)];
  }
};

// The inner text is the half-open range from `innerStart` to `innerEnd`; `end` is where the scan
// goes on, behind the closing marker.
struct MarkdownMatch {
  MarkdownSpanKind kind = MarkdownSpanKind::plain;
  int innerStart = 0;
  int innerEnd = 0;
  int end = 0;
};

// The construct that starts at `p`, tried in the order bold, italic, code, plain.
std::optional<MarkdownMatch> markdownMatchAt(const QString& text, const MarkdownLookAhead& ahead, int p) {
  const int n = static_cast<int>(text.size());
  const QChar c = text.at(p);
  // A closer counts only if it exists and comes before the first line break from `innerStart` on.
  const auto beforeLineEnd = [&](int close, int innerStart) { return close < n && close < ahead.next(ahead.lineBreak, innerStart); };
  if (c == kMarkdownStar) {
    if (p + 1 < n && text.at(p + 1) == kMarkdownStar) {
      // The inner text has at least one character, so the closing pair starts at p + 3 or later.
      const int close = ahead.next(ahead.doubleStar, p + 3);
      if (p + 2 < n && !isMarkdownLineBreak(text.at(p + 2)) && beforeLineEnd(close, p + 2)) {
        // For "**a**" the lookup from 3 finds the pair at 3, so the inner text is 2 to 3 and the
        // scan goes on at 5. In "****" no pair starts at 3 or later, so all four stars stay
        // literal.
        return MarkdownMatch{MarkdownSpanKind::bold, p + 2, close, close + 2};
      }
    }
    const bool escaped = p > 0 && text.at(p - 1) == QLatin1Char('\\');
    // A star before another star never opens italic, but the second one may: "**a*" gives a
    // literal "*" and then an italic "a".
    const bool blocked = p + 1 < n && (text.at(p + 1) == QLatin1Char('.') || text.at(p + 1) == kMarkdownStar);
    if (!escaped && !blocked && p + 1 < n && !isMarkdownLineBreak(text.at(p + 1))) {
      // Starting at p + 2 keeps the inner text non-empty. The closer may be half of a pair: "*a**"
      // is an italic "a" followed by a literal "*".
      const int close = ahead.next(ahead.unescapedStar, p + 2);
      if (beforeLineEnd(close, p + 1)) return MarkdownMatch{MarkdownSpanKind::italic, p + 1, close, close + 1};
    }
    return std::nullopt;
  }
  if (c == kMarkdownTick) {
    if (p + 1 < n && !isMarkdownLineBreak(text.at(p + 1))) {
      // Backslashes have no effect on ticks, neither on the opening nor on the closing one.
      const int close = ahead.next(ahead.tick, p + 2);
      if (beforeLineEnd(close, p + 1)) return MarkdownMatch{MarkdownSpanKind::code, p + 1, close, close + 1};
    }
    return std::nullopt;
  }
  // The character at `p` is no marker here, so `end` is beyond `p` and the scan always advances.
  const int end = ahead.next(ahead.markerChar, p);
  return MarkdownMatch{MarkdownSpanKind::plain, p, end, end};
}

void appendMarkdownSpan(QList<MarkdownSpan>& spans, MarkdownSpanKind kind, QStringView text) {
  if (text.isEmpty()) return;
  // Only plain runs merge; two adjacent bold spans stay two.
  if (kind == MarkdownSpanKind::plain && !spans.isEmpty() && spans.back().kind == MarkdownSpanKind::plain) {
    spans.back().text += text;
    return;
  }
  spans.append(MarkdownSpan{kind, text.toString()});
}

}  // namespace

QList<MarkdownSpan> parseAssistantMarkdown(const QString& text) {
  QList<MarkdownSpan> spans;
  const MarkdownLookAhead ahead(text);
  const int n = static_cast<int>(text.size());
  const QStringView view(text);
  // Text before `position` is already in `spans`. A failed marker moves `p` alone, so it waits in
  // the gap between the two and is added as plain text at the next match or after the loop. "a*b"
  // thus ends up as one plain span.
  int position = 0;
  for (int p = 0; p < n;) {
    const std::optional<MarkdownMatch> match = markdownMatchAt(text, ahead, p);
    if (!match) {
      // A marker that starts nothing shows as typed.
      ++p;
      continue;
    }
    appendMarkdownSpan(spans, MarkdownSpanKind::plain, view.mid(position, p - position));
    appendMarkdownSpan(spans, match->kind, view.mid(match->innerStart, match->innerEnd - match->innerStart));
    position = p = match->end;
  }
  appendMarkdownSpan(spans, MarkdownSpanKind::plain, view.mid(position));
  return spans;
}

QTextCharFormat markdownFormatFor(MarkdownSpanKind kind, const MarkdownStyle& style) {
  QTextCharFormat format;
  // Must come before the changes per kind, since setFont writes the font properties as a whole and
  // would undo weight, slant and family.
  format.setFont(style.baseFont);
  format.setForeground(style.baseColor);
  switch (kind) {
    case MarkdownSpanKind::plain:
      break;
    case MarkdownSpanKind::bold:
      format.setFontWeight(QFont::Bold);
      format.setForeground(style.strongColor);
      break;
    case MarkdownSpanKind::italic:
      format.setFontItalic(true);
      break;
    case MarkdownSpanKind::code:
      format.setFontFamilies({QStringLiteral("monospace")});
      format.setFontFixedPitch(true);
      format.setProperty(QTextFormat::FontPixelSize, 14);
      format.setBackground(style.codeBackground);
      break;
  }
  return format;
}

FormattedMarkdown formatAssistantMarkdown(const QString& text, const MarkdownStyle& style) {
  FormattedMarkdown out;
  const QList<MarkdownSpan> spans = parseAssistantMarkdown(text);
  out.text.reserve(text.size());
  for (const MarkdownSpan& span : spans) {
    // The start is the joined length so far, so the text must be appended after this. "a **b** c"
    // gives starts 0, 2, 3 and lengths 2, 1, 2.
    out.spans.append(FormattedSpan{static_cast<int>(out.text.size()), static_cast<int>(span.text.size()), span.kind,
                                   markdownFormatFor(span.kind, style)});
    out.text += span.text;
  }
  return out;
}

}  // namespace app::assistant

#pragma once

// The assistant's small mark-up: bold (**…**), italic (*…*, not opened by "*." nor "**", neither
// end escaped by a backslash), inline code (`…`) and plain runs. No construct crosses a line break,
// inner texts are not parsed again, backslashes stay, and nothing else is recognised: links,
// images, HTML, headings and lists stay literal text. Reading is linear in the length of the text
// (every look-ahead is answered from tables built in one pass).

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QTextCharFormat>

namespace app::assistant {

enum class MarkdownSpanKind { plain, bold, italic, code };

struct MarkdownSpan {
  MarkdownSpanKind kind = MarkdownSpanKind::plain;
  QString text;
  bool operator==(const MarkdownSpan&) const = default;
};

// The spans of `text` in order; neighbouring plain text comes as one span. The texts of the spans
// joined give `text` without the markers of the recognised constructs.
QList<MarkdownSpan> parseAssistantMarkdown(const QString& text);

struct MarkdownStyle {
  QFont baseFont;
  QColor baseColor;
  QColor strongColor;
  QColor codeBackground;
};

// A span ready to be laid out: `start` and `length` index the joined text.
struct FormattedSpan {
  int start = 0;
  int length = 0;
  MarkdownSpanKind kind = MarkdownSpanKind::plain;
  QTextCharFormat format;
};

struct FormattedMarkdown {
  QString text;
  QList<FormattedSpan> spans;
};

// The character format each kind of span is shown in.
QTextCharFormat markdownFormatFor(MarkdownSpanKind kind, const MarkdownStyle& style);
FormattedMarkdown formatAssistantMarkdown(const QString& text, const MarkdownStyle& style);

}  // namespace app::assistant

// Assistant replies as the backend sends them: the mark-up reader takes any text, drops only the
// markers of what it recognises, and never lets a construct cross a line break.
#include "features/assistant/domain/assistant_markdown.h"
#include "fuzz_support.h"

APP_FUZZ_TARGET(assistant_markdown) {
  using app::assistant::MarkdownSpanKind;
  const QString text = app::fuzz::textOf(data, size);
  const QList<app::assistant::MarkdownSpan> spans = app::assistant::parseAssistantMarkdown(text);
  QString back;
  bool previousPlain = false;
  for (const app::assistant::MarkdownSpan& span : spans) {
    APP_FUZZ_PROMISE(!span.text.isEmpty());
    const bool plain = span.kind == MarkdownSpanKind::plain;
    APP_FUZZ_PROMISE(!(plain && previousPlain));
    previousPlain = plain;
    if (!plain) {
      for (const QChar c : span.text) {
        APP_FUZZ_PROMISE(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0x2028) && c != QChar(0x2029));
      }
    }
    switch (span.kind) {
      case MarkdownSpanKind::plain: back += span.text; break;
      case MarkdownSpanKind::bold: back += QStringLiteral("**") + span.text + QStringLiteral("**"); break;
      case MarkdownSpanKind::italic: back += QLatin1Char('*') + span.text + QLatin1Char('*'); break;
      case MarkdownSpanKind::code: back += QLatin1Char('`') + span.text + QLatin1Char('`'); break;
    }
  }
  APP_FUZZ_PROMISE(back == text);
  return 0;
}

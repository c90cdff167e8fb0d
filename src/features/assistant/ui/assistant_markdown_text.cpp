#include "features/assistant/ui/assistant_markdown_text.h"

#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <cmath>

namespace app::assistant {

void fillAssistantMarkdownDocument(QTextDocument& document, const QString& text, const MarkdownStyle& style) {
  document.clear();
  document.setDefaultFont(style.baseFont);
  QTextCursor cursor(&document);
  QTextBlockFormat block;
  block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  cursor.setBlockFormat(block);
  const FormattedMarkdown shown = formatAssistantMarkdown(text, style);
  for (const FormattedSpan& span : shown.spans) {
    // insertText takes the characters as they are; line feeds start new blocks.
    cursor.insertText(shown.text.mid(span.start, span.length), span.format);
  }
}

AssistantMarkdownText::AssistantMarkdownText(QString text, MarkdownStyle style, QWidget* parent)
    : QTextEdit(parent), text_(std::move(text)), style_(std::move(style)) {
  setObjectName(QStringLiteral("assistant-markdown-text"));
  setReadOnly(true);
  setAcceptRichText(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  viewport()->setAutoFillBackground(false);
  rebuild();
}

void AssistantMarkdownText::setSourceText(QString text) {
  text_ = std::move(text);
  rebuild();
}

void AssistantMarkdownText::setMarkdownStyle(MarkdownStyle style) {
  style_ = std::move(style);
  rebuild();
}

void AssistantMarkdownText::rebuild() {
  fillAssistantMarkdownDocument(*document(), text_, style_);
  updateGeometry();
}

QSize AssistantMarkdownText::sizeHint() const {
  return {QTextEdit::sizeHint().width(), int(std::ceil(document()->size().height())) + 2 * frameWidth()};
}

void AssistantMarkdownText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  updateGeometry();
}

}  // namespace app::assistant

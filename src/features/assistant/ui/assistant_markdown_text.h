#pragma once

// An assistant reply as one selectable text in the small mark-up (bold, italic, inline code), put
// together from plain runs: the reply's text is never read as HTML or Markdown of Qt's own.

#include "features/assistant/domain/assistant_markdown.h"

#include <QtWidgets/QTextEdit>

class QTextDocument;

namespace app::assistant {

// Fills `document` with `text` in the mark-up, each span inserted as plain text in its format.
void fillAssistantMarkdownDocument(QTextDocument& document, const QString& text, const MarkdownStyle& style);

class AssistantMarkdownText final : public QTextEdit {
  Q_OBJECT

 public:
  AssistantMarkdownText(QString text, MarkdownStyle style, QWidget* parent = nullptr);

  const QString& sourceText() const { return text_; }
  void setSourceText(QString text);
  void setMarkdownStyle(MarkdownStyle style);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  QString text_;
  MarkdownStyle style_;
};

}  // namespace app::assistant

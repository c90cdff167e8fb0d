#pragma once

// An assistant reply as one selectable text in the small mark-up (bold, italic, inline code), put
// together from plain runs: the reply's text is never read as HTML or Markdown of Qt's own.

#include "features/assistant/domain/assistant_markdown.h"

#include <QtWidgets/QTextEdit>

class QTextDocument;

namespace app::assistant {

// Fills `document` with `text` in the mark-up, each span inserted as plain text in its format;
// inline code stands as a padded box on the baseline (one object character carrying its text).
void fillAssistantMarkdownDocument(QTextDocument& document, const QString& text, const MarkdownStyle& style);
// The text shown between document positions `from` and `to`, each code box as its code; lines
// are joined by line feeds.
QString assistantDocumentText(const QTextDocument& document, int from, int to);

class AssistantMarkdownText final : public QTextEdit {
  Q_OBJECT

 public:
  // The space inside an inline code box around its text.
  static constexpr int kCodeBoxPaddingX = 8;
  static constexpr int kCodeBoxPaddingY = 2;

  AssistantMarkdownText(QString text, MarkdownStyle style, QWidget* parent = nullptr);

  const QString& sourceText() const { return text_; }
  void setSourceText(QString text);
  void setMarkdownStyle(MarkdownStyle style);
  // Shows a copy of `source` as it is laid out (a message as a chat bubble paints it).
  void showDocumentCopy(const QTextDocument& source);

  QSize sizeHint() const override;

 protected:
  QMimeData* createMimeDataFromSelection() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();

  QString text_;
  MarkdownStyle style_;
};

}  // namespace app::assistant

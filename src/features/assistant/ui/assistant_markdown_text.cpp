/*
 * Turns formatted spans into a text document and shows it in a read-only, selectable editor. Short
 * inline code becomes a single object character that carries its text as a property; a handler
 * registered with the document's layout measures and paints it. Since that character hides the
 * real text, copying goes through assistantDocumentText, which puts the code back. The editor has
 * no scroll bars and reports the document's height as its size hint, so a change of text, style or
 * width has to call updateGeometry.
 */
#include "features/assistant/ui/assistant_markdown_text.h"

#include "features/assistant/ui/assistant_code_box.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextBlockFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextObjectInterface>

#include <algorithm>
#include <cmath>

namespace app::assistant {

QFont codeBoxFont(const QTextCharFormat& format) {
  QFont font = format.font();
  font.setFamilies({QStringLiteral("monospace")});
  font.setFixedPitch(true);
  font.setPixelSize(14);
  return font;
}

// Code 40 pixels wide in a font with ascent 11 and descent 3 gives a box of 40 + 2 * 8 = 56 by 11
// + 3 + 2 * 2 = 18. The font must be the one drawObject uses, or the text would not fit its box.
QSizeF CodeBoxObject::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  const QFontMetrics metrics(codeBoxFont(format.toCharFormat()));
  const QString text = format.property(kCodeBoxTextProperty).toString();
  return {QFontMetricsF(codeBoxFont(format.toCharFormat())).horizontalAdvance(text) + 2 * AssistantMarkdownText::kCodeBoxPaddingX,
          qreal(metrics.ascent() + metrics.descent() + 2 * AssistantMarkdownText::kCodeBoxPaddingY)};
}

void CodeBoxObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) {
  const QTextCharFormat chars = format.toCharFormat();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  // The layout stands the box on the line's baseline less the code's descent: the text sits on
  // the baseline and the box reaches its padding below the descent.
  const QFont font = codeBoxFont(chars);
  const QFontMetrics metrics(font);
  const qreal baselineY = rect.bottom() - metrics.descent();
  const QRectF box(rect.left(), baselineY - metrics.ascent() - AssistantMarkdownText::kCodeBoxPaddingY, rect.width(),
                   metrics.ascent() + metrics.descent() + 2 * AssistantMarkdownText::kCodeBoxPaddingY);
  painter->setBrush(format.property(kCodeBoxFillProperty).value<QColor>());
  painter->drawRoundedRect(box, 4, 4);
  painter->setFont(font);
  painter->setPen(chars.foreground().color());
  const QPointF baseline(rect.left() + AssistantMarkdownText::kCodeBoxPaddingX, baselineY);
  painter->drawText(baseline, format.property(kCodeBoxTextProperty).toString());
  painter->restore();
}

namespace {

// Code wider than this wraps as text on its background rather than standing as one box.
constexpr qreal kCodeBoxMaxTextWidth = 320;

// Handlers belong to a document's layout, so each document needs its own registration. The early
// return keeps a refill from adding another handler object; the document owns the one created
// here.
void registerCodeBoxes(QTextDocument& document) {
  QAbstractTextDocumentLayout* layout = document.documentLayout();
  if (layout->handlerForObject(kCodeBoxObjectType)) return;
  layout->registerHandler(kCodeBoxObjectType, new CodeBoxObject(&document));
}

}  // namespace

void fillAssistantMarkdownDocument(QTextDocument& document, const QString& text, const MarkdownStyle& style) {
  document.clear();
  document.setDefaultFont(style.baseFont);
  registerCodeBoxes(document);
  QTextCursor cursor(&document);
  QTextBlockFormat block;
  // Set on the empty first block before text goes in, so that blocks started by later line feeds
  // take over the same line height.
  block.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  cursor.setBlockFormat(block);
  const FormattedMarkdown shown = formatAssistantMarkdown(text, style);
  for (const FormattedSpan& span : shown.spans) {
    const QString part = shown.text.mid(span.start, span.length);
    if (span.kind == MarkdownSpanKind::code &&
        QFontMetricsF(codeBoxFont(span.format)).horizontalAdvance(part) <= kCodeBoxMaxTextWidth) {
      // The box stands for its text: one object character carrying the code.
      QTextCharFormat box = span.format;
      // The rounded fill is painted by drawObject; a background left in the format would show as a
      // plain rectangle behind it.
      box.clearBackground();
      box.setObjectType(kCodeBoxObjectType);
      box.setProperty(kCodeBoxTextProperty, part);
      box.setProperty(kCodeBoxFillProperty, style.codeBackground);
      box.setVerticalAlignment(QTextCharFormat::AlignBaseline);
      cursor.insertText(QString(QChar::ObjectReplacementCharacter), box);
      continue;
    }
    // insertText takes the characters as they are; line feeds start new blocks.
    cursor.insertText(part, span.format);
  }
}

// Positions count document characters, and a block's end counts as one. With the lines "ab" and
// "cd", from 1 to 4 gives "b", a line feed and "c". A code box takes one position but adds its
// whole code to the result.
QString assistantDocumentText(const QTextDocument& document, int from, int to) {
  QString out;
  bool first = true;
  // The test includes a block that starts exactly at `to`, so a selection ending at the start of a
  // line keeps its last line feed.
  for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
    if (!first) out += QLatin1Char('\n');
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int start = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      // Fragments outside the range come out with start at or past end; this also makes an empty
      // selection yield no text.
      if (start >= end) continue;
      const QTextCharFormat format = fragment.charFormat();
      if (format.objectType() == kCodeBoxObjectType) {
        // Every object character of the fragment is one box of the same code.
        const QString code = format.property(kCodeBoxTextProperty).toString();
        for (int i = start; i < end; ++i) out += code;
      } else {
        out += fragment.text().mid(start - fragment.position(), end - start);
      }
    }
  }
  return out;
}

AssistantMarkdownText::AssistantMarkdownText(QString text, MarkdownStyle style, QWidget* parent)
    : QTextEdit(parent), text_(std::move(text)), style_(std::move(style)) {
  setObjectName(QStringLiteral("assistant-markdown-text"));
  setReadOnly(true);
  setAcceptRichText(false);
  // Selection works by mouse and keyboard, while editing and link activation stay off.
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

// Refills the current document in place, so after showDocumentCopy it is the copy that is
// overwritten with text_.
void AssistantMarkdownText::rebuild() {
  fillAssistantMarkdownDocument(*document(), text_, style_);
  updateGeometry();
}

// Replaces the shown document but leaves text_ as it was, so sourceText does not follow the copy.
// A later setSourceText or setMarkdownStyle goes back to the widget's own text.
void AssistantMarkdownText::showDocumentCopy(const QTextDocument& source) {
  // The editor lets go of its own first document itself; a copy shown before is this one's.
  QPointer<QTextDocument> previous = document()->parent() == this ? document() : nullptr;
  QTextDocument* copy = source.clone(this);
  copy->setDocumentMargin(source.documentMargin());
  // The clone has a layout of its own without the handler; unregistered, its code boxes would have
  // neither size nor picture.
  registerCodeBoxes(*copy);
  // The new document is put in place before the previous one is let go, so the editor does not
  // point at a deleted document. The QPointer covers the case that the switch itself has already
  // removed it.
  setDocument(copy);
  if (previous) previous->deleteLater();
  updateGeometry();
}

// Rounds up so that the last line is not cut: a document 41.2 high asks for 42 plus the frame on
// both sides.
QSize AssistantMarkdownText::sizeHint() const {
  return {QTextEdit::sizeHint().width(), int(std::ceil(document()->size().height())) + 2 * frameWidth()};
}

// Offers plain text alone. The default would copy a code box as its placeholder character instead
// of the code.
QMimeData* AssistantMarkdownText::createMimeDataFromSelection() const {
  const QTextCursor selection = textCursor();
  auto* data = new QMimeData;
  data->setText(assistantDocumentText(*document(), selection.selectionStart(), selection.selectionEnd()));
  return data;
}

// A new width wraps the text differently and so changes its height; the parent layout has to ask
// for the size hint again.
void AssistantMarkdownText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  updateGeometry();
}

}  // namespace app::assistant

/*
 * Implements an editor for lists of links: a parser that remembers its result per line, a
 * formatter that puts pasted links on lines of their own, and a resizable frame with line numbers.
 * A paste is turned into a before and an after value, formatted and applied as one edit. If it
 * brings many unknown lines, it is shown raw and kept in pendingFormat_; the owner then parses the
 * missing lines in the background, adopts them and calls finishPendingFormat. Only the background
 * step runs on other threads, and it leaves the parser's cache alone.
 */
#include "features/downloads/dialogs/batch_url_editor.h"

#include "core/theme/app_colors.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QMimeData>
#include <QtCore/QVariantAnimation>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextBlock>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <algorithm>

namespace app::downloads {

namespace {

qsizetype editorCommonPrefix(const QString& a, const QString& b) {
  const qsizetype limit = std::min(a.size(), b.size());
  const QChar* x = a.constData();
  const QChar* y = b.constData();
  qsizetype i = 0;
  while (i < limit && x[i] == y[i]) ++i;
  return i;
}

// Not reaching into the first `prefix` units of either text.
qsizetype editorCommonSuffix(const QString& a, const QString& b, qsizetype prefix) {
  // The prefix is taken off the limit so that no unit counts twice. From "aa" to "aaa" the prefix
  // is 2 and the limit 0, which leaves exactly one "a" as inserted.
  const qsizetype limit = std::min(a.size(), b.size()) - prefix;
  qsizetype i = 0;
  while (i < limit && a.at(a.size() - 1 - i) == b.at(b.size() - 1 - i)) ++i;
  return i;
}

QString editorLineBreaks(QString text) {
  // The pairs have to go first; replacing single returns first would turn each pair into two line
  // breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QColor editorRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

}  // namespace

// ---- the line parser ----

const BatchUrlLineParser::Line& BatchUrlLineParser::line(const QString& text) {
  // The returned reference points into the hash and holds only until the next insertion, so parse
  // finishes with one line before it asks for another.
  auto found = lines_.constFind(text);
  if (found != lines_.constEnd()) return *found;
  Line parsed;
  parsed.result = core::BatchImportService::parseUrls(text, parsed.keys);
  return *lines_.insert(text, std::move(parsed));
}

// Joins the results of the single lines and counts repeats between them: the same link on two
// lines gives one valid URL and a duplicateCount of 1. Repeats within a line are already counted
// in that line's result.
core::BatchImportResult BatchUrlLineParser::parse(const QString& text, bool prune) {
  core::BatchImportResult out;
  if (text.trimmed().isEmpty()) return out;
  QSet<QString> seen;
  QHash<QString, Line> used;
  qsizetype start = 0;
  // The bound includes size() so that the piece after the last break is visited too. The loop
  // still ends, because start then becomes size() + 1.
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    // Without this a line ending in "\r\n" would get a different cache key than the same line
    // ending in "\n".
    if (stop > start && text.at(stop - 1) == QLatin1Char('\r')) --stop;
    const QString piece = text.mid(start, stop - start);
    start = end + 1;
    if (piece.trimmed().isEmpty()) continue;
    const Line& parsed = line(piece);
    if (prune) used.insert(piece, parsed);
    out.invalidEntries.append(parsed.result.invalidEntries);
    out.duplicateCount += parsed.result.duplicateCount;
    for (qsizetype i = 0; i < parsed.result.validUrls.size(); ++i) {
      if (seen.contains(parsed.keys.at(i))) {
        ++out.duplicateCount;
        continue;
      }
      seen.insert(parsed.keys.at(i));
      out.validUrls.append(parsed.result.validUrls.at(i));
    }
  }
  // Keeps only the lines of this text, so the cache cannot grow with every edit. Pruning with a
  // mere fragment would drop the results of all other lines. A blank text returns earlier and
  // leaves the cache as it was.
  if (prune) lines_ = std::move(used);
  return out;
}

// Splits and trims the same way as parse and must stay that way, or adopted lines would be stored
// under keys that parse never looks up. The set holds views into `text` and lists each missing
// line once.
QStringList BatchUrlLineParser::missingLines(const QString& text) const {
  QStringList missing;
  QSet<QStringView> listed;
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    if (stop > start && text.at(stop - 1) == QLatin1Char('\r')) --stop;
    const QStringView piece = QStringView(text).mid(start, stop - start);
    start = end + 1;
    if (piece.trimmed().isEmpty() || listed.contains(piece)) continue;
    listed.insert(piece);
    const QString line = piece.toString();
    if (!lines_.contains(line)) missing.append(line);
  }
  return missing;
}

QCoro::Task<BatchUrlLineParser::ParsedLines> BatchUrlLineParser::parseInBackground(QStringList lines) {
  // Lines parse independently; chunks keep the pool busy without a task per line.
  constexpr qsizetype kChunk = 500;
  QList<QStringList> chunks;
  for (qsizetype i = 0; i < lines.size(); i += kChunk) chunks.append(lines.mid(i, kChunk));
  // The function captures nothing and fills only local values, so the pool's threads share no
  // state. 1200 lines become chunks of 500, 500 and 200.
  QFuture<ParsedLines> parsed = QtConcurrent::mapped(chunks, [](const QStringList& chunk) {
    ParsedLines out;
    out.reserve(chunk.size());
    for (const QString& text : chunk) {
      Line line;
      line.result = core::BatchImportService::parseUrls(text, line.keys);
      out.append({text, std::move(line)});
    }
    return out;
  });
  // After this the results are ready, so results() does not block; they come in the order of the
  // chunks.
  co_await parsed;
  ParsedLines all;
  all.reserve(lines.size());
  for (const ParsedLines& chunk : parsed.results()) all.append(chunk);
  co_return all;
}

// Changes the cache without a lock, so it has to run on the thread that uses the parser.
void BatchUrlLineParser::adopt(const ParsedLines& parsed) {
  for (const auto& [text, line] : parsed) lines_.insert(text, line);
}

// ---- the formatter ----

BatchUrlEditValue BatchUrlPasteFormatter::formatEditUpdate(const BatchUrlEditValue& oldValue,
                                                           const BatchUrlEditValue& newValue,
                                                           BatchUrlLineParser* parser) {
  if (newValue.composing) return newValue;
  const QString& before = oldValue.text;
  const QString& after = newValue.text;
  const qsizetype p = editorCommonPrefix(before, after);
  const qsizetype s = editorCommonSuffix(before, after, p);
  // What lies between common prefix and suffix is the insertion. One unit or less is typing or
  // deleting and passes unchanged.
  const QString inserted = after.mid(p, after.size() - s - p);
  if (inserted.size() <= 1) return newValue;
  const QString trimmed = inserted.trimmed();
  if (trimmed.isEmpty()) return newValue;
  const core::BatchImportResult parsed =
      parser ? parser->parse(trimmed) : core::BatchImportService::parseUrls(trimmed);
  // A single invalid entry is enough to leave the whole paste as the user made it.
  if (!parsed.hasValidUrls() || !parsed.invalidEntries.isEmpty()) return newValue;

  QString head = after.left(p);
  if (!head.isEmpty() && !head.endsWith(QLatin1Char('\n'))) head += QLatin1Char('\n');
  const QString tail = after.mid(after.size() - s);
  // A break already in the tail is used instead of adding a second one; either way the cursor
  // moves one past it. Pasting 20 units behind "x" gives a head of 2 units and the cursor at 23,
  // on a fresh line.
  const QString separator = tail.startsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n");
  BatchUrlEditValue out;
  out.text = head + trimmed + separator + tail;
  out.cursor = static_cast<int>(head.size() + trimmed.size() + 1);
  return out;
}

// ---- the text area ----

BatchUrlTextArea::BatchUrlTextArea(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("batch-url-import-field"));
  setFrameShape(QFrame::NoFrame);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document()->setDocumentMargin(ResizableBatchUrlEditor::kContentInset);
  setTabChangesFocus(true);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!programmatic_) Q_EMIT userEdited();
  });
}

// Replaces only the part that differs, through a cursor, because setPlainText would clear the undo
// history. From "abXcd" to "abYYcd", prefix and suffix are 2 each, so "X" alone is selected and
// replaced.
void BatchUrlTextArea::applyValue(const BatchUrlEditValue& value, bool joinPrevious) {
  const QString current = toPlainText();
  const qsizetype p = editorCommonPrefix(current, value.text);
  const qsizetype s = editorCommonSuffix(current, value.text, p);
  QTextCursor edit(document());
  // Joining puts this edit into the previous undo step; both branches are closed by the same
  // endEditBlock.
  if (joinPrevious) edit.joinPreviousEditBlock();
  else edit.beginEditBlock();
  edit.setPosition(static_cast<int>(p));
  edit.setPosition(static_cast<int>(current.size() - s), QTextCursor::KeepAnchor);
  edit.insertText(value.text.mid(p, value.text.size() - s - p));
  edit.endEditBlock();
  QTextCursor caret = textCursor();
  caret.setPosition(std::clamp(value.cursor, 0, static_cast<int>(value.text.size())));
  setTextCursor(caret);
  ensureCursorVisible();
}

bool BatchUrlTextArea::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasText() || QPlainTextEdit::canInsertFromMimeData(source);
}

void BatchUrlTextArea::insertFromMimeData(const QMimeData* source) {
  if (!source->hasText() || isReadOnly()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  const QString pasted = editorLineBreaks(source->text());
  const QTextCursor caret = textCursor();
  BatchUrlEditValue oldValue{toPlainText(), caret.position()};
  const int start = caret.selectionStart();
  const int end = caret.selectionEnd();
  BatchUrlEditValue newValue;
  newValue.text = oldValue.text.left(start) + pasted + oldValue.text.mid(end);
  newValue.cursor = static_cast<int>(start + pasted.size());
  const QString block = pasted.trimmed();
  // A new paste makes the texts remembered for an earlier one useless.
  pendingFormat_.reset();
  // The cheap count of line breaks comes first. missingLines then counts different lines not yet
  // in the cache, so a long paste that is already known, or repeats a few lines, is formatted at
  // once.
  if (block.count(QLatin1Char('\n')) + 1 >= BatchUrlLineParser::kBackgroundLines &&
      parser_.missingLines(block).size() >= BatchUrlLineParser::kBackgroundLines) {
    // Shown as pasted at once; the owner parses the lines away from this thread and then asks
    // for the formatting.
    pendingFormat_ = PendingFormat{oldValue, newValue, block};
    // Applied after pendingFormat_ is set, because the edit emits userEdited straight away and a
    // listener may ask for pendingFormatBlock.
    applyValue(newValue);
    return;
  }
  applyValue(BatchUrlPasteFormatter::formatEditUpdate(oldValue, newValue, &parser_));
}

QString BatchUrlTextArea::pendingFormatBlock() const { return pendingFormat_ ? pendingFormat_->block : QString(); }

// Meant to follow adopt; lines still missing from the cache would be parsed here, on the calling
// thread. The pending paste is used up whatever the outcome.
bool BatchUrlTextArea::finishPendingFormat() {
  if (!pendingFormat_) return false;
  const PendingFormat pending = *std::exchange(pendingFormat_, std::nullopt);
  // Any edit made since the paste wins over the formatting.
  if (toPlainText() != pending.pasted.text) return false;
  const BatchUrlEditValue formatted = BatchUrlPasteFormatter::formatEditUpdate(pending.before, pending.pasted, &parser_);
  if (formatted == pending.pasted) return false;
  // Joined to the paste, so that one undo takes back both.
  applyValue(formatted, true);
  return true;
}

void BatchUrlTextArea::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & Qt::ControlModifier)) {
    Q_EMIT confirmRequested();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// ---- the gutter ----

// Paints the numbers of the blocks in view, each at the top of its block, so that a wrapped line
// keeps its one number and the next number moves down with it. It never scrolls on its own.
class BatchUrlLineGutter final : public QWidget {
 public:
  explicit BatchUrlLineGutter(BatchUrlTextArea* text, QWidget* parent) : QWidget(parent), text_(text) {
    setObjectName(QStringLiteral("batch-url-gutter"));
    setFixedWidth(ResizableBatchUrlEditor::kGutterWidth);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(text_, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int) { update(); });
  }

  // `line` counts from 0, and the height covers all wrapped rows of that line.
  int rowHeight(int line) const {
    const QTextBlock block = text_->document()->findBlockByNumber(line);
    if (!block.isValid()) return -1;
    return qRound(text_->blockBoundingRect(block).height());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    QFont small = text_->font();
    // 12 points become 10.5, and 8 points stop at 7. A font sized in pixels reports -1 and also
    // gets 7.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.5));
    painter.setFont(small);
    painter.setPen(editorRgba(theme::AppColors::roles().textMuted));
    // Block positions are relative to the text's viewport; this shifts them into the gutter's own
    // coordinates, both measured in the shared parent.
    const int offset = text_->viewport()->mapTo(parentWidget(), QPoint(0, 0)).y() - y();
    QTextBlock block = text_->firstVisibleBlock();
    const QPointF origin = text_->contentOffset();
    const int lineHeight = text_->fontMetrics().height();
    while (block.isValid()) {
      const QRectF box = text_->blockBoundingGeometry(block).translated(origin);
      const int top = qRound(box.top()) + offset;
      // Blocks follow each other downwards, so the first one below the area to repaint ends the
      // loop.
      if (top > event->rect().bottom()) break;
      if (block.isVisible() && qRound(box.bottom()) + offset >= event->rect().top()) {
        const QTextLayout* layout = block.layout();
        const int firstLine = layout && layout->lineCount() > 0 ? qRound(layout->lineAt(0).y()) : 0;
        painter.drawText(QRect(0, top + firstLine, width() - 6, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(block.blockNumber() + 1));
      }
      block = block.next();
    }
  }

 private:
  BatchUrlTextArea* text_;
};

// ---- the editor ----

ResizableBatchUrlEditor::ResizableBatchUrlEditor(const QString& initialText, const QString& hint, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("batch-url-editor"));
  setFrameShape(QFrame::NoFrame);
  setFixedHeight(kInitialHeight);
  text_ = new BatchUrlTextArea(this);
  text_->setPlaceholderText(hint);
  // Keeps the initial text from being reported as an edit by the user.
  text_->programmatic_ = true;
  text_->setPlainText(initialText);
  text_->programmatic_ = false;
  QTextCursor end = text_->textCursor();
  end.movePosition(QTextCursor::End);
  text_->setTextCursor(end);
  text_->viewport()->setAutoFillBackground(false);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
  text_->installEventFilter(this);
  gutter_ = new BatchUrlLineGutter(text_, this);
  gutter_->setAccessibleName(QString());
  handle_ = new QWidget(this);
  handle_->setObjectName(QStringLiteral("batch-url-resize-handle"));
  handle_->setFixedHeight(kHandleHeight);
  handle_->setCursor(Qt::SizeVerCursor);
  handle_->installEventFilter(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(gutter_);
  row->addWidget(text_, 1);
  column->addLayout(row, 1);
  column->addWidget(handle_);

  heightAnimation_ = new QVariantAnimation(this);
  heightAnimation_->setDuration(80);
  heightAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(heightAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setFixedHeight(value.toInt()); });
}

ResizableBatchUrlEditor::~ResizableBatchUrlEditor() = default;

QWidget* ResizableBatchUrlEditor::gutter() const { return gutter_; }

int ResizableBatchUrlEditor::gutterRowHeight(int line) const { return gutter_->rowHeight(line); }

int ResizableBatchUrlEditor::lineCount() const { return text_->document()->blockCount(); }

// Adds to the target and not to the current height, so quick repeats add up even while the
// animation is still running: twice 20 gives 40, within the limits.
void ResizableBatchUrlEditor::resizeBy(int delta) { animateTo(target_ + delta); }

void ResizableBatchUrlEditor::animateTo(int height) {
  target_ = std::clamp(height, kMinHeight, kMaxHeight);
  heightAnimation_->stop();
  // Starts from the height shown now, so an interrupted animation goes on without a jump.
  heightAnimation_->setStartValue(this->height());
  heightAnimation_->setEndValue(target_);
  heightAnimation_->start();
}

bool ResizableBatchUrlEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    update();
  }
  if (watched == handle_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) break;
        dragging_ = true;
        dragStartY_ = qRound(press->globalPosition().y());
        dragStartHeight_ = target_;
        return true;
      }
      case QEvent::MouseMove: {
        if (!dragging_) break;
        auto* move = static_cast<QMouseEvent*>(event);
        // Measured from the press and not from the last move, so clamping at a limit adds no
        // drift. Global positions are needed because the handle itself moves with the height:
        // pressed at 500 with height 200, a move to 530 asks for 230.
        animateTo(dragStartHeight_ + qRound(move->globalPosition().y()) - dragStartY_);
        return true;
      }
      case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
      // Draws the grip, two strokes 20 wide and 4 apart, and returns true so that the plain
      // widget's own painting is skipped.
      case QEvent::Paint: {
        QPainter painter(handle_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(editorRgba(theme::AppColors::roles().textMuted), 1.5, Qt::SolidLine, Qt::RoundCap));
        const int cx = handle_->width() / 2;
        const int cy = handle_->height() / 2;
        painter.drawLine(cx - 10, cy - 2, cx + 10, cy - 2);
        painter.drawLine(cx - 10, cy + 2, cx + 10, cy + 2);
        return true;
      }
      default: break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void ResizableBatchUrlEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const theme::AppSemanticColors roles = theme::AppColors::roles();
  const bool focused = text_->hasFocus();
  const qreal border = focused ? 1.5 : 1.0;
  // A pen is centred on its path, so the box shrinks by half the border, 0.75 when focused, to
  // keep the stroke inside the widget.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setBrush(editorRgba(roles.surface1));
  painter.setPen(QPen(editorRgba(focused ? roles.focus : roles.border), border));
  painter.drawRoundedRect(box, 10, 10);
}

}  // namespace app::downloads

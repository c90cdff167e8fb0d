/*
 * Turns pasted or typed text into counted links, one line at a time, and shows it beside a
 * numbered gutter in a resizable frame. A document change reaches followChange(), which hands the
 * touched blocks to the tally; the tally takes their parses from the parser's store or marks them
 * as waiting. A large paste goes to the thread pool, and absorbAnswers() brings the answers back
 * in slices before linesParsed() is emitted. The paste formatter then works from the same store.
 * Tally slots and document blocks have to stay in step, one slot per block in the same order.
 */
#include "features/download_views/dialogs/batch_url_editor.h"

#include "core/utils/detached_task.h"
#include "widgets/theme/app_colors.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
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

namespace app::download_views {

namespace {

// Counts UTF-16 units, which are also what QTextCursor positions count, so the result can be used
// directly as a position in the document.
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
  // Subtracting the prefix keeps the two ranges from overlapping. From "aa" to "aaa" the prefix is
  // 2 and the limit 0, so the change is the one "a" at index 2; without it the suffix would be 2
  // and the length of the change negative.
  const qsizetype limit = std::min(a.size(), b.size()) - prefix;
  qsizetype i = 0;
  while (i < limit && a.at(a.size() - 1 - i) == b.at(b.size() - 1 - i)) ++i;
  return i;
}

QString editorLineBreaks(QString text) {
  // The pair goes first: replacing the lone carriage returns before it would turn one Windows line
  // end into two line breaks and add a blank line.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QColor editorRgba(QRgb rgb) { return QColor::fromRgba(rgb); }

// A block's text as toPlainText() gives it: line and paragraph separators are line breaks and a
// no-break space is a space.
QString editorBlockText(const QTextBlock& block) {
  QString text = block.text();
  const auto special = [](QChar c) {
    const char16_t u = c.unicode();
    return u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == QChar::Nbsp || u == 0xfdd0 ||
           u == 0xfdd1;
  };
  // Most text has none of these characters, and returning here leaves the string shared instead of
  // detaching it in the loop below.
  if (std::none_of(text.cbegin(), text.cend(), special)) return text;
  for (QChar& c : text) {
    // Tested before special(), which accepts the no-break space as well and would turn it into a
    // line break.
    if (c == QChar::Nbsp) c = QLatin1Char(' ');
    else if (special(c)) c = QLatin1Char('\n');
  }
  return text;
}

}  // namespace

// ---- the line parser ----

BatchUrlLineParser::LinePtr BatchUrlLineParser::get(const QString& text) {
  // The key is the line exactly as given, spaces included, so two lines that differ only in outer
  // spaces are parsed and kept apart.
  auto found = lines_.constFind(text);
  if (found != lines_.constEnd()) return *found;
  auto parsed = std::make_shared<Line>();
  // The keys run parallel to validUrls: index i in one belongs to index i in the other, and the
  // loops that look for repeats across lines depend on it.
  parsed->result = core::BatchImportService::parseUrls(text, parsed->keys);
  return *lines_.insert(text, std::move(parsed));
}

// Splits the text at line breaks, takes each non-blank line's parse from get() and joins them in
// order. The first link with a given key is kept and later ones raise the duplicate count: lines
// A, B, A give the valid links A, B and one duplicate on top of those found within single lines.
core::BatchImportResult BatchUrlLineParser::parse(const QString& text, bool prune) {
  core::BatchImportResult out;
  if (text.trimmed().isEmpty()) return out;
  QSet<QString> seen;
  QHash<QString, LinePtr> used;
  qsizetype start = 0;
  // The bound includes the size because the last line may have no line break after it. There `end`
  // becomes the size, `start` becomes size + 1 and the loop ends.
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    // A carriage return before the break is left out of the key, so "x\r\n" and "x\n" share one
    // kept parse.
    if (stop > start && text.at(stop - 1) == QLatin1Char('\r')) --stop;
    const QString piece = text.mid(start, stop - start);
    start = end + 1;
    if (piece.trimmed().isEmpty()) continue;
    const LinePtr parsed = get(piece);
    if (prune) used.insert(piece, parsed);
    out.invalidEntries.append(parsed->result.invalidEntries);
    out.duplicateCount += parsed->result.duplicateCount;
    for (qsizetype i = 0; i < parsed->result.validUrls.size(); ++i) {
      if (seen.contains(parsed->keys.at(i))) {
        ++out.duplicateCount;
        continue;
      }
      seen.insert(parsed->keys.at(i));
      out.validUrls.append(parsed->result.validUrls.at(i));
    }
  }
  // The replacement holds the same shared parses, so pruning parses nothing again; lines missing
  // from this text simply drop out of the store.
  if (prune) lines_ = std::move(used);
  return out;
}

bool BatchUrlLineParser::onlyLinks(const QString& text) {
  bool links = false;
  qsizetype start = 0;
  while (start <= text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    if (stop > start && text.at(stop - 1) == QLatin1Char('\r')) --stop;
    const QStringView piece = QStringView(text).mid(start, stop - start);
    start = end + 1;
    // Blank lines are neither links nor errors, so a text made of nothing else ends with `links`
    // still false.
    if (piece.trimmed().isEmpty()) continue;
    const LinePtr line = get(piece.toString());
    if (!line->result.invalidEntries.isEmpty()) return false;
    links = links || line->result.hasValidUrls();
  }
  return links;
}

QStringList BatchUrlLineParser::missingLines(const QString& text) const {
  QStringList missing;
  // The views point into `text`, which outlives the set; a string is allocated only for a line
  // seen for the first time.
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

// The list is taken by value because the coroutine suspends: its frame has to own the lines, as a
// reference could outlive the caller's list.
QCoro::Task<BatchUrlLineParser::ParsedLines> BatchUrlLineParser::parseInBackground(QStringList lines) {
  // Lines parse independently; chunks keep the pool busy without a task per line.
  constexpr qsizetype kChunk = 500;
  QList<QStringList> chunks;
  // 1200 lines become chunks of 500, 500 and 200; mid() cuts the last one short at the end of the
  // list.
  for (qsizetype i = 0; i < lines.size(); i += kChunk) chunks.append(lines.mid(i, kChunk));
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
  // Suspends without blocking the calling thread. The results come back in the order of the
  // chunks, so the joined list has the order of `lines` whichever chunk finished first.
  co_await parsed;
  ParsedLines all;
  all.reserve(lines.size());
  for (const ParsedLines& chunk : parsed.results()) all.append(chunk);
  co_return all;
}

void BatchUrlLineParser::adopt(const ParsedLines& parsed, qsizetype from, qsizetype count) {
  // The end is capped at the list's size, so a caller may step by a fixed count: 3200 lines in
  // steps of 1500 cover 0 to 1499, 1500 to 2999 and 3000 to 3199.
  const qsizetype end = count < 0 ? parsed.size() : std::min(parsed.size(), from + count);
  lines_.reserve(lines_.size() + end - from);
  for (qsizetype i = from; i < end; ++i) {
    const auto& [text, line] = parsed.at(i);
    // A line kept in the meantime keeps its present parse object, which tally slots may already
    // share.
    if (!lines_.contains(text)) lines_.insert(text, std::make_shared<const Line>(line));
  }
}

// Dropping a line here does not invalidate a tally slot that uses it, since the slot holds its own
// shared pointer.
void BatchUrlLineParser::retain(const QSet<QString>& texts) {
  for (auto it = lines_.begin(); it != lines_.end();) {
    if (texts.contains(it.key())) ++it;
    else it = lines_.erase(it);
  }
}

// ---- the tally ----

BatchUrlLineTally::BatchUrlLineTally() { slots_.emplace_back(); }

// Adds a line's numbers to the sums with sign 1 and takes them out with -1. The two have to be
// paired with the same parse, or the sums drift. A key is erased when its count reaches zero, so
// the size of keys_ is the number of distinct valid links.
void BatchUrlLineTally::count(const BatchUrlLineParser::Line& line, int sign) {
  invalid_ += sign * line.result.invalidEntries.size();
  within_ += sign * line.result.duplicateCount;
  occurrences_ += sign * line.keys.size();
  for (const QString& key : line.keys) {
    if (sign > 0) {
      ++keys_[key];
      continue;
    }
    auto found = keys_.find(key);
    if (found != keys_.end() && --*found <= 0) keys_.erase(found);
  }
}

// Takes the leaving lines out of the sums, decides whether the new ones may be parsed here, counts
// or queues them, and then changes the slots. The subtraction has to come first because it reads
// the old slots.
void BatchUrlLineTally::replace(qsizetype first, qsizetype removed, const QStringList& texts,
                                BatchUrlLineParser& parser, qsizetype parseLimit) {
  first = std::clamp<qsizetype>(first, 0, size());
  removed = std::clamp<qsizetype>(removed, 0, size() - first);
  // The edit can shift the slots or put waiting lines before the place where fill() stopped, so
  // its next pass starts at the front.
  fillFrom_ = 0;
  for (qsizetype i = first; i < first + removed; ++i) {
    const Slot& gone = slots_[static_cast<std::size_t>(i)];
    if (gone.blank) continue;
    --nonBlank_;
    if (gone.line) count(*gone.line, -1);
    else --pending_;
  }
  // How many new lines the parser does not keep: few are parsed here, many wait for the pool.
  qsizetype fresh = 0;
  QSet<QStringView> seen;
  for (const QString& text : texts) {
    // Counting stops at the limit, since the exact number beyond it makes no difference. Repeats
    // within `texts` count once because they cost one parse.
    if (fresh >= parseLimit) break;
    if (text.trimmed().isEmpty() || seen.contains(QStringView(text))) continue;
    seen.insert(QStringView(text));
    if (!parser.find(text)) ++fresh;
  }
  const bool parseNow = fresh < parseLimit;
  std::vector<Slot> added;
  added.reserve(static_cast<std::size_t>(texts.size()));
  for (const QString& text : texts) {
    Slot slot;
    slot.text = text;
    slot.blank = text.trimmed().isEmpty();
    if (!slot.blank) {
      ++nonBlank_;
      // When too many lines are new, find() is used for the whole batch: known lines are still
      // counted at once and the rest wait, so this call parses nothing.
      slot.line = parseNow ? parser.get(text) : parser.find(text);
      if (slot.line) count(*slot.line, 1);
      else ++pending_;
    }
    added.push_back(std::move(slot));
  }
  const auto at = slots_.begin() + first;
  // Slots present on both sides are overwritten in place, and only the difference is erased or
  // inserted. One line replaced by three overwrites one slot and inserts two after it, so the
  // lines below move once.
  const qsizetype common = std::min<qsizetype>(removed, static_cast<qsizetype>(added.size()));
  std::move(added.begin(), added.begin() + common, at);
  if (removed > common) {
    slots_.erase(at + common, at + removed);
  } else {
    slots_.insert(at + common, std::make_move_iterator(added.begin() + common), std::make_move_iterator(added.end()));
  }
}

QStringList BatchUrlLineTally::pendingTexts(const QSet<QString>& asked) const {
  QStringList texts;
  if (pending_ == 0) return texts;
  QSet<QStringView> seen;
  for (const Slot& slot : slots_) {
    // A slot that is neither blank nor parsed is a waiting one; repeats of its text are listed
    // once because one parse serves them all.
    if (slot.blank || slot.line || seen.contains(QStringView(slot.text))) continue;
    seen.insert(QStringView(slot.text));
    if (!asked.contains(slot.text)) texts.append(slot.text);
  }
  return texts;
}

bool BatchUrlLineTally::fill(const BatchUrlLineParser& parser, qsizetype budget) {
  if (pending_ == 0) {
    fillFrom_ = 0;
    return true;
  }
  // Makes room up front for about one key per waiting line, so that the table is not rehashed
  // again and again while a large paste is counted.
  keys_.reserve(keys_.size() + pending_);
  qsizetype looked = 0;
  for (std::size_t i = fillFrom_; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.blank || slot.line) continue;
    // Checked before the lookup, so slot i has not been looked at yet and is the right place to
    // resume. With 4000 waiting lines and a budget of 1500, the calls look at 1500, 1500 and 1000
    // and return false, false, true.
    if (budget >= 0 && looked >= budget) {
      fillFrom_ = i;
      return false;
    }
    ++looked;
    slot.line = parser.find(slot.text);
    // A miss uses up budget too, and the line goes on waiting. A result of true therefore means
    // the pass reached the end, not that pendingCount() is zero.
    if (!slot.line) continue;
    count(*slot.line, 1);
    --pending_;
  }
  fillFrom_ = 0;
  return true;
}

BatchUrlLineTally::Counts BatchUrlLineTally::counts() const {
  Counts counts;
  counts.valid = static_cast<int>(keys_.size());
  counts.invalid = static_cast<int>(invalid_);
  // Every occurrence of a key beyond its first is a repeat across lines. For lines A, A, B there
  // are 3 occurrences and 2 distinct keys, giving 1 duplicate, to which the repeats inside single
  // lines are added.
  counts.duplicates = static_cast<int>(within_ + occurrences_ - keys_.size());
  return counts;
}

// Walks every slot, unlike counts(), because the links have to come out in line order with the
// first occurrence kept.
core::BatchImportResult BatchUrlLineTally::result() const {
  core::BatchImportResult out;
  QSet<QString> seen;
  seen.reserve(keys_.size());
  for (const Slot& slot : slots_) {
    if (!slot.line) continue;
    const BatchUrlLineParser::Line& line = *slot.line;
    out.invalidEntries.append(line.result.invalidEntries);
    out.duplicateCount += line.result.duplicateCount;
    for (qsizetype i = 0; i < line.result.validUrls.size(); ++i) {
      if (seen.contains(line.keys.at(i))) {
        ++out.duplicateCount;
        continue;
      }
      seen.insert(line.keys.at(i));
      out.validUrls.append(line.result.validUrls.at(i));
    }
  }
  return out;
}

// Waiting lines are included, although they have no parse yet.
QSet<QString> BatchUrlLineTally::texts() const {
  QSet<QString> texts;
  texts.reserve(static_cast<qsizetype>(slots_.size()));
  for (const Slot& slot : slots_) {
    if (!slot.blank) texts.insert(slot.text);
  }
  return texts;
}

// ---- the formatter ----

BatchUrlEditValue BatchUrlPasteFormatter::formatEditUpdate(const BatchUrlEditValue& oldValue,
                                                           const BatchUrlEditValue& newValue,
                                                           BatchUrlLineParser* parser) {
  // Text still being composed by an input method is left alone, as moving it to another line would
  // disturb the composition.
  if (newValue.composing) return newValue;
  const QString& before = oldValue.text;
  const QString& after = newValue.text;
  // The edit is found by comparing the two texts: what lies between the common prefix and the
  // common suffix counts as inserted. Text that a selection lost plays no part in the decision.
  const qsizetype p = editorCommonPrefix(before, after);
  const qsizetype s = editorCommonSuffix(before, after, p);
  const QString inserted = after.mid(p, after.size() - s - p);
  // A single character is taken as typing and an empty insertion as a deletion; neither is
  // rearranged.
  if (inserted.size() <= 1) return newValue;
  const QString trimmed = inserted.trimmed();
  if (trimmed.isEmpty()) return newValue;
  if (parser) {
    if (!parser->onlyLinks(trimmed)) return newValue;
  } else {
    const core::BatchImportResult parsed = core::BatchImportService::parseUrls(trimmed);
    if (!parsed.hasValidUrls() || !parsed.invalidEntries.isEmpty()) return newValue;
  }

  // The block gets a line of its own: a break is added before it unless it starts a line, and one
  // after it unless the tail already begins with one.
  QString head = after.left(p);
  if (!head.isEmpty() && !head.endsWith(QLatin1Char('\n'))) head += QLatin1Char('\n');
  const QString tail = after.mid(after.size() - s);
  const QString separator = tail.startsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n");
  BatchUrlEditValue out;
  out.text = head + trimmed + separator + tail;
  // The extra 1 steps over the break after the block, whether that is the separator or the tail's
  // own. A link of 8 characters pasted after "abc" gives a head of 4 and a cursor of 13, the start
  // of the new last line.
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
  // Connected before the text control's own slots, so the counts are current when textChanged
  // reaches the dialog.
  connect(document(), &QTextDocument::contentsChange, this, &BatchUrlTextArea::followChange);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!programmatic_) Q_EMIT userEdited();
  });
}

void BatchUrlTextArea::followChange(int position, int, int added) {
  QTextDocument* doc = document();
  QTextBlock firstBlock = doc->findBlock(position);
  // A reported range can reach past the last valid position, where findBlock() finds nothing; the
  // last block stands in for it.
  if (!firstBlock.isValid()) firstBlock = doc->lastBlock();
  QTextBlock lastBlock = doc->findBlock(position + added);
  if (!lastBlock.isValid()) lastBlock = doc->lastBlock();
  const qsizetype first = firstBlock.blockNumber();
  const qsizetype last = std::max(first, static_cast<qsizetype>(lastBlock.blockNumber()));
  // Blocks before the first and after the last are the ones they were; the difference in the
  // number of blocks says how many the edit took away.
  const qsizetype removed = (last - first + 1) - (doc->blockCount() - tally_.size());
  // Numbers that do not fit the tally mean that slots and blocks are out of step. Reading the
  // whole document again restores the match instead of replacing the wrong slots.
  if (removed < 0 || first + removed > tally_.size()) {
    recountAll();
    return;
  }
  QStringList texts;
  texts.reserve(last - first + 1);
  for (QTextBlock block = firstBlock; block.isValid(); block = block.next()) {
    texts.append(editorBlockText(block));
    if (block == lastBlock) break;
  }
  tally_.replace(first, removed, texts, parser_);
  if (tally_.size() != doc->blockCount()) recountAll();
}

// Parses already kept are reused, so this costs a walk over the blocks plus the parsing of unknown
// lines, which wait if there are too many of them.
void BatchUrlTextArea::recountAll() {
  QStringList texts;
  texts.reserve(document()->blockCount());
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) texts.append(editorBlockText(block));
  tally_.replace(0, tally_.size(), texts, parser_);
}

void BatchUrlTextArea::applyValue(const BatchUrlEditValue& value, bool joinPrevious) {
  const QString current = toPlainText();
  // Replacing just the differing middle keeps the edit small: from "ab" to "axb" it selects
  // nothing at position 1 and inserts "x". It also means followChange() has only the touched
  // blocks to recount.
  const qsizetype p = editorCommonPrefix(current, value.text);
  const qsizetype s = editorCommonSuffix(current, value.text, p);
  QTextCursor edit(document());
  // Joining makes a single undo take back both the raw paste and its formatting.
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
  // Normalised before anything is computed from it, because the line count below and the later
  // comparison with toPlainText() both expect plain line feeds.
  const QString pasted = editorLineBreaks(source->text());
  QTextCursor caret = textCursor();
  BatchUrlEditValue oldValue{toPlainText(), caret.position()};
  const int start = caret.selectionStart();
  const int end = caret.selectionEnd();
  BatchUrlEditValue newValue;
  newValue.text = oldValue.text.left(start) + pasted + oldValue.text.mid(end);
  newValue.cursor = static_cast<int>(start + pasted.size());
  // A new paste replaces one whose formatting still waits; the older one's expected text will no
  // longer match the document.
  pendingFormat_.reset();
  // Counting breaks is a cheap first test: a paste with fewer lines than the threshold cannot have
  // that many missing ones.
  if (pasted.count(QLatin1Char('\n')) + 1 >= BatchUrlLineParser::kBackgroundLines) {
    // Many new lines start on the pool before they go into the document, which takes a while.
    QStringList missing = parser_.missingLines(pasted);
    // Lines already sent to the pool are left out, so pasting the same block twice does not parse
    // it twice.
    missing.removeIf([this](const QString& line) { return asked_.contains(line); });
    if (missing.size() >= BatchUrlLineParser::kBackgroundLines) parseInBackground(std::move(missing));
  }
  // The paste goes in as pasted, and the count of its lines tells whether they are known or few
  // enough to parse here: then it is formatted at once, in the same undo step. Otherwise it waits
  // for the thread pool and the owner asks for the formatting once the counts are in.
  const qsizetype waitingBefore = tally_.pendingCount();
  // Keeps textChanged from emitting userEdited() for the raw text. The signal is sent further
  // down, once it is settled whether the formatting happens now. The tally is still updated, as
  // followChange() does not look at this flag.
  programmatic_ = true;
  caret.beginEditBlock();
  caret.insertText(pasted);
  caret.endEditBlock();
  programmatic_ = false;
  setTextCursor(caret);
  ensureCursorVisible();
  if (tally_.pendingCount() > waitingBefore) {
    pendingFormat_ = PendingFormat{oldValue, newValue};
    Q_EMIT userEdited();
    return;
  }
  const BatchUrlEditValue formatted = BatchUrlPasteFormatter::formatEditUpdate(oldValue, newValue, &parser_);
  if (formatted == newValue) {
    Q_EMIT userEdited();
    return;
  }
  // The flag is clear again here, so the changed text reports itself through textChanged and needs
  // no separate userEdited().
  applyValue(formatted, true);
}


void BatchUrlTextArea::parseInBackground(QStringList lines) {
  if (lines.isEmpty()) return;
  // Has to happen before the list is moved into the coroutine below.
  for (const QString& line : std::as_const(lines)) asked_.insert(line);
  ++requests_;
  // The lambda captures nothing and takes its data as parameters, which live in the coroutine
  // frame; captures would be gone with the lambda while the coroutine is suspended.
  core::runDetached(
      [](QPointer<BatchUrlTextArea> self, QStringList texts) -> QCoro::Task<void> {
        BatchUrlLineParser::ParsedLines parsed = co_await BatchUrlLineParser::parseInBackground(std::move(texts));
        // The widget can be destroyed while the pool works, so the pointer is checked before the
        // first access to a member.
        if (!self) co_return;
        --self->requests_;
        self->answers_.append(std::move(parsed));
        // If a round of slices is already running, it finds the new answer in the list by itself;
        // starting a second one would have two timers sharing absorbed_.
        if (!self->absorbing_) self->absorbAnswers();
      }(QPointer<BatchUrlTextArea>(this), std::move(lines)),
      QStringLiteral("[Batch]"));
}

// Runs in two phases: first the answers move into the parser, then the tally counts its waiting
// lines from there. An answer that arrives during the second phase is taken on the next turn,
// since the list is checked first.
void BatchUrlTextArea::absorbAnswers() {
  // An answer is taken in slices, one per turn of the event loop, so that the window keeps
  // painting while thousands of lines are kept and counted.
  constexpr qsizetype kSlice = 1500;
  absorbing_ = true;
  // With this object as the timer's context, a pending call is dropped when the widget is
  // destroyed.
  const auto later = [this] { QTimer::singleShot(0, this, &BatchUrlTextArea::absorbAnswers); };
  if (!answers_.isEmpty()) {
    BatchUrlLineParser::ParsedLines& next = answers_.front();
    parser_.adopt(next, absorbed_, kSlice);
    absorbed_ += kSlice;
    // absorbed_ may step past the end, which adopt() allows for. The reference `next` is dead
    // after removeFirst(), so nothing below may use it.
    if (absorbed_ >= next.size()) {
      answers_.removeFirst();
      absorbed_ = 0;
    }
    later();
    return;
  }
  if (!tally_.fill(parser_, kSlice)) {
    later();
    return;
  }
  // Cleared before the signal, so a slot that asks isParsing() gets the state after this round.
  // The asked texts are forgotten only when no request is left, as otherwise lines still on the
  // pool could be sent again.
  absorbing_ = false;
  if (requests_ == 0) asked_.clear();
  Q_EMIT linesParsed();
}

// Meant to run after linesParsed(). The formatter reads lines through get(), so a line not kept by
// then would be parsed on this thread.
bool BatchUrlTextArea::finishPendingFormat() {
  if (!pendingFormat_) return false;
  // Emptied before any test, so a waiting paste gets one attempt whatever the outcome.
  const PendingFormat pending = *std::exchange(pendingFormat_, std::nullopt);
  // If the text has changed since the paste, the stored positions no longer fit it and the text
  // stays as it is.
  if (toPlainText() != pending.pasted.text) return false;
  const BatchUrlEditValue formatted = BatchUrlPasteFormatter::formatEditUpdate(pending.before, pending.pasted, &parser_);
  if (formatted == pending.pasted) return false;
  applyValue(formatted, true);
  return true;
}

void BatchUrlTextArea::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // A mask test rather than equality, because Enter on the keypad carries a modifier of its own.
  // Returning without the base class keeps the line break out of the text.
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
    // The text area sends this when it scrolls or its contents need repainting, which keeps the
    // numbers level with their lines.
    connect(text_, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int) { update(); });
  }

  int rowHeight(int line) const {
    const QTextBlock block = text_->document()->findBlockByNumber(line);
    if (!block.isValid()) return -1;
    return qRound(text_->blockBoundingRect(block).height());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    QFont small = text_->font();
    // 10 points become 8.5, and 8 stop at 7. A font sized in pixels reports -1 and also ends at 7.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1.5));
    painter.setFont(small);
    painter.setPen(editorRgba(theme::AppColors::roles().textMuted));
    // Block positions are relative to the text's viewport, while painting uses the gutter's
    // coordinates. Mapping through the common parent gives the vertical distance between the two.
    const int offset = text_->viewport()->mapTo(parentWidget(), QPoint(0, 0)).y() - y();
    QTextBlock block = text_->firstVisibleBlock();
    const QPointF origin = text_->contentOffset();
    const int lineHeight = text_->fontMetrics().height();
    while (block.isValid()) {
      const QRectF box = text_->blockBoundingGeometry(block).translated(origin);
      const int top = qRound(box.top()) + offset;
      // Blocks come from top to bottom, so the first one below the dirty area ends the walk and a
      // long text costs no more than what is in view.
      if (top > event->rect().bottom()) break;
      if (block.isVisible() && qRound(box.bottom()) + offset >= event->rect().top()) {
        const QTextLayout* layout = block.layout();
        // The number is aligned with the block's first laid-out row, not with the middle of a
        // wrapped block.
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
  // The initial text must not count as a user edit. The tally follows it all the same, so the
  // counts are there as soon as the constructor is done.
  text_->programmatic_ = true;
  text_->setPlainText(initialText);
  text_->programmatic_ = false;
  QTextCursor end = text_->textCursor();
  end.movePosition(QTextCursor::End);
  text_->setTextCursor(end);
  // The viewport and the style sheet leave the background empty, so the rounded box from
  // paintEvent() shows through.
  text_->viewport()->setAutoFillBackground(false);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; }"));
  text_->installEventFilter(this);
  gutter_ = new BatchUrlLineGutter(text_, this);
  gutter_->setAccessibleName(QString());
  handle_ = new QWidget(this);
  handle_->setObjectName(QStringLiteral("batch-url-resize-handle"));
  handle_->setFixedHeight(kHandleHeight);
  handle_->setCursor(Qt::SizeVerCursor);
  // The handle is a plain QWidget; its dragging and its painting are both done in eventFilter().
  handle_->installEventFilter(this);

  auto* column = new QVBoxLayout(this);
  // The margin leaves room for the painted border, which is at most 1.5 wide.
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

// Adds to the target, not to the present height, so quick calls add up while the animation runs:
// two steps of 40 from 196 lead to 276.
void ResizableBatchUrlEditor::resizeBy(int delta) { animateTo(target_ + delta); }

void ResizableBatchUrlEditor::animateTo(int height) {
  target_ = std::clamp(height, kMinHeight, kMaxHeight);
  heightAnimation_->stop();
  // Starting from the height shown now lets a new target take over in mid-animation without a
  // jump.
  heightAnimation_->setStartValue(this->height());
  heightAnimation_->setEndValue(target_);
  heightAnimation_->start();
}

bool ResizableBatchUrlEditor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == text_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The border depends on focus, so the frame repaints; the event itself still goes on to the
    // text area.
    update();
  }
  if (watched == handle_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton) break;
        dragging_ = true;
        // Global coordinates are needed because the handle moves with the lower edge as the frame
        // grows. A press at 500 with height 196 and a move to 540 gives 236; a move to 900 asks
        // for 596 and is clamped to 360.
        dragStartY_ = qRound(press->globalPosition().y());
        dragStartHeight_ = target_;
        return true;
      }
      case QEvent::MouseMove: {
        if (!dragging_) break;
        auto* move = static_cast<QMouseEvent*>(event);
        animateTo(dragStartHeight_ + qRound(move->globalPosition().y()) - dragStartY_);
        return true;
      }
      case QEvent::MouseButtonRelease:
        dragging_ = false;
        return true;
      case QEvent::Paint: {
        QPainter painter(handle_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(editorRgba(theme::AppColors::roles().textMuted), 1.5, Qt::SolidLine, Qt::RoundCap));
        const int cx = handle_->width() / 2;
        const int cy = handle_->height() / 2;
        painter.drawLine(cx - 10, cy - 2, cx + 10, cy - 2);
        painter.drawLine(cx - 10, cy + 2, cx + 10, cy + 2);
        // Returning true ends the paint event here, so the two grip lines are all that is drawn
        // for the handle.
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
  // The pen is centred on the outline, so insetting by half its width keeps the whole stroke
  // inside the widget: 0.75 on each side with focus, 0.5 without.
  const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setBrush(editorRgba(roles.surface1));
  painter.setPen(QPen(editorRgba(focused ? roles.focus : roles.border), border));
  painter.drawRoundedRect(box, 10, 10);
}

}  // namespace app::download_views

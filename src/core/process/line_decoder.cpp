/*
 * Decodes chunks in two stages: feed() holds back an unfinished UTF-8 sequence, then split() looks
 * for terminators and append() applies the length limit. Held bytes, partial text and two flags
 * carry over between calls, so each stream needs its own decoder and its chunks in order. finish()
 * flushes and resets them.
 */
#include "core/process/line_decoder.h"

#include <algorithm>
#include <utility>

namespace app::core {

namespace {

// Length of `bytes` without an incomplete UTF-8 sequence at its end.
qsizetype completeUtf8Length(const QByteArray& bytes) {
  const qsizetype size = bytes.size();
  qsizetype lead = size - 1;
  int continuation = 0;
  while (lead >= 0 && continuation < 3 && (static_cast<uchar>(bytes[lead]) & 0xC0) == 0x80) {
    --lead;
    ++continuation;
  }
  if (lead < 0) return size;
  const auto byte = static_cast<uchar>(bytes[lead]);
  const int needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  // For a chunk ending in E2 82, the lead E2 needs three bytes and has two, so the cut falls
  // before E2. Malformed endings are not held back but left to fromUtf8().
  return needed > continuation + 1 ? lead : size;
}

}  // namespace

Utf8LineDecoder::Utf8LineDecoder(qsizetype maxLineLength) : maxLineLength_(std::max<qsizetype>(maxLineLength, 1)) {}

Utf8LineDecoder::Lines Utf8LineDecoder::feed(const QByteArray& chunk) {
  QByteArray bytes = heldBytes_ + chunk;
  const qsizetype complete = completeUtf8Length(bytes);
  heldBytes_ = bytes.mid(complete);
  bytes.truncate(complete);
  Lines out;
  split(QString::fromUtf8(bytes), out);
  return out;
}

Utf8LineDecoder::Lines Utf8LineDecoder::finish() {
  Lines out;
  if (!heldBytes_.isEmpty()) split(QString::fromUtf8(std::exchange(heldBytes_, {})), out);
  if (!partial_.isEmpty()) out.lines.append(std::exchange(partial_, {}));
  afterCarriageReturn_ = false;
  droppingRest_ = false;
  return out;
}

// Adds `text` to the current line; a line that reaches the limit is handed over at once.
void Utf8LineDecoder::append(QStringView text, Lines& out) {
  if (droppingRest_ || text.isEmpty()) return;
  const qsizetype room = maxLineLength_ - partial_.size();
  // With a limit of 4, "abcd" fits and waits for its terminator; "abcde" is handed over as "abcd"
  // and counted as cut.
  if (text.size() <= room) {
    partial_ += text;
    return;
  }
  partial_ += text.left(room);
  out.lines.append(std::exchange(partial_, {}));
  ++out.truncatedCount;
  droppingRest_ = true;
}

void Utf8LineDecoder::split(const QString& text, Lines& out) {
  qsizetype start = 0;
  // The "\r" that ended the last text already closed its line, so a leading "\n" must not add an
  // empty one. Empty text keeps the flag for the next chunk.
  if (afterCarriageReturn_ && !text.isEmpty()) {
    afterCarriageReturn_ = false;
    if (text.front() == QLatin1Char('\n')) start = 1;
  }
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
    append(QStringView(text).mid(start, i - start), out);
    // A cut line was handed over already; its terminator ends the dropping.
    if (!std::exchange(droppingRest_, false)) out.lines.append(std::exchange(partial_, {}));
    if (c == QLatin1Char('\r')) {
      if (i + 1 < text.size()) {
        if (text.at(i + 1) == QLatin1Char('\n')) ++i;
      } else {
        afterCarriageReturn_ = true;
      }
    }
    start = i + 1;
  }
  append(QStringView(text).mid(start), out);
}

}  // namespace app::core

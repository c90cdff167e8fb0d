#include "core/process/line_decoder.h"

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
  return needed > continuation + 1 ? lead : size;
}

}  // namespace

QStringList Utf8LineDecoder::feed(const QByteArray& chunk) {
  QByteArray bytes = heldBytes_ + chunk;
  const qsizetype complete = completeUtf8Length(bytes);
  heldBytes_ = bytes.mid(complete);
  bytes.truncate(complete);
  QStringList lines;
  split(QString::fromUtf8(bytes), lines);
  return lines;
}

QStringList Utf8LineDecoder::finish() {
  QStringList lines;
  if (!heldBytes_.isEmpty()) split(QString::fromUtf8(std::exchange(heldBytes_, {})), lines);
  if (!partial_.isEmpty()) lines.append(std::exchange(partial_, {}));
  afterCarriageReturn_ = false;
  return lines;
}

void Utf8LineDecoder::split(const QString& text, QStringList& lines) {
  qsizetype start = 0;
  if (afterCarriageReturn_ && !text.isEmpty()) {
    afterCarriageReturn_ = false;
    if (text.front() == QLatin1Char('\n')) start = 1;
  }
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) continue;
    partial_ += QStringView(text).mid(start, i - start);
    lines.append(std::exchange(partial_, {}));
    if (c == QLatin1Char('\r')) {
      if (i + 1 < text.size()) {
        if (text.at(i + 1) == QLatin1Char('\n')) ++i;
      } else {
        afterCarriageReturn_ = true;
      }
    }
    start = i + 1;
  }
  partial_ += QStringView(text).mid(start);
}

}  // namespace app::core

#pragma once

// Turns a byte stream into text lines as chunks arrive: UTF-8 with malformed sequences replaced,
// lines ending at "\n", "\r\n" or a lone "\r" (terminators are not part of the line). A sequence
// or a "\r\n" split across two chunks is joined correctly. A line is held only up to a length
// limit: a longer one is handed over cut at the limit, and the rest of it, up to its terminator,
// is dropped.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

class Utf8LineDecoder final {
 public:
  // Generous for any progress or JSON line a tool writes, small enough that a tool writing
  // without terminators cannot grow the app without bound.
  static constexpr qsizetype kDefaultMaxLineLength = qsizetype{1} << 20;

  struct Lines {
    QStringList lines;
    // How many of `lines` were cut at the length limit.
    int truncatedCount = 0;
  };

  // `maxLineLength` counts UTF-16 code units; it must be positive.
  explicit Utf8LineDecoder(qsizetype maxLineLength = kDefaultMaxLineLength);

  // The lines completed by `chunk`.
  Lines feed(const QByteArray& chunk);
  // At the end of the stream: the last line when it had no terminator.
  Lines finish();

 private:
  void split(const QString& text, Lines& out);
  void append(QStringView text, Lines& out);

  qsizetype maxLineLength_;
  QByteArray heldBytes_;  // an incomplete UTF-8 sequence at the end of the last chunk
  QString partial_;       // text after the last terminator
  bool afterCarriageReturn_ = false;
  bool droppingRest_ = false;  // the current line was cut; skip to its terminator
};

}  // namespace app::core

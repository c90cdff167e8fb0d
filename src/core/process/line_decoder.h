#pragma once

// Turns a byte stream into text lines as chunks arrive: UTF-8 with malformed sequences replaced,
// lines ending at "\n", "\r\n" or a lone "\r" (terminators are not part of the line). A sequence
// or a "\r\n" split across two chunks is joined correctly.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace app::core {

class Utf8LineDecoder final {
 public:
  // The lines completed by `chunk`.
  QStringList feed(const QByteArray& chunk);
  // At the end of the stream: the last line when it had no terminator.
  QStringList finish();

 private:
  void split(const QString& text, QStringList& lines);

  QByteArray heldBytes_;  // an incomplete UTF-8 sequence at the end of the last chunk
  QString partial_;       // text after the last terminator
  bool afterCarriageReturn_ = false;
};

}  // namespace app::core

#pragma once

// Inline code of an assistant reply as a box on the text's baseline: its text with 8 pixels of
// space at the sides and 2 above and below, on a rounded fill. The box is one object character
// of the document whose format carries the code and the fill.

#include <QtCore/QObject>
#include <QtGui/QTextFormat>
#include <QtGui/QTextObjectInterface>

namespace app::assistant {

inline constexpr int kCodeBoxObjectType = QTextFormat::UserObject + 45;
inline constexpr int kCodeBoxTextProperty = QTextFormat::UserProperty + 1;
inline constexpr int kCodeBoxFillProperty = QTextFormat::UserProperty + 2;

// The monospace face of 14 pixels the code is shown in, over the span's format.
QFont codeBoxFont(const QTextCharFormat& format);

class CodeBoxObject final : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;

  QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document, int position, const QTextFormat& format) override;
};

}  // namespace app::assistant

#pragma once

// The home screen's link field as data: its text, cursor and focus. The home screen owns one for
// as long as it lives and reads and writes the link through it; the header's line edit mirrors it
// both ways and reports its focus. Keeping the text here lets the screen change the link while no
// header exists and lets a rebuilt header pick it up unchanged.

#include "features/intake/public/link_field.h"

#include <QtCore/QObject>
#include <QtCore/QString>

namespace app::home {

class LinkFieldController final : public QObject, public intake::LinkField {
  Q_OBJECT

 public:
  explicit LinkFieldController(QObject* parent = nullptr);

  QString text() const override { return text_; }
  // Replaces the text and puts the cursor at its end; signals only what changed.
  void setText(const QString& text) override;
  void clear() override { setText(QString()); }

  int cursorPosition() const { return cursorPosition_; }
  // Clamped to the text.
  void setCursorPosition(int position);

  bool hasFocus() const { return hasFocus_; }
  // Asks the view that shows the field to take or give up keyboard focus.
  void requestFocus();
  void unfocus();

  // For the view that shows the field: what the user typed (the cursor as the view has it) and
  // where the focus went.
  void setTextFromView(const QString& text, int cursorPosition);
  void setHasFocus(bool focused);

 Q_SIGNALS:
  void textChanged(const QString& text);
  void cursorPositionChanged(int position);
  void focusChanged(bool focused);
  void focusRequested();
  void unfocusRequested();

 private:
  QString text_;
  int cursorPosition_ = 0;
  bool hasFocus_ = false;
};

}  // namespace app::home

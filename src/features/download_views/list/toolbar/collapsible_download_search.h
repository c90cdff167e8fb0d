#pragma once

// The search control of the download manager's toolbar. Collapsed it is a square search button;
// open it is a field with a search icon at the start and a clear-or-close button at the end. The
// text belongs to its owner (a DownloadSearchText the owner keeps and listens to, handing every
// change to the filter); the control only decides when it is open, moves the focus into and out
// of its field, and clears the text.

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace app::download_views {

// The owner's search text; the control edits it and follows it.
class DownloadSearchText final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  const QString& text() const { return text_; }
  void setText(const QString& text);
  void clear() { setText(QString()); }

 Q_SIGNALS:
  void textChanged(const QString& text);

 private:
  QString text_;
};

struct CollapsibleDownloadSearchOptions {
  QString hint;
  // The control never collapses.
  bool keepOpen = false;
  int openWidth = 320;
  // In both forms; the collapsed button is height x height.
  int height = 38;

  // What the home screen uses for the running brand: the hint, keep open (with the filter's
  // search text), the width and the height.
  static CollapsibleDownloadSearchOptions forHome(bool playlistRoot, bool hasSearchText);
};

class CollapsibleDownloadSearch final : public QWidget {
  Q_OBJECT

 public:
  CollapsibleDownloadSearch(DownloadSearchText* text, CollapsibleDownloadSearchOptions options,
                            QWidget* parent = nullptr);
  ~CollapsibleDownloadSearch() override;

  bool isExpanded() const { return expanded_; }
  // The search button (collapsed form) calls this; so does the shell's search command.
  void open();
  // New inputs from the owner.
  void setOptions(CollapsibleDownloadSearchOptions options);
  void setTextSource(DownloadSearchText* text);
  const CollapsibleDownloadSearchOptions& options() const { return options_; }

  QLineEdit* field() const { return field_; }
  QToolButton* toggleButton() const { return toggle_; }
  QToolButton* endButton() const { return end_; }
  QWidget* collapsedForm() const { return collapsed_; }
  QWidget* expandedForm() const { return expandedForm_; }
  // Whether the end button is offered now (without keep open, or with text).
  bool showsEndButton() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 Q_SIGNALS:
  // The field took the keyboard focus: typing may follow.
  void fieldFocused();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool hasQuery() const;
  bool fieldHasFocus() const;
  void clearOrClose();
  void setExpanded(bool expanded);
  void rebuild();
  void onTextChanged(const QString& text);
  void onFocusChanged(bool focused);
  void applyLook();

  QPointer<DownloadSearchText> text_;
  CollapsibleDownloadSearchOptions options_;
  bool expanded_ = false;
  bool focused_ = false;
  int shownWidth_ = 0;
  QWidget* collapsed_ = nullptr;
  QToolButton* toggle_ = nullptr;
  QWidget* expandedForm_ = nullptr;
  QLineEdit* field_ = nullptr;
  QToolButton* end_ = nullptr;
  QVariantAnimation* widthAnimation_ = nullptr;
};

}  // namespace app::download_views

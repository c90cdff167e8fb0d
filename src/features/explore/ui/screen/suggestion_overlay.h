#pragma once

// The panel of suggestions (or recent searches) under the explore field. It never takes the
// keyboard focus, so typing stays in the field while it is shown; its rows are rebuilt in place.

#include <QtCore/QStringList>
#include <QtWidgets/QFrame>

#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace app::explore {

// One row: an icon, the text and a north-west arrow; highlighted when the keyboard points at it.
class SuggestionTile final : public QWidget {
  Q_OBJECT

 public:
  SuggestionTile(bool recent, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  QString shownText() const;
  void setHighlighted(bool highlighted);
  bool highlighted() const { return highlighted_; }

 Q_SIGNALS:
  void tapped(const QString& text);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* icon_;
  QLabel* label_;
  QLabel* arrow_;
  QString text_;
  bool recent_;
  bool highlighted_ = false;
};

class SuggestionOverlay final : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kListMaxHeight = 286;

  explicit SuggestionOverlay(QWidget* parent = nullptr);

  // Nothing to show hides the panel; loading with no items shows the loading row.
  void present(const QStringList& items, bool recent, bool loading, int highlighted);

  bool loadingShown() const;
  QString heading() const;
  QString footer() const;
  QList<SuggestionTile*> tiles() const { return tiles_; }

 Q_SIGNALS:
  void tapped(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  QWidget* loadingRow_;
  QLabel* loadingLabel_;
  QLabel* heading_;
  QScrollArea* scroll_;
  QWidget* listBody_;
  QVBoxLayout* list_;
  QLabel* footer_;
  QList<SuggestionTile*> tiles_;
  bool recent_ = false;
};

}  // namespace app::explore

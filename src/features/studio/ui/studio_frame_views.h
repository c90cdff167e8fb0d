#pragma once

// The studio's frame around the tools: the tool sidebar with its categories and rows, the mode
// bar, the tool header and the numbered step labels.

#include "features/conversion/public/domain/studio_tools.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_controls.h"

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace app::download_views {
class OverflowTooltipText;
}

namespace app::studio {

// One tool of the sidebar: its icon and name (two lines, or one when a word alone is too wide),
// the description as a tooltip after 450 ms.
class ToolRow final : public QAbstractButton {
  Q_OBJECT

 public:
  ToolRow(conversion::StudioToolId tool, QWidget* parent = nullptr);
  conversion::StudioToolId tool() const { return tool_; }
  void setSelectedTool(bool selected);
  void setLook(const StudioLook& look);
  void retranslate();
  // The name did not fit in its lines.
  bool nameCut() const { return nameCut_; }
  // The tooltip: the description, after the name when the name is cut.
  QString tooltipText() const;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void focusedIn(ToolRow* row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The name's lines at a width, kept for the last width, font and name asked.
  QStringList nameLines(int width, bool* cut) const;
  QStringList layOutNameLines(int width, bool* cut) const;
  void noteNameCut();

  conversion::StudioToolId tool_;
  StudioLook look_;
  bool selected_ = false;
  bool hovered_ = false;
  bool focused_ = false;
  bool nameCut_ = false;
  struct KeptNameLines {
    int width = -1;
    QFont font;
    QString name;
    QStringList lines;
    bool cut = false;
  };
  mutable KeptNameLines keptLines_;
  QTimer tooltipDelay_;
};

class ToolSidebar final : public QScrollArea {
  Q_OBJECT

 public:
  explicit ToolSidebar(QWidget* parent = nullptr);
  void setSelected(const QString& toolId);
  void setLook(const StudioLook& look);
  void retranslate();
  const std::vector<ToolRow*>& rows() const { return rows_; }

 Q_SIGNALS:
  void toolTapped(conversion::StudioToolId tool);

 private:
  void reveal(ToolRow* row);

  QLabel* title_;
  std::vector<QLabel*> categoryLabels_;
  std::vector<ToolRow*> rows_;
  StudioLook look_;
};

// One tab of the mode bar.
class ModeTab final : public QAbstractButton {
  Q_OBJECT

 public:
  ModeTab(controls::AppGlyph icon, QWidget* parent = nullptr);
  void setLook(const StudioLook& look);
  void setCount(int count);
  void setLabel(const QString& label);
  // The label with the count after it (what the tab says).
  QString shownLabel() const;
  int count() const { return count_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:

  controls::AppGlyph icon_;
  StudioLook look_;
  int count_ = 0;
};

class ModeBar final : public QWidget {
  Q_OBJECT

 public:
  explicit ModeBar(QWidget* parent = nullptr);
  void setMode(StudioMode mode);
  void setCount(int count);
  void setLook(const StudioLook& look);
  void retranslate();
  ModeTab* processTab() const { return process_; }
  ModeTab* libraryTab() const { return library_; }

 Q_SIGNALS:
  void modeTapped(StudioMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ModeTab* process_;
  ModeTab* library_;
  StudioLook look_;
};

// The selected tool's icon, name and description, with its guide below for most brands.
class ToolHeader final : public QWidget {
  Q_OBJECT

 public:
  explicit ToolHeader(QWidget* parent = nullptr);
  void setTool(const QString& toolId);
  void setLook(const StudioLook& look);
  void retranslate();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString toolId_ = QStringLiteral("compress");
  StudioLook look_;
  download_views::OverflowTooltipText* name_;
  download_views::OverflowTooltipText* desc_;
  QLabel* guide_;
};

// A step's number in a 25 by 25 badge, then its title.
class StepLabel final : public QWidget {
  Q_OBJECT

 public:
  explicit StepLabel(QWidget* parent = nullptr);
  void set(const QString& number, const QString& title);
  void setLook(const StudioLook& look);
  QString title() const;
  QString number() const { return number_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString number_;
  QLabel* title_;
  StudioLook look_;
};

}  // namespace app::studio

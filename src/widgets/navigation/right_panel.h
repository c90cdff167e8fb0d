#pragma once

// The right panel as the user sees it. `RightPanel` is the pane itself: a surface with a rule on
// the side facing the content, holding the body of the current item. `RightPanelHost` places it:
// made a child of the content area, it follows that widget's size and stands at its end edge,
// docked beside the content or over it on a scrim, by the placement rules of right_panel_state.h.
// The host does not lay out the destination stack; the owner of the content area reads
// `stackInset` and `stackExcludedFromFocus` and applies them.

#include "widgets/navigation/right_panel_state.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

namespace app::navigation {

class RightPanelNotifier;

// The body the panel shows for one item (a download's or an execution's view). The panel keeps
// it while the item stays the same and replaces it when another item is shown.
class RightPanelItemBody : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // A new state for the same item: a changed record, or a new play request with `autoPlay`.
  virtual void setPanelState(const RightPanelState& state) = 0;
  // The panel was shown or hidden (hidden while downloads are selected for a batch or the
  // destination has no panel); players pause while hidden.
  virtual void setPanelVisible(bool visible) = 0;
};

// Makes the body for an item; `state.itemKey()` is never empty when it is called.
using RightPanelBodyFactory = std::function<RightPanelItemBody*(const RightPanelState& state, QWidget* parent)>;

// What the panel shows until the item views exist: the item's title, nothing more.
class RightPanelStandInBody final : public RightPanelItemBody {
  Q_OBJECT

 public:
  RightPanelStandInBody(const RightPanelState& state, QWidget* parent = nullptr);

  void setPanelState(const RightPanelState& state) override;
  void setPanelVisible(bool visible) override { visible_ = visible; }
  QString title() const { return title_; }
  bool panelVisible() const { return visible_; }
  const RightPanelState& panelState() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RightPanelState state_;
  QString title_;
  bool visible_ = false;
};

class RightPanel final : public QWidget {
  Q_OBJECT

 public:
  // Without a factory the stand-in body is used.
  RightPanel(RightPanelNotifier* notifier, RightPanelBodyFactory factory = {}, QWidget* parent = nullptr);

  // Replaces the factory; the current body is made again with it.
  void setBodyFactory(RightPanelBodyFactory factory);
  // True while the panel is shown, docked or as overlay.
  void setPanelVisible(bool visible);
  bool panelVisible() const { return visible_; }
  // The body of the current item, or none when the panel draws nothing.
  RightPanelItemBody* body() const { return body_; }
  QString bodyKey() const { return key_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void sync();
  void replaceBody();
  void applyMargins();

  QPointer<RightPanelNotifier> notifier_;
  RightPanelBodyFactory factory_;
  QPointer<RightPanelItemBody> body_;
  QString key_;
  bool visible_ = false;
};

class RightPanelHost final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int stackInset READ stackInset NOTIFY stackInsetChanged)
  Q_PROPERTY(bool stackExcludedFromFocus READ stackExcludedFromFocus NOTIFY stackExcludedFromFocusChanged)

 public:
  // `contentArea` may be given later by making the host its child (setParent).
  RightPanelHost(RightPanelNotifier* notifier, RightPanelBodyFactory factory = {}, QWidget* contentArea = nullptr);
  ~RightPanelHost() override;

  // The current destination id; the panel shows only beside destinations that support it.
  void setDestination(int destination);
  int destination() const { return destination_; }
  // Whether no downloads are selected for a batch; a selection hides the panel, keeping its item.
  void setBatchSelectionEmpty(bool empty);
  void setBodyFactory(RightPanelBodyFactory factory);

  const RightPanelPlacement& placement() const { return placement_; }
  // What the destination stack gives up at its end edge for the docked panel.
  int stackInset() const { return placement_.stackInset; }
  // True while the panel covers the destination stack as an overlay.
  bool stackExcludedFromFocus() const { return placement_.stackExcludedFromFocus; }

  RightPanel* panel() const { return panel_; }
  QWidget* scrim() const { return scrim_; }

  // Shows only while the placement wants the panel; the host shows and hides itself.
  void setVisible(bool visible) override;

 Q_SIGNALS:
  void placementChanged(const app::navigation::RightPanelPlacement& placement);
  void stackInsetChanged(int inset);
  void stackExcludedFromFocusChanged(bool excluded);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchParent();
  void relayout();

  QPointer<RightPanelNotifier> notifier_;
  RightPanel* panel_ = nullptr;
  QWidget* scrim_ = nullptr;
  QPointer<QWidget> watched_;
  RightPanelPlacement placement_;
  int destination_ = 0;
  bool batchSelectionEmpty_ = true;
};

}  // namespace app::navigation

/*
 * Builds the blur panel and the overlay panel for captions and a logo, each with its controls and
 * a layer laid over a VideoStage. show() copies a StudioState into shown_, makes or drops the
 * stage, and render() writes the controls and the layer from that copy. A user action goes the
 * other way, as a small edit handed to state_->update() or, for the playhead, state_->keep().
 * syncing_ is raised during render() so that controls being written do not send their values back
 * as edits. Places on the picture are fractions of its size, which the layers multiply by their
 * own width and height.
 */
#include "features/studio/ui/studio_picture_panels.h"

#include "core/l10n/localization_layer.h"
#include "core/utils/detached_task.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_trim_recipe.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_region_box.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_colors.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtGui/QFontMetricsF>
#include <QtGui/QResizeEvent>
#include <QtGui/QImageReader>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>
#include <optional>

namespace app::studio {

namespace {

QString picText(const char* key, const l10n::NamedArgs& args = {}) { return l10n::translate(QString::fromLatin1(key), args); }

// The order matters: the swatches are created from this list, and OverlayPanel::render() matches
// swatch i with name i. The names are also what Caption::colour stores and namedColor() is given.
const QStringList& pictureCaptionColours() {
  static const QStringList names{QStringLiteral("white"), QStringLiteral("black"), QStringLiteral("yellow"), QStringLiteral("red"),
                                 QStringLiteral("cyan")};
  return names;
}
// The chips follow this order and render() relies on it. A key does three jobs: it is stored in
// Caption::font, it picks the face in captionPreviewFont(), and it ends the translation key
// "studio.overlay.font.". A new key needs a place in each of them.
const QStringList& pictureFontKeys() {
  static const QStringList keys{QStringLiteral("sans"), QStringLiteral("bold"), QStringLiteral("serif"), QStringLiteral("mono"),
                                QStringLiteral("impact")};
  return keys;
}
// Paired by index with the letters below. The stored value is a pixel size for a layer 640 high;
// drawCaptionLook() scales it from there.
constexpr int kCaptionSizes[] = {28, 40, 56};
constexpr const char* kCaptionSizeLetters[] = {"S", "M", "L"};

void picColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

void picSliderLook(QSlider* slider, const StudioLook& look) {
  QPalette palette = slider->palette();
  palette.setColor(QPalette::Highlight, look.accent());
  palette.setColor(QPalette::Button, withAlpha(look.accent(), 0.18));
  slider->setPalette(palette);
}

// Opens a QPainter on the widget itself, so it may be called only from that panel's paintEvent().
void picPaintPanel(QWidget* panel, const StudioLook& look) {
  QPainter painter(panel);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(panel->rect()).adjusted(1, 1, -1, -1), look);
}

// Gives back the block and, through `layout`, the column inside it. Controls go into the column,
// while the block is what render() shows or hides as a whole. The parent owns both.
QWidget* picBlock(QWidget* parent, QVBoxLayout** layout, int spacing = 8) {
  auto* block = new QWidget(parent);
  *layout = new QVBoxLayout(block);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return block;
}

// A segmented control's options, set again only when their labels change: setting them makes
// the segments anew, which a redraw while dragging should not pay for.
void picOptions(Segmented* control, const QList<Segmented::Option>& options) {
  QStringList labels;
  // The value is part of the entry, as in "0=Fixed", so a changed value under the same label
  // counts as a change too. The last list is kept on the control itself as a dynamic property, so
  // the callers need no member for it.
  for (const Segmented::Option& option : options) labels << QString::number(option.value) + QLatin1Char('=') + option.label;
  if (control->property("picLabels").toStringList() == labels) return;
  control->setProperty("picLabels", labels);
  control->setOptions(options);
}

// The chip row lays its chips out again once their texts changed (it places them only on a resize).
void picReflow(QWidget* flow) {
  // sendEvent() delivers at once and does not take ownership, so the event can live on the stack.
  // Old and new size are the same, which is enough because ChipFlow::resizeEvent() places its
  // chips without comparing them.
  QResizeEvent again(flow->size(), flow->size());
  QCoreApplication::sendEvent(flow, &again);
  flow->updateGeometry();
}

// A label, its count in the muted colour, and an action at the far end.
QHBoxLayout* picHeaderRow(QLabel* label, QLabel* count, QWidget* action) {
  // The row has no parent yet: the caller must add it to a layout, which then owns it. The stretch
  // pushes the action to the far end.
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->addWidget(label);
  row->addWidget(count);
  row->addStretch(1);
  row->addWidget(action);
  return row;
}

// A small round close icon that is a button of its own.
class PictureCloseButton final : public QAbstractButton {
 public:
  PictureCloseButton(int side, double icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  void setColour(const QColor& colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() && controls::FocusVisible::instance().value()) {
      painter.setPen(QPen(colour_, 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QPointF c = QRectF(rect()).center();
    paintCloseShape(painter, QRectF(c.x() - icon_ / 2, c.y() - icon_ / 2, icon_, icon_), colour_);
  }

 private:
  double icon_;
  QColor colour_ = Qt::gray;
};

// A round swatch of a caption colour.
class CaptionSwatch final : public QAbstractButton {
 public:
  // The checked state carries the selection mark. No button group keeps the swatches exclusive;
  // OverlayPanel::render() sets each check mark by comparing names with the caption's colour.
  CaptionSwatch(QString name, QWidget* parent) : QAbstractButton(parent), name_(std::move(name)) {
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setCheckable(true);
    setAccessibleName(name_);
  }
  void setLook(const StudioLook& look) {
    look_ = look;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, 26, 26);
    const bool focus = hasFocus() && controls::FocusVisible::instance().value();
    painter.setBrush(QColor::fromRgba(namedColor(name_)));
    if (isChecked()) {
      painter.setPen(QPen(look_.accent(), 2.4));
    } else {
      painter.setPen(QPen(withAlpha(QColor::fromRgba(look_.roles.outline), 0.4), 1));
    }
    painter.drawEllipse(circle.adjusted(1.2, 1.2, -1.2, -1.2));
    // Drawn as a ring outside the selection outline, so that focus and selection can be seen at
    // the same time.
    if (focus) {
      painter.setPen(QPen(QColor::fromRgba(look_.roles.focus), 1.5));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
  }

 private:
  QString name_;
  StudioLook look_;
};

}  // namespace

// Width divided by height as the picture is seen. Without media info, or with a side that is
// unknown or below 1, the answer is 16:9, so the division below has no zero in it.
double pictureStageAspect(const StudioState& state) {
  if (!state.info || !state.info->width || !state.info->height || *state.info->height < 1 || *state.info->width < 1)
    return 16.0 / 9.0;
  const double w = static_cast<double>(*state.info->width);
  const double h = static_cast<double>(*state.info->height);
  // A quarter turn swaps the sides: 1920 x 1080 with rotation 90 gives 1080 / 1920 = 0.5625. Half
  // turns leave the remainder 0 and keep the ratio.
  return state.info->rotation % 180 != 0 ? h / w : w / h;
}

// Maps a stored font key to installed faces for the preview. An unknown key ends in the last
// branch and gets the sans faces at weight 700, as "sans" does.
QFont captionPreviewFont(const QString& key, double pixelSize) {
  QFont font;
  QStringList families;
  int weight = 700;
  bool condensed = false;
  if (key == QLatin1String("serif")) {
    families = {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")};
  } else if (key == QLatin1String("mono")) {
    families = {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")};
  } else if (key == QLatin1String("impact")) {
    // Impact is not free to ship: the narrow, heavy face closest to it.
    families = {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans")};
    weight = 900;
    condensed = true;
  } else if (key == QLatin1String("bold")) {
    families = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
    weight = 900;
  } else {
    families = {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")};
  }
  // The families are tried in order, so a later name is a fallback for a system that lacks the
  // earlier one.
  font.setFamilies(families);
  font.setWeight(static_cast<QFont::Weight>(weight));
  if (condensed) font.setStretch(QFont::Condensed);
  // QFont does not accept a pixel size of zero or less, so rounding is held at 1 or above.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
  return font;
}

// ---- PictureChip ----

PictureChip::PictureChip(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  QFont semi = font();
  semi.setWeight(QFont::DemiBold);
  setFont(semi);
  // The close icon is a child button with its own clicks and focus: pressing it emits
  // deleteRequested and does not click the chip beneath.
  auto* close = new PictureCloseButton(20, 14, this);
  close_ = close;
  connect(close_, &QAbstractButton::clicked, this, &PictureChip::deleteRequested);
}

void PictureChip::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
}

void PictureChip::setLook(const StudioLook& look) {
  look_ = look;
  // close_ is held as a plain button; the cast holds because the constructor puts a
  // PictureCloseButton there.
  static_cast<PictureCloseButton*>(close_)->setColour(look.muted());
  update();
}

QSize PictureChip::sizeHint() const {
  const QFontMetrics metrics(font());
  // A key chip leads with padding 12, icon 16 and gap 4. With a 50 pixel text and the 20 pixel
  // close button the width is 32 + 50 + 4 + 20 + 6 = 112. paintEvent() and resizeEvent() rely on
  // the same figures.
  const int lead = kind_ == Kind::key ? 12 + 16 + 4 : 12;
  return {lead + metrics.horizontalAdvance(text()) + 4 + close_->width() + 6, std::max(32, metrics.height() + 14)};
}

void PictureChip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const int y = (height() - close_->height()) / 2;
  // The close button sits 6 pixels from the trailing edge, which is the left one in a
  // right-to-left layout.
  close_->move(isRightToLeft() ? 6 : width() - close_->width() - 6, y);
}

void PictureChip::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // A new direction need not bring a resize, so the close button is moved to the other end here as
  // well.
  if (event->type() == QEvent::LayoutDirectionChange) {
    const int y = (height() - close_->height()) / 2;
    close_->move(isRightToLeft() ? 6 : width() - close_->width() - 6, y);
  }
}

void PictureChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor accent = look_.accent();
  QColor fill, border, text = QColor::fromRgba(look_.roles.text);
  // A key chip looks the same whether selected or not; the selected branch is for area chips.
  if (kind_ == Kind::key) {
    fill = withAlpha(accent, 0.10);
    border = withAlpha(accent, 0.35);
  } else if (selected_) {
    fill = withAlpha(accent, 0.14);
    border = withAlpha(accent, 0.5);
    text = look_.dark() ? QColor(Qt::white) : QColor::fromRgba(look_.roles.text).darker(130);
  } else {
    fill = look_.dark() ? QColor(255, 255, 255, 10) : QColor(0, 0, 0, 10);
    border = withAlpha(QColor::fromRgba(look_.roles.outline), 0.35);
  }
  // Focus replaces the border colour of whichever branch ran, so it must come after them.
  if (hasFocus() && controls::FocusVisible::instance().value()) border = QColor::fromRgba(look_.roles.focus);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const bool rtl = isRightToLeft();
  double start = 12;
  if (kind_ == Kind::key) {
    const QRectF icon(rtl ? width() - 12 - 16 : 12, (height() - 16) / 2.0, 16, 16);
    controls::paintGlyph(painter, controls::AppGlyph::pushPin, icon, accent);
    // The icon's 16 plus the gap of 4, which brings the text to the 32 that sizeHint() reserves.
    start += 20;
  }
  painter.setPen(text);
  // The 10 beside the close button is its 6 pixel margin and a 4 pixel gap. The text box is
  // mirrored by hand because its two ends differ in width.
  const QRectF textBox = rtl ? QRectF(close_->width() + 10, 0, width() - start - close_->width() - 10, height())
                             : QRectF(start, 0, width() - start - close_->width() - 10, height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, this->text());
}

// ---- the blur stage ----

class BlurStageLayer final : public QWidget {
 public:
  // A see-through layer over the video that shares the work with a BlurBox child. The box shows
  // the selected or moving area over the whole layer; the other areas are plain rectangles painted
  // here, and a press on one selects it through `onSelect`.
  BlurStageLayer(BlurBox::Changed onChanged, std::function<void(int)> onSelect, QWidget* parent)
      : QWidget(parent), onSelect_(std::move(onSelect)) {
    setObjectName(QStringLiteral("studio_blur_layer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    box_ = new BlurBox(false, std::move(onChanged), this);
    box_->setObjectName(QStringLiteral("studio_blur_box"));
    // The box covers the layer and so receives the pointer first. The filter lets the layer see
    // those moves before the box does.
    box_->installEventFilter(this);
  }
  BlurBox* box() const { return box_; }
  // Takes areas in fractions of the picture. `boxRect` is passed apart from the list because,
  // while tracking, the box stands where the path is at the playhead and not where the list has
  // it.
  void set(const QList<QRectF>& areas, int primary, bool tracking, const QRectF& boxRect) {
    areas_ = areas;
    primary_ = primary;
    tracking_ = tracking;
    box_->setRect(boxRect);
    update();
  }
  void setBoxRect(const QRectF& rect) { box_->setRect(rect); }
  void setLook(const StudioLook& look) { box_->setLook(look); }
  // The pixel rectangle of an area that the box does not show: on a layer 400 wide, a left of 0.25
  // becomes 100. It is empty while tracking, for the primary area and for an index out of range.
  // An empty rectangle contains no point, so plainAt() passes over such areas.
  QRectF plainRect(int index) const {
    if (tracking_ || index == primary_ || index < 0 || index >= areas_.size()) return {};
    const QRectF& a = areas_.at(index);
    return {a.left() * width(), a.top() * height(), a.width() * width(), a.height() * height()};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The box spans the layer so that both turn fractions into pixels against the same size.
    box_->setGeometry(rect());
  }
  void paintEvent(QPaintEvent*) override {
    if (tracking_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 153), 1.2));
    painter.setBrush(QColor(0, 0, 0, 46));
    for (int i = 0; i < areas_.size(); ++i)
      if (i != primary_) painter.drawRect(plainRect(i));
  }
  void mousePressEvent(QMouseEvent* event) override {
    const int hit = plainAt(event->position());
    // Other buttons and presses outside the plain areas go to the base class, which leaves the
    // event for the parent.
    if (event->button() != Qt::LeftButton || hit < 0) return QWidget::mousePressEvent(event);
    if (onSelect_) onSelect_(hit);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The box lies over the whole picture: over a plain area outside the box's own reach the
    // pointer shows that a tap picks it.
    if (watched == box_ && event->type() == QEvent::MouseMove) {
      const auto* move = static_cast<QMouseEvent*>(event);
      // Moves with a button held belong to a drag and pass on to the box untouched.
      if (move->buttons() == Qt::NoButton) {
        const QPointF at = move->position();
        // The 12 pixel margin leaves the box's edge and its near surroundings to the box, even
        // where a plain area lies beneath.
        const bool nearBox = box_->boxRect().adjusted(-12, -12, 12, 12).contains(at);
        if (!nearBox && plainAt(at) >= 0) {
          box_->setCursor(Qt::PointingHandCursor);
          // Stops the move here, so the box cannot put its own cursor back over the hand.
          return true;
        }
      }
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  int plainAt(const QPointF& at) const {
    // Painting runs from first to last, so the last area lies on top. Searching backwards picks
    // the one the user sees where areas overlap.
    for (int i = static_cast<int>(areas_.size()) - 1; i >= 0; --i)
      if (plainRect(i).contains(at)) return i;
    return -1;
  }

  std::function<void(int)> onSelect_;
  BlurBox* box_;
  QList<QRectF> areas_;
  int primary_ = 0;
  bool tracking_ = false;
};

// ---- BlurPanel ----

BlurPanel::BlurPanel(StudioScreenState* state, PreviewPlayers players, QWidget* parent)
    : QFrame(parent), state_(state), players_(players) {
  setObjectName(QStringLiteral("studio_blur_panel"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(14);
  // Route for edits from the controls. An edit is dropped while render() is writing the controls,
  // and when there is no state object. The connections below hold copies of this small lambda.
  const auto change = [this](std::function<void(StudioState&)> edit) {
    if (state_ && !syncing_) state_->update(edit);
  };

  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_blur_caption"));
  trackingRow_ = new ConfigRow(new Segmented(), this);
  trackingRow_->setObjectName(QStringLiteral("studio_blur_tracking"));
  connect(trackingRow_->control(), &Segmented::tapped, this,
          [change](int value) { change([value](StudioState& s) { s.blurTracking = value != 0; }); });

  QVBoxLayout* areas = nullptr;
  areasBlock_ = picBlock(this, &areas);
  areasLabel_ = makeFieldLabel(areasBlock_);
  areaCount_ = makeFieldLabel(areasBlock_);
  areaCount_->setObjectName(QStringLiteral("studio_blur_area_count"));
  addArea_ = new StudioButton(StudioButton::Kind::text, areasBlock_);
  addArea_->setObjectName(QStringLiteral("studio_blur_add_area"));
  addArea_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) { paintPlusShape(painter, box, colour); });
  connect(addArea_, &QAbstractButton::clicked, this, [change] { change([](StudioState& s) { addBlurRegion(s); }); });
  areas->addLayout(picHeaderRow(areasLabel_, areaCount_, addArea_));
  areaFlow_ = new ChipFlow(areasBlock_);
  areas->addWidget(areaFlow_);

  QVBoxLayout* keys = nullptr;
  keysBlock_ = picBlock(this, &keys);
  keysLabel_ = makeFieldLabel(keysBlock_);
  keyCount_ = makeFieldLabel(keysBlock_);
  keyCount_->setObjectName(QStringLiteral("studio_blur_key_count"));
  pin_ = new StudioButton(StudioButton::Kind::text, keysBlock_);
  pin_->setObjectName(QStringLiteral("studio_blur_pin"));
  pin_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(painter, controls::AppGlyph::pushPin, box, colour);
  });
  // Adds a point at the playhead with the centre that blurCenterAt() gives for that moment, so the
  // user need not move the box first.
  connect(pin_, &QAbstractButton::clicked, this,
          [change] { change([](StudioState& s) { upsertBlurKey(s, blurCenterAt(s, s.blurPos.count())); }); });
  keys->addLayout(picHeaderRow(keysLabel_, keyCount_, pin_));
  keyFlow_ = new ChipFlow(keysBlock_);
  keys->addWidget(keyFlow_);
  noPoints_ = makeCaptionText(keysBlock_);
  noPoints_->setObjectName(QStringLiteral("studio_blur_no_points"));
  keys->addWidget(noPoints_);

  styleRow_ = new ConfigRow(new Segmented(), this);
  styleRow_->setObjectName(QStringLiteral("studio_blur_style"));
  connect(styleRow_->control(), &Segmented::tapped, this,
          [change](int value) { change([value](StudioState& s) { s.blurType = static_cast<BlurType>(value); }); });

  auto* strengthHeader = new QHBoxLayout();
  strengthLabel_ = makeFieldLabel(this);
  strengthValue_ = new QLabel(this);
  strengthValue_->setObjectName(QStringLiteral("studio_blur_strength_value"));
  strengthValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  strengthHeader->addWidget(strengthLabel_, 1);
  strengthHeader->addWidget(strengthValue_);
  strength_ = new QSlider(Qt::Horizontal, this);
  strength_->setObjectName(QStringLiteral("studio_blur_strength"));
  // Set before valueChanged is connected: raising the minimum moves the slider from 0 to 4, and
  // that jump must not become an edit. render() clamps to the same range.
  strength_->setRange(4, 30);
  strength_->setPageStep(2);
  strength_->setFocusPolicy(Qt::StrongFocus);
  connect(strength_, &QSlider::valueChanged, this,
          [change](int value) { change([value](StudioState& s) { s.blurStrength = value; }); });

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // Asks the button again, so a click that arrives while it is not pressable emits nothing.
    if (process_->pressable()) Q_EMIT processRequested();
  });

  // The stage goes first, at index 0, once there is a file.
  column_->addWidget(caption_);
  column_->addWidget(trackingRow_);
  column_->addWidget(areasBlock_);
  column_->addWidget(keysBlock_);
  column_->addWidget(styleRow_);
  column_->addLayout(strengthHeader);
  column_->addWidget(strength_);
  column_->addWidget(process_);
  // Stays hidden until show() finds a state that belongs to this tool.
  hide();
}

QWidget* BlurPanel::stageLayer() const { return layer_; }
// Null while there is no layer. ensureStage() deletes the old stage when the file changes, so a
// caller should ask again after show() rather than keep the pointer.
BlurBox* BlurPanel::areaBox() const { return layer_ ? layer_->box() : nullptr; }
QRectF BlurPanel::plainAreaRect(int index) const { return layer_ ? layer_->plainRect(index) : QRectF(); }

// Called by the stage as the playhead moves. The position is written both to the state and to
// shown_, because setLook() and changeEvent() can call render() from shown_ without a new show();
// an old position there would put the moving area back.
void BlurPanel::positionReported(qint64 ms) {
  if (!state_) return;
  state_->keep([ms](StudioState& s) { s.blurPos = Duration(ms); });
  shown_.blurPos = Duration(ms);
  // Only the overlay follows the playhead: the moving area where its path is now.
  if (layer_ && shown_.blurTracking) layer_->setBoxRect(blurRectAt(state_->state(), ms));
}

void BlurPanel::ensureStage(const StudioState& state) {
  // The stage is keyed by file path, and the key is empty when another tool is active. show()
  // passes a default state to get that empty key and so drop the stage.
  const QString path = state.toolId == QLatin1String("blur") ? state.filePath.value_or(QString()) : QString();
  // Nothing to do when the path is the same and a stage exists exactly when the path is not empty.
  // This keeps the player running through the many show() calls that change only settings.
  if (path == stageKey_ && (stage_ != nullptr) == !path.isEmpty()) return;
  delete stage_;
  stage_ = nullptr;
  // The layer was made for the old stage by overlayBuilder, so its pointer is cleared together
  // with the stage's. The accessors then answer null or an empty rectangle.
  layer_ = nullptr;
  stageKey_ = path;
  if (path.isEmpty()) return;
  VideoStage::Options options;
  options.path = path;
  options.aspect = pictureStageAspect(state);
  options.onPosition = [this](qint64 ms) { positionReported(ms); };
  // layer_ gets its value only when the stage runs this builder, so the rest of the panel tests it
  // before use.
  options.overlayBuilder = [this](QWidget* parent) -> QWidget* {
    // Receives the box's new rectangle in fractions. What it means depends on the mode: a size and
    // a point on the path while tracking, or simply the new area otherwise.
    const auto changed = [this](const QRectF& rect) {
      if (!state_) return;
      if (shown_.blurTracking) {
        // The moving area keeps the new size for its whole path; its centre is pinned at the playhead.
        state_->update([rect](StudioState& s) {
          // Tracking needs one area to hold the size, so the first drag creates it if the list is
          // empty.
          if (s.blurRects.isEmpty()) s.blurRects.append(rect);
          const int i = static_cast<int>(std::clamp<qsizetype>(s.selBlurIndex, 0, s.blurRects.size() - 1));
          // Joins the new size to the old centre. If an area centred at (0.5, 0.5) is dragged to
          // (0.6, 0.6), its stored centre stays at (0.5, 0.5), and (0.6, 0.6) goes into the key
          // made below.
          QRectF sized(0, 0, rect.width(), rect.height());
          sized.moveCenter(s.blurRects.at(i).center());
          s.blurRects[i] = clampBlurRect(sized);
          upsertBlurKey(s, rect.center());
        });
      } else {
        state_->update([rect](StudioState& s) {
          // Must come before the clamp: for an empty list the upper bound would be -1, below the
          // lower one, which std::clamp does not allow.
          if (s.blurRects.isEmpty()) return;
          s.blurRects[std::clamp<qsizetype>(s.selBlurIndex, 0, s.blurRects.size() - 1)] = rect;
        });
      }
    };
    const auto select = [this](int index) {
      if (state_) state_->update([index](StudioState& s) { s.selBlurIndex = index; });
    };
    layer_ = new BlurStageLayer(changed, select, parent);
    layer_->box()->setAccessibleName(picText("studio.blur.areaBox"));
    // setLook() may have run before this layer existed, so it is given the present look here.
    layer_->setLook(look_);
    return layer_;
  };
  stage_ = new VideoStage(std::move(options), players_, look_, this);
  stage_->setObjectName(QStringLiteral("studio_blur_stage"));
  // Puts the stage above the caption, which is the first widget the constructor added.
  column_->insertWidget(0, stage_);
}

// Shows the panel only for a probed file with a picture while the blur tool is active, and returns
// whether it did. Otherwise the stage is dropped along with the visibility, so a hidden panel
// holds no player.
bool BlurPanel::show(const StudioState& state, bool processEnabled) {
  const bool mine = state.filePath && !state.probing && state.toolId == QLatin1String("blur") && !studioAudioOnly(state);
  setVisible(mine);
  if (!mine) {
    ensureStage(StudioState{});
    return false;
  }
  shown_ = state;
  processEnabled_ = processEnabled;
  // The stage comes before render(), so that a layer made in this call is filled by it.
  ensureStage(state);
  render();
  return true;
}

// Chips are added and removed at the end only, so the index caught by each handler stays right.
// After area 1 of three is deleted, the last chip goes and render() writes new texts on the two
// that remain.
void BlurPanel::syncChips(QList<PictureChip*>& chips, QWidget* flow, PictureChip::Kind kind, int count) {
  while (chips.size() > count) delete chips.takeLast();
  while (chips.size() < count) {
    const int index = static_cast<int>(chips.size());
    auto* chip = new PictureChip(kind, flow);
    // setLook() reaches only the chips that exist at that moment; a later one takes the stored
    // look here.
    chip->setLook(look_);
    if (kind == PictureChip::Kind::area) {
      chip->setObjectName(QStringLiteral("studio_blur_area_chip_%1").arg(index));
      connect(chip, &QAbstractButton::clicked, this, [this, index] {
        if (state_) state_->update([index](StudioState& s) { s.selBlurIndex = index; });
      });
      connect(chip, &PictureChip::deleteRequested, this, [this, index] {
        if (state_) state_->update([index](StudioState& s) { removeBlurRegion(s, index); });
      });
    } else {
      chip->setObjectName(QStringLiteral("studio_blur_key_chip_%1").arg(index));
      connect(chip, &PictureChip::deleteRequested, this, [this, index] {
        if (state_) state_->update([index](StudioState& s) { removeBlurKey(s, index); });
      });
    }
    // A child made after its parent became visible stays hidden until it is shown, and ChipFlow
    // leaves hidden chips out.
    chip->show();
    chips.append(chip);
  }
}

// Writes the whole panel from shown_. It can run again with nothing changed, so the costly parts,
// such as segments and key chips, test for a change first.
void BlurPanel::render() {
  const StudioState& s = shown_;
  // Setters such as QSlider::setValue() emit their signals here. If the strength goes from 10 to
  // 20, valueChanged fires, `change` sees the flag and drops the edit. Each way out of this method
  // must pass the line that lowers it.
  syncing_ = true;
  const bool tracking = s.blurTracking;
  if (layer_) {
    // The inner maximum keeps the clamp's bounds in order for an empty list; the index is then 0
    // and matches no area. The box gets its place on the path while tracking, otherwise the
    // primary area.
    layer_->set(s.blurRects, static_cast<int>(std::clamp<qsizetype>(s.selBlurIndex, 0, std::max<qsizetype>(0, s.blurRects.size() - 1))),
                tracking, tracking ? blurRectAt(s, s.blurPos.count()) : blurPrimary(s));
  }
  caption_->setText(picText(tracking ? "studio.blur.captionMotion" : "studio.blur.captionFixed"));
  picOptions(trackingRow_->control(), {{0, picText("studio.blur.trackingFixed")}, {1, picText("studio.blur.trackingMotion")}});
  trackingRow_->control()->setValue(tracking ? 1 : 0);
  trackingRow_->setTexts(picText("studio.blur.tracking"), {});

  areasBlock_->setVisible(!tracking);
  areasLabel_->setText(picText("studio.blur.areas"));
  areaCount_->setText(QStringLiteral("(%1)").arg(s.blurRects.size()));
  addArea_->setText(picText("studio.blur.addBox"));
  // A single area needs no choosing, so chips appear from the second one on. That also means a
  // chip's close button cannot remove the last area.
  const int areaChips = s.blurRects.size() >= 2 ? static_cast<int>(s.blurRects.size()) : 0;
  syncChips(areaChips_, areaFlow_, PictureChip::Kind::area, areaChips);
  areaFlow_->setVisible(areaChips > 0);
  for (int i = 0; i < areaChips_.size(); ++i) {
    areaChips_[i]->setText(picText("studio.blur.box", {{QStringLiteral("index"), QString::number(i + 1)}}));
    // Runs only when there are at least two areas, so the upper bound of the clamp is 1 or more.
    areaChips_[i]->setSelected(i == std::clamp<int>(s.selBlurIndex, 0, static_cast<int>(s.blurRects.size()) - 1));
    areaChips_[i]->closeButton()->setToolTip(picText("common.delete"));
    areaChips_[i]->closeButton()->setAccessibleName(picText("common.delete"));
    // Tells the holder that the size hint may have changed with the text.
    areaChips_[i]->updateGeometry();
  }

  keysBlock_->setVisible(tracking);
  keysLabel_->setText(picText("studio.blur.trackingPoints"));
  keyCount_->setVisible(!s.blurKeys.isEmpty());
  keyCount_->setText(QStringLiteral("(%1)").arg(s.blurKeys.size()));
  pin_->setText(picText("studio.blur.pinHere"));
  // While a point is dragged its chips stay as they are: they are touched only when the times change.
  QStringList keyLabels;
  // U+2066 and U+2069 are the left-to-right isolate and its closing mark, which keep the order of
  // the figures inside right-to-left text.
  for (const BlurKey& key : s.blurKeys) keyLabels << QChar(0x2066) + msToClock(key.ms) + QChar(0x2069);
  // Moving a point changes its centre but not its time, so the labels compare equal and the chips
  // are left alone. The count is compared as well, in case chips and labels are out of step.
  const bool keysChanged = keyLabels != shownKeyLabels_ || keyChips_.size() != keyLabels.size();
  if (keysChanged) {
    shownKeyLabels_ = keyLabels;
    syncChips(keyChips_, keyFlow_, PictureChip::Kind::key, static_cast<int>(s.blurKeys.size()));
    for (int i = 0; i < keyChips_.size(); ++i) {
      // Clock figures read left to right in every language.
      keyChips_[i]->setText(keyLabels.at(i));
      keyChips_[i]->closeButton()->setToolTip(picText("common.delete"));
      keyChips_[i]->closeButton()->setAccessibleName(picText("common.delete"));
      keyChips_[i]->updateGeometry();
    }
    picReflow(keyFlow_);
  }
  keyFlow_->setVisible(!s.blurKeys.isEmpty());
  picReflow(areaFlow_);
  noPoints_->setVisible(s.blurKeys.isEmpty());
  noPoints_->setText(picText("studio.blur.noPoints"));

  picOptions(styleRow_->control(), {{static_cast<int>(BlurType::blur), picText("studio.blur.styleBlur")},
                                    {static_cast<int>(BlurType::pixelate), picText("studio.blur.stylePixelate")}});
  styleRow_->control()->setValue(static_cast<int>(s.blurType));
  styleRow_->setTexts(picText("studio.blur.style"), {});
  strengthLabel_->setText(picText("studio.denoise.strength"));
  strengthValue_->setText(QString::number(s.blurStrength));
  // shown_ may hold a value outside the slider's range; the number beside the slider still shows
  // the value itself.
  strength_->setValue(std::clamp(s.blurStrength, 4, 30));
  strength_->setAccessibleName(strengthLabel_->text());
  // A moving blur without a pinned point has no path to follow, so the action stays off until
  // there is one. Fixed mode asks for no such thing.
  process_->set(processEnabled_ && !(tracking && s.blurKeys.isEmpty()), picText("studio.blur.action"), false);
  syncing_ = false;
}

// Stores the look for parts made later and passes it on to those that exist. The stage and the
// layer may be missing, since they live only while a file is shown.
void BlurPanel::setLook(const StudioLook& look) {
  look_ = look;
  if (stage_) stage_->setLook(look);
  if (layer_) layer_->setLook(look);
  setCaptionLook(caption_, look);
  setCaptionLook(noPoints_, look);
  trackingRow_->setLook(look);
  styleRow_->setLook(look);
  for (QLabel* label : {areasLabel_, keysLabel_, strengthLabel_}) setFieldLabelLook(label, look);
  picColour(areaCount_, look.muted());
  picColour(keyCount_, look.muted());
  picColour(strengthValue_, QColor::fromRgba(look.roles.text));
  addArea_->setLook(look);
  pin_->setLook(look);
  for (PictureChip* chip : areaChips_ + keyChips_) chip->setLook(look);
  picSliderLook(strength_, look);
  process_->setLook(look);
  // A hidden panel is skipped: its next show() calls render() anyway.
  if (isVisible()) render();
}

void BlurPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Clock labels read the same in every language, so the comparison in render() would find no
  // change and the chips would keep their old "delete" texts. An empty list forces them to be
  // written again whenever there are keys.
  if (event->type() == QEvent::LanguageChange) shownKeyLabels_.clear();
  if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) && isVisible()) render();
}

void BlurPanel::paintEvent(QPaintEvent*) { picPaintPanel(this, look_); }

// ---- the overlay stage ----

class CaptionStageLayer final : public QWidget {
 public:
  // The ways out of the layer. The two move callbacks give the new centre in fractions from 0 to
  // 1, not a distance.
  struct Actions {
    std::function<void(int)> select;
    std::function<void(double, double)> captionMoved;
    std::function<void(double, double)> logoMoved;
  };
  // Draws the captions or the logo over the video and lets them be selected and dragged. It works
  // on its own copy of the scene, filled by set(), so that hit tests, cursors and drags need not
  // ask the state.
  CaptionStageLayer(Actions actions, QWidget* parent) : QWidget(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("studio_overlay_layer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
  }
  void set(const StudioState& s) {
    // The same captions and logo with only some moved or restyled (a drag, an edit): only their
    // old and new boxes are painted again; anything else paints the whole layer.
    const bool sameScene = mode_ == s.overlayMode && selected_ == s.selCaptionIndex &&
                           captions_.size() == s.captions.size() && logoScale_ == s.logoScale &&
                           s.logoPath.value_or(QString()) == logoPath_;
    // Collects what must be repainted in two steps. The old boxes are added now, while the fields
    // still hold the old scene; the new ones follow at the end, once the fields are replaced.
    // Mixing the steps would leave traces of a moved caption behind.
    QRegion changed;
    QList<bool> moved;
    const bool logoMoved = logoX_ != s.logoX || logoY_ != s.logoY;
    if (sameScene) {
      moved.resize(captions_.size());
      for (qsizetype i = 0; i < captions_.size(); ++i) {
        // Compares the whole caption, so a changed text, style or time window counts as moved too.
        moved[i] = !(captions_.at(i) == s.captions.at(i));
        if (moved[i]) changed += reach(captionBox(static_cast<int>(i)));
      }
      if (logoMoved) changed += reach(logoBox());
    }
    mode_ = s.overlayMode;
    // A caption keeps the look worked out for it while its text and style stay (a drag moves it only).
    QList<std::optional<HeldLook>> held(s.captions.size());
    // Walks three lists that may differ in length: heldLooks_ is resized only when look() is
    // called. Matching is by index, so after a caption is removed from the middle the later ones
    // usually differ from their old slot and go through look() again.
    for (qsizetype i = 0; i < s.captions.size() && i < captions_.size() && i < heldLooks_.size(); ++i)
      if (sameCaptionLook(captions_.at(i), s.captions.at(i))) held[i] = heldLooks_.at(i);
    heldLooks_ = std::move(held);
    captions_ = s.captions;
    selected_ = s.selCaptionIndex;
    logoX_ = s.logoX;
    logoY_ = s.logoY;
    logoScale_ = s.logoScale;
    // The file is read only when the path changes, not on every drag. If reading fails, logo_
    // stays null, logoBox() is empty and nothing is drawn.
    if (s.logoPath.value_or(QString()) != logoPath_) {
      logoPath_ = s.logoPath.value_or(QString());
      logo_ = QImage();
      if (!logoPath_.isEmpty()) {
        QImageReader reader(logoPath_);
        // The logo is shown small: read no more than the stage can show.
        const QSize full = reader.size();
        // A logo of 4000 x 2000 is read at 1024 x 512. Setting the size on the reader scales it
        // while reading, so the full picture need not be kept. Smaller logos are read as they are.
        if (full.isValid() && std::max(full.width(), full.height()) > 1024)
          reader.setScaledSize(full.scaled(1024, 1024, Qt::KeepAspectRatio));
        logo_ = reader.read();
      }
    }
    if (!sameScene) {
      update();
      return;
    }
    for (qsizetype i = 0; i < moved.size(); ++i)
      if (moved[i]) changed += reach(captionBox(static_cast<int>(i)));
    if (logoMoved) changed += reach(logoBox());
    if (!changed.isEmpty()) update(changed);
  }
  // Follows the playhead and repaints only the captions whose active state changes.
  void setPosition(qint64 ms) {
    if (ms == position_) return;
    // Only a timed caption that comes or goes at this position looks otherwise.
    QRegion changed;
    // active() and captionBox() read position_, so the loop sets it to the old and then the new
    // time to measure both. For a caption timed from 1000 to 3000, going from 900 to 1000 makes it
    // active, and its box is repainted.
    const qint64 before = position_;
    for (int i = 0; i < static_cast<int>(captions_.size()); ++i) {
      position_ = before;
      const bool was = active(captions_.at(i));
      const QRect oldBox = reach(captionBox(i));
      position_ = ms;
      if (active(captions_.at(i)) == was) continue;
      changed += oldBox;
      changed += reach(captionBox(i));
    }
    // Needed for an empty caption list, where the loop above does not set the new position.
    position_ = ms;
    if (!changed.isEmpty()) update(changed);
  }
  void setLook(const StudioLook& look) {
    look_ = look;
    update();
  }
  // The selected caption is drawn outside its time window as well, so that it can still be edited;
  // others are drawn only while active. The index is tested first because look() does not test it.
  bool drawn(int index) const {
    if (mode_ != OverlayMode::text || index < 0 || index >= captions_.size()) return false;
    const Caption& c = captions_.at(index);
    return !look(index).text.isEmpty() && (index == selected_ || active(c));
  }
  // The stored point is the centre. On a layer 800 wide, x 0.5 and a box 200 wide give a left edge
  // of 300. The result is empty for a caption that is not drawn, so hit tests and repaints pass
  // over it.
  QRectF captionBox(int index) const {
    if (!drawn(index)) return {};
    const Caption& c = captions_.at(index);
    const QSizeF size = look(index).look.box;
    return {c.x * width() - size.width() / 2, c.y * height() - size.height() / 2, size.width(), size.height()};
  }
  int lookKeysBuilt() const { return lookKeysBuilt_; }
  // logoScale_ is the logo's width as a share of the layer's, and the height follows the picture.
  // At 0.2 on a layer 800 wide, a 400 x 200 logo is drawn 160 x 80. The width test keeps the
  // division from zero.
  QRectF logoBox() const {
    if (mode_ != OverlayMode::logo || logo_.isNull() || logo_.width() < 1) return {};
    const double w = logoScale_ * width();
    const double h = w * logo_.height() / logo_.width();
    return {logoX_ * width() - w / 2, logoY_ * height() - h / 2, w, h};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QColor accent = look_.accent();
    if (mode_ == OverlayMode::logo) {
      const QRectF box = logoBox();
      if (box.isEmpty()) return;
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(box, logo_);
      painter.setPen(QPen(withAlpha(accent, 0.8), 1.2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(box);
      return;
    }
    for (int i = 0; i < captions_.size(); ++i) {
      if (!drawn(i)) continue;
      const Caption& c = captions_.at(i);
      const QRectF box = captionBox(i);
      // A selected caption outside its window is drawn faint, which tells it apart from one that
      // shows at this moment.
      painter.setOpacity(active(c) ? 1.0 : 0.35);
      painter.drawImage(box.topLeft(), look(i).look.image);
      if (i == selected_) {
        painter.setPen(QPen(withAlpha(accent, 0.9), 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 4, 4);
      }
      // The opacity stays on the painter, so it is put back after the selection outline has shared
      // it.
      painter.setOpacity(1.0);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    last_ = at;
    dragging_ = Drag::none;
    if (mode_ == OverlayMode::logo) {
      if (logoBox().contains(at)) dragging_ = Drag::logo;
      return;
    }
    // The selected caption is tried first, so it can be dragged even where another lies over it.
    if (selected_ >= 0 && captionBox(selected_).contains(at)) {
      dragging_ = Drag::caption;
      return;
    }
    // Otherwise the topmost caption under the pointer is selected, searching backwards because the
    // last is painted on top. No drag starts with this press; the next one on the same caption
    // does that.
    for (int i = static_cast<int>(captions_.size()) - 1; i >= 0; --i) {
      if (captionBox(i).contains(at)) {
        // Returns right after the call, since the callback can lead to set(), which replaces the
        // list being walked.
        if (actions_.select) actions_.select(i);
        return;
      }
    }
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPointF at = event->position();
    // Without a drag the move only picks the cursor: the move shape over what can be dragged, a
    // hand over what a press would select. These moves arrive without a button held because of
    // mouse tracking.
    if (dragging_ == Drag::none) {
      const bool over = mode_ == OverlayMode::logo ? logoBox().contains(at)
                                                   : (selected_ >= 0 && captionBox(selected_).contains(at));
      bool other = false;
      for (int i = 0; !over && i < captions_.size(); ++i) other = other || captionBox(i).contains(at);
      if (over) setCursor(Qt::SizeAllCursor);
      else if (other) setCursor(Qt::PointingHandCursor);
      else unsetCursor();
      return;
    }
    // Guards the divisions that turn pixels into fractions.
    if (width() < 1 || height() < 1) return;
    // Works with the distance since the last event, so the caption does not jump to put its centre
    // under the pointer. On a layer 800 wide, 40 pixels add 0.05.
    const QPointF delta = at - last_;
    last_ = at;
    const double dx = delta.x() / width(), dy = delta.y() / height();
    // Taken before the place changes; together with the new box it covers what must be repainted.
    const QRect before = dragging_ == Drag::logo ? reach(logoBox()) : reach(captionBox(selected_));
    if (dragging_ == Drag::logo) {
      // Kept here too, so that the next move goes on from it before the state answers.
      logoX_ = std::clamp(logoX_ + dx, 0.0, 1.0);
      logoY_ = std::clamp(logoY_ + dy, 0.0, 1.0);
      if (actions_.logoMoved) actions_.logoMoved(logoX_, logoY_);
    } else if (selected_ >= 0 && selected_ < captions_.size()) {
      // The layer's own copy is moved first, so the next event goes on from here even if the state
      // has not answered yet.
      Caption& c = captions_[selected_];
      c.x = std::clamp(c.x + dx, 0.0, 1.0);
      c.y = std::clamp(c.y + dy, 0.0, 1.0);
      if (actions_.captionMoved) actions_.captionMoved(c.x, c.y);
    }
    // This repaint cannot be left to set(): when the state answers with the same place, set()
    // finds its copy already equal and marks nothing for this caption.
    update(QRegion(before) + (dragging_ == Drag::logo ? reach(logoBox()) : reach(captionBox(selected_))));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    dragging_ = Drag::none;
    QWidget::mouseReleaseEvent(event);
  }

 private:
  enum class Drag { none, caption, logo };
  // A box with its outline's reach, in whole pixels; nothing for a box not drawn.
  static QRect reach(const QRectF& box) { return box.isEmpty() ? QRect() : box.adjusted(-2, -2, 2, 2).toAlignedRect(); }
  // Both ends belong to the window. A caption that is not timed is active throughout.
  bool active(const Caption& c) const { return !c.timed || (c.startMs <= position_ && position_ <= c.endMs); }
  // A caption drawn once for its text and look: a drag only moves the picture.
  struct CaptionLook {
    QImage image;
    // In widget units, while the image holds the box multiplied by the pixel ratio.
    QSizeF box;
  };
  // The look of caption `index` as last worked out, for the layer height and pixel ratio it was
  // drawn at; the text is the drawn one (empty: the caption is not drawn).
  struct HeldLook {
    int height = -1;
    double ratio = 0;
    QString text;
    CaptionLook look;
  };
  // Compares only what changes the drawn picture. Place and time window are left out, so that
  // dragging or retiming keeps the held look.
  static bool sameCaptionLook(const Caption& a, const Caption& b) {
    return a.text == b.text && a.font == b.font && a.size == b.size && a.colour == b.colour && a.outline == b.outline &&
           a.bgBar == b.bgBar;
  }
  // First of two caches, one slot per caption. A slot is reused while layer height and pixel ratio
  // match, without building a key; otherwise drawCaptionLook() looks in the second cache. It fills
  // mutable members from const callers such as captionBox(), and the reference lasts until
  // heldLooks_ changes.
  const HeldLook& look(int index) const {
    if (heldLooks_.size() != captions_.size()) heldLooks_.resize(captions_.size());
    std::optional<HeldLook>& held = heldLooks_[index];
    if (held && held->height == height() && held->ratio == devicePixelRatioF()) return *held;
    const Caption& c = captions_.at(index);
    HeldLook made;
    made.height = height();
    made.ratio = devicePixelRatioF();
    made.text = captionDrawnText(c.text);
    // The look is copied out of looks_, so clearing that hash later does not touch held looks.
    // Copying a QImage shares its pixels until one copy is written to.
    made.look = made.text.isEmpty() ? CaptionLook{} : drawCaptionLook(c, made.text);
    held = std::move(made);
    return *held;
  }
  // Second cache, keyed by text, style, pixel size and ratio, so two equal captions share one
  // picture. `text` must not be empty; look() has sorted that out.
  const CaptionLook& drawCaptionLook(const Caption& c, const QString& text) const {
    // Scales the stored size from a height of 640 to the layer's: 40 at height 480 becomes 30.
    // Size 28 at height 120 would be 5.25 and is raised to 8; the upper limit is 90.
    const double px = std::clamp(c.size * static_cast<double>(height()) / 640.0, 8.0, 90.0);
    // A new property that changes the drawing must be added here and to sameCaptionLook(), or an
    // old picture would be shown. The parts go in through one arg() call, so "%2" typed in a
    // caption is not taken for a placeholder.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(text, c.font, QString::number(px, 'f', 2), c.colour, QString::number(c.outline),
                                 QString::number(c.bgBar), QString::number(devicePixelRatioF()));
    ++lookKeysBuilt_;
    const auto found = looks_.constFind(key);
    if (found != looks_.constEnd()) return *found;
    // Resizing the layer makes a new key for each new height, so old pictures would pile up. Once
    // more than 64 are held, the whole hash is dropped, and what is still needed is drawn again on
    // demand.
    if (looks_.size() > 64) looks_.clear();
    const QFont font = captionPreviewFont(c.font, px);
    const QFontMetricsF metrics(font);
    CaptionLook made;
    // Six pixels of room on each side and a little extra height: a text 100 wide in a font 20 high
    // gives a box of 112 x 28.
    made.box = QSizeF(metrics.horizontalAdvance(text) + 12, metrics.height() * 1.1 + 6);
    const double ratio = devicePixelRatioF();
    // The extra pixel keeps rounding from cutting an edge: that 112 x 28 box at ratio 2 gets an
    // image of 225 x 57.
    made.image = QImage((made.box * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
    made.image.setDevicePixelRatio(ratio);
    // A QImage made from a size starts with undefined pixels, so it is cleared before painting.
    made.image.fill(Qt::transparent);
    QPainter painter(&made.image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), made.box);
    if (c.bgBar) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(0, 0, 0, 128));
      painter.drawRoundedRect(box, 4, 4);
    }
    QPainterPath path;
    // addText() takes the baseline, not the top. With the box centre at 14, ascent 16 and descent
    // 4 the baseline is 20, so the letters reach from 4 to 24, evenly about the centre.
    path.addText(QPointF(6, box.center().y() + (metrics.ascent() - metrics.descent()) / 2), font, text);
    // Ring and shadows are painted before the coloured letters, which cover their inner part and
    // leave only the rim.
    if (c.outline) {
      // A soft black ring, then the two hard shadows down-right and up-left.
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(QColor(0, 0, 0, 110), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.drawPath(path);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Qt::black);
      painter.drawPath(path.translated(1, 1));
      painter.drawPath(path.translated(-1, -1));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(namedColor(c.colour)));
    painter.drawPath(path);
    // The painter must let go of the image before it is moved into the hash.
    painter.end();
    // The reference is good until the hash changes again; look() copies it at once.
    return *looks_.insert(key, std::move(made));
  }

  Actions actions_;
  StudioLook look_;
  OverlayMode mode_ = OverlayMode::text;
  QList<Caption> captions_;
  int selected_ = -1;
  QString logoPath_;
  QImage logo_;
  double logoX_ = 0.92, logoY_ = 0.9, logoScale_ = 0.2;
  qint64 position_ = 0;
  mutable QHash<QString, CaptionLook> looks_;
  mutable QList<std::optional<HeldLook>> heldLooks_;
  // Counts how often the held look did not serve for a caption with text, whether or not looks_
  // then had the picture. During a plain drag it stays the same.
  mutable int lookKeysBuilt_ = 0;
  Drag dragging_ = Drag::none;
  QPointF last_;
};

// ---- CaptionRow ----

CaptionRow::CaptionRow(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* close = new PictureCloseButton(32, 14, this);
  close_ = close;
  connect(close_, &QAbstractButton::clicked, this, &CaptionRow::deleteRequested);
}

// Works out the shown strings first and compares them with those on the row. Blank text is
// replaced by a translated placeholder, and emptyText_ remembers that so it can be painted in the
// muted colour.
void CaptionRow::set(int index, const Caption& caption, bool selected) {
  const QString trimmed = caption.text.trimmed();
  const bool empty = trimmed.isEmpty();
  const QString text = empty ? l10n::translate(QStringLiteral("studio.overlay.emptyCaption")) : trimmed;
  // A timed caption shows its two clocks joined by a dash, wrapped in left-to-right isolate marks
  // so the start stays first in right-to-left text.
  const QString window = caption.timed
                             ? QChar(0x2066) + msToClock(caption.startMs) + QChar(0x2013) + msToClock(caption.endMs) + QChar(0x2069)
                             : l10n::translate(QStringLiteral("studio.overlay.fullClip"));
  // A caption dragged on the stage changes nothing here: no repaint.
  if (index == index_ && selected == selected_ && empty == emptyText_ && text == text_ && window == window_ &&
      close_->toolTip() == l10n::translate(QStringLiteral("common.delete")))
    return;
  index_ = index;
  selected_ = selected;
  emptyText_ = empty;
  text_ = text;
  window_ = window;
  setAccessibleName(QString::number(index + 1) + QStringLiteral(". ") + text_);
  setAccessibleDescription(window_);
  // The early return compares this tooltip with the current translation. A timed caption with text
  // has no other translated part, so without that test it would keep the old tooltip after a
  // change of language.
  close_->setToolTip(l10n::translate(QStringLiteral("common.delete")));
  close_->setAccessibleName(l10n::translate(QStringLiteral("common.delete")));
  update();
}

void CaptionRow::setLook(const StudioLook& look) {
  look_ = look;
  static_cast<PictureCloseButton*>(close_)->setColour(look.muted());
  update();
}

// The height of 54 is fixed by the size policy, while the width is a wish that the layout may
// stretch.
QSize CaptionRow::sizeHint() const { return {320, 54}; }

void CaptionRow::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // 8 pixels from the trailing edge; paintEvent() leaves room for this.
  close_->move(isRightToLeft() ? 8 : width() - close_->width() - 8, (height() - close_->height()) / 2);
}

void CaptionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = look_.accent();
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor border = selected_ ? withAlpha(accent, 0.5) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.25);
  if (hasFocus() && controls::FocusVisible::instance().value()) border = QColor::fromRgba(look_.roles.focus);
  painter.setPen(QPen(border, 1));
  painter.setBrush(selected_ ? withAlpha(accent, 0.12) : (look_.dark() ? QColor(255, 255, 255, 8) : QColor(0, 0, 0, 6)));
  painter.drawRoundedRect(box, 10, 10);
  const bool rtl = isRightToLeft();
  // The number badge.
  const QRectF badge(rtl ? width() - 12 - 22 : 12, (height() - 22) / 2.0, 22, 22);
  const QColor badgeFill = selected_ ? withAlpha(accent, 0.9) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.25);
  painter.setPen(Qt::NoPen);
  painter.setBrush(badgeFill);
  painter.drawEllipse(badge);
  QFont number = theme::AppTypography::font({700, 12, 1.2, true});
  painter.setFont(number);
  // Text on the filled badge is chosen to suit the accent behind it; on the faint badge the normal
  // text colour does.
  painter.setPen(selected_ ? QColor::fromRgba(theme::AppColors::readableForeground(badgeFill.rgba())) : QColor::fromRgba(look_.roles.text));
  painter.drawText(badge, Qt::AlignCenter, QString::number(index_ + 1));
  // The text and its window.
  const double start = 12 + 22 + 10;
  // The close button's 32, its 8 pixel margin and a gap of 8 make 48. The leading side takes 12 +
  // 22 + 10 = 44, so a row 320 wide leaves 228 for the text.
  const double end = close_->width() + 16;
  const QRectF lines = rtl ? QRectF(end, 8, width() - start - end, height() - 16) : QRectF(start, 8, width() - start - end, height() - 16);
  // The painter follows the layout direction: left is the leading side.
  const Qt::Alignment side = Qt::AlignLeft;
  QFont title = theme::AppTypography::font({600, 14, 1.2, true});
  painter.setFont(title);
  painter.setPen(emptyText_ ? look_.muted() : QColor::fromRgba(look_.roles.text));
  const QFontMetricsF titleMetrics(title);
  // Shortened to the room between badge and close button, so a long caption does not run beneath
  // the button.
  const QString shown = titleMetrics.elidedText(text_, Qt::ElideRight, lines.width());
  painter.drawText(QRectF(lines.left(), lines.top(), lines.width(), lines.height() / 2 + 2), side | Qt::AlignVCenter, shown);
  painter.setFont(theme::AppTypography::font({500, 12, 1.2, true}));
  painter.setPen(look_.muted());
  painter.drawText(QRectF(lines.left(), lines.center().y(), lines.width(), lines.height() / 2), side | Qt::AlignVCenter, window_);
}

// ---- OverlayPanel ----

OverlayPanel::OverlayPanel(StudioScreenState* state, PreviewPlayers players, QWidget* parent)
    : QFrame(parent), state_(state), players_(players) {
  setObjectName(QStringLiteral("studio_overlay_panel"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(20, 20, 20, 20);
  column_->setSpacing(14);
  // The same gate as in BlurPanel: edits are dropped while render() writes the controls. Edits to
  // the selected caption go through edit(), which has the same test.
  const auto change = [this](std::function<void(StudioState&)> edit) {
    if (state_ && !syncing_) state_->update(edit);
  };

  mode_ = new Segmented(this);
  mode_->setObjectName(QStringLiteral("studio_overlay_mode"));
  connect(mode_, &Segmented::tapped, this,
          [change](int value) { change([value](StudioState& s) { s.overlayMode = static_cast<OverlayMode>(value); }); });

  // Text mode.
  QVBoxLayout* text = nullptr;
  textBlock_ = picBlock(this, &text, 12);
  captionsLabel_ = makeFieldLabel(textBlock_);
  captionCount_ = makeFieldLabel(textBlock_);
  captionCount_->setObjectName(QStringLiteral("studio_overlay_caption_count"));
  addCaption_ = new StudioButton(StudioButton::Kind::text, textBlock_);
  addCaption_->setObjectName(QStringLiteral("studio_overlay_add_caption"));
  addCaption_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) { paintPlusShape(painter, box, colour); });
  connect(addCaption_, &QAbstractButton::clicked, this, [change] { change([](StudioState& s) { addCaption(s); }); });
  text->addLayout(picHeaderRow(captionsLabel_, captionCount_, addCaption_));
  rowsBox_ = new QWidget(textBlock_);
  auto* rows = new QVBoxLayout(rowsBox_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  text->addWidget(rowsBox_);
  captionsHint_ = makeCaptionText(textBlock_);
  captionsHint_->setObjectName(QStringLiteral("studio_overlay_captions_hint"));
  text->addWidget(captionsHint_);

  QVBoxLayout* editor = nullptr;
  editorBlock_ = picBlock(textBlock_, &editor, 12);
  textField_ = new QLineEdit(editorBlock_);
  textField_->setObjectName(QStringLiteral("studio_overlay_text"));
  textField_->setFixedHeight(40);
  textField_->setFont(theme::AppTypography::font({500, 16, 1.2, true}));
  // textEdited fires for typing but not for setText(), so writing the field in render() does not
  // come back as an edit.
  connect(textField_, &QLineEdit::textEdited, this, [change](const QString& typed) {
    change([typed](StudioState& s) {
      // The typed text is kept in two places, the field's own text and the selected caption's, and
      // one edit changes both so they cannot drift apart.
      s.captionText = typed;
      if (s.selCaptionIndex >= 0 && s.selCaptionIndex < s.captions.size()) s.captions[s.selCaptionIndex].text = typed;
    });
  });
  cutNotice_ = makeCaptionText(editorBlock_);
  cutNotice_->setObjectName(QStringLiteral("studio_overlay_cut_notice"));
  editor->addWidget(textField_);
  editor->addWidget(cutNotice_);

  sizeLabel_ = makeFieldLabel(editorBlock_);
  size_ = new Segmented(editorBlock_);
  size_->setObjectName(QStringLiteral("studio_overlay_size"));
  QList<Segmented::Option> sizes;
  for (int i = 0; i < 3; ++i) sizes.append({kCaptionSizes[i], QString::fromLatin1(kCaptionSizeLetters[i])});
  size_->setOptions(sizes);
  connect(size_, &Segmented::tapped, this, [this](int value) { edit([value](Caption& c) { c.size = value; }); });
  editor->addWidget(sizeLabel_);
  editor->addWidget(size_);

  colourLabel_ = makeFieldLabel(editorBlock_);
  auto* swatches = new QHBoxLayout();
  swatches->setSpacing(8);
  for (const QString& name : pictureCaptionColours()) {
    auto* swatch = new CaptionSwatch(name, editorBlock_);
    swatch->setObjectName(QStringLiteral("studio_overlay_colour_") + name);
    // Holds a copy of the name, since the loop variable is gone by the time of the click.
    connect(swatch, &QAbstractButton::clicked, this, [this, name] { edit([name](Caption& c) { c.colour = name; }); });
    swatches->addWidget(swatch);
    swatches_.append(swatch);
  }
  swatches->addStretch(1);
  editor->addWidget(colourLabel_);
  editor->addLayout(swatches);

  fontLabel_ = makeFieldLabel(editorBlock_);
  // The flow is not kept as a member; render() finds it again as the parent of the first chip.
  auto* fonts = new ChipFlow(editorBlock_);
  for (const QString& key : pictureFontKeys()) {
    auto* chip = new FormatChip(fonts);
    chip->setObjectName(QStringLiteral("studio_overlay_font_") + key);
    connect(chip, &QAbstractButton::clicked, this, [this, key] { edit([key](Caption& c) { c.font = key; }); });
    fontChips_.append(chip);
  }
  editor->addWidget(fontLabel_);
  editor->addWidget(fonts);

  outline_ = new ToggleRow(editorBlock_);
  outline_->setObjectName(QStringLiteral("studio_overlay_outline"));
  connect(outline_, &ToggleRow::changed, this, [this](bool on) { edit([on](Caption& c) { c.outline = on; }); });
  bar_ = new ToggleRow(editorBlock_);
  bar_->setObjectName(QStringLiteral("studio_overlay_bar"));
  connect(bar_, &ToggleRow::changed, this, [this](bool on) { edit([on](Caption& c) { c.bgBar = on; }); });
  dragHint_ = makeCaptionText(editorBlock_);
  timed_ = new ToggleRow(editorBlock_);
  timed_->setObjectName(QStringLiteral("studio_overlay_timed"));
  connect(timed_, &ToggleRow::changed, this, [this](bool on) { edit([on](Caption& c) { c.timed = on; }); });
  editor->addWidget(outline_);
  editor->addWidget(bar_);
  editor->addWidget(dragHint_);
  editor->addWidget(timed_);

  QVBoxLayout* rangeColumn = nullptr;
  rangeBlock_ = picBlock(editorBlock_, &rangeColumn, 4);
  range_ = new download_views::RangeSlider(rangeBlock_);
  range_->setObjectName(QStringLiteral("studio_overlay_range"));
  // The slider works in doubles and captions in whole milliseconds, hence the rounding. Both ends
  // go into one edit, so the state is not left with a new start and an old end.
  connect(range_, &download_views::RangeSlider::valuesChanged, this, [this](double start, double end) {
    const qint64 a = std::llround(start), b = std::llround(end);
    edit([a, b](Caption& c) {
      c.startMs = a;
      c.endMs = b;
    });
  });
  auto* clocks = new QHBoxLayout();
  rangeStart_ = new QLabel(rangeBlock_);
  rangeLength_ = new QLabel(rangeBlock_);
  rangeEnd_ = new QLabel(rangeBlock_);
  rangeStart_->setObjectName(QStringLiteral("studio_overlay_range_start"));
  rangeLength_->setObjectName(QStringLiteral("studio_overlay_range_length"));
  rangeEnd_->setObjectName(QStringLiteral("studio_overlay_range_end"));
  for (QLabel* label : {rangeStart_, rangeLength_, rangeEnd_}) label->setFont(theme::AppTypography::font({600, 13, 1.2, true}));
  rangeLength_->setAlignment(Qt::AlignCenter);
  clocks->addWidget(rangeStart_);
  clocks->addStretch(1);
  clocks->addWidget(rangeLength_);
  clocks->addStretch(1);
  clocks->addWidget(rangeEnd_);
  rangeColumn->addWidget(range_);
  rangeColumn->addLayout(clocks);
  editor->addWidget(rangeBlock_);
  text->addWidget(editorBlock_);

  // Logo mode.
  QVBoxLayout* logo = nullptr;
  logoBlock_ = picBlock(this, &logo, 10);
  auto* pick = new QHBoxLayout();
  pick->setSpacing(10);
  logoButton_ = new StudioButton(StudioButton::Kind::outlined, logoBlock_);
  logoButton_->setObjectName(QStringLiteral("studio_overlay_logo_button"));
  logoButton_->setIconPainter([](QPainter& painter, const QRectF& box, const QColor& colour) {
    controls::paintGlyph(painter, controls::AppGlyph::image, box, colour);
  });
  connect(logoButton_, &QAbstractButton::clicked, this, [this] {
    if (state_) core::runDetached(state_->pickLogo(), QStringLiteral("[Studio]"));
  });
  logoName_ = new QLabel(logoBlock_);
  logoName_->setObjectName(QStringLiteral("studio_overlay_logo_name"));
  logoName_->setTextFormat(Qt::PlainText);
  logoName_->setFont(theme::AppTypography::font({500, 14, 1.2, true}));
  // The ignored size policy keeps a long file name from widening the panel, and this minimum keeps
  // the label from shrinking to nothing. render() shortens the name to the width that results.
  logoName_->setMinimumWidth(40);
  logoName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  pick->addWidget(logoButton_);
  pick->addWidget(logoName_, 1);
  logoHint_ = makeCaptionText(logoBlock_);
  logoHint_->setObjectName(QStringLiteral("studio_overlay_logo_hint"));
  QVBoxLayout* logoSize = nullptr;
  logoSizeBlock_ = picBlock(logoBlock_, &logoSize, 6);
  auto* sizeHeader = new QHBoxLayout();
  logoSizeLabel_ = makeFieldLabel(logoSizeBlock_);
  logoSizeValue_ = new QLabel(logoSizeBlock_);
  logoSizeValue_->setObjectName(QStringLiteral("studio_overlay_logo_size_value"));
  logoSizeValue_->setFont(theme::AppTypography::font({700, 14, 1.3, true}));
  sizeHeader->addWidget(logoSizeLabel_, 1);
  sizeHeader->addWidget(logoSizeValue_);
  logoSlider_ = new QSlider(Qt::Horizontal, logoSizeBlock_);
  logoSlider_->setObjectName(QStringLiteral("studio_overlay_logo_size"));
  // In percent, while the state keeps a fraction from 0.05 to 0.6. It is set before the connection
  // below, because the jump from 0 to 5 would otherwise be sent as an edit.
  logoSlider_->setRange(5, 60);
  logoSlider_->setFocusPolicy(Qt::StrongFocus);
  connect(logoSlider_, &QSlider::valueChanged, this,
          [change](int value) { change([value](StudioState& s) { s.logoScale = value / 100.0; }); });
  logoSize->addLayout(sizeHeader);
  logoSize->addWidget(logoSlider_);
  logo->addLayout(pick);
  logo->addWidget(logoHint_);
  logo->addWidget(logoSizeBlock_);

  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });

  column_->addWidget(mode_);
  column_->addWidget(textBlock_);
  column_->addWidget(logoBlock_);
  column_->addWidget(process_);
  hide();
}

QWidget* OverlayPanel::stageLayer() const { return layer_; }
QRectF OverlayPanel::captionBox(int index) const { return layer_ ? layer_->captionBox(index) : QRectF(); }
int OverlayPanel::captionLookKeysBuilt() const { return layer_ ? layer_->lookKeysBuilt() : 0; }
QRectF OverlayPanel::logoBox() const { return layer_ ? layer_->logoBox() : QRectF(); }

// Applies a change to the selected caption. The index is checked against the live state and not
// shown_, which can be older; without a valid selection nothing happens, so a control need not
// check for itself.
void OverlayPanel::edit(const std::function<void(Caption&)>& change) {
  if (!state_ || syncing_) return;
  const StudioState& now = state_->state();
  if (now.selCaptionIndex < 0 || now.selCaptionIndex >= now.captions.size()) return;
  state_->update([change](StudioState& s) { change(s.captions[s.selCaptionIndex]); });
}

// Works as in BlurPanel: the path is the key, an empty key drops the stage, and an unchanged one
// keeps it running.
void OverlayPanel::ensureStage(const StudioState& state) {
  const QString path = state.toolId == QLatin1String("overlay") ? state.filePath.value_or(QString()) : QString();
  if (path == stageKey_ && (stage_ != nullptr) == !path.isEmpty()) return;
  delete stage_;
  stage_ = nullptr;
  layer_ = nullptr;
  stageKey_ = path;
  if (path.isEmpty()) return;
  VideoStage::Options options;
  options.path = path;
  options.aspect = pictureStageAspect(state);
  options.onPosition = [this](qint64 ms) {
    if (state_) state_->keep([ms](StudioState& s) { s.captionPos = Duration(ms); });
    // The layer is told directly, so timed captions come and go during playback without a full
    // render().
    if (layer_) layer_->setPosition(ms);
  };
  options.overlayBuilder = [this](QWidget* parent) -> QWidget* {
    CaptionStageLayer::Actions actions;
    actions.select = [this](int index) {
      if (state_) state_->update([index](StudioState& s) { selectCaption(s, index); });
    };
    // Goes through edit(), so it reaches whichever caption is selected in the state. The limits
    // repeat those of the layer and hold for whoever calls it.
    actions.captionMoved = [this](double x, double y) { edit([x, y](Caption& c) { c.x = std::clamp(x, 0.0, 1.0); c.y = std::clamp(y, 0.0, 1.0); }); };
    actions.logoMoved = [this](double x, double y) {
      if (state_) state_->update([x, y](StudioState& s) {
        s.logoX = std::clamp(x, 0.0, 1.0);
        s.logoY = std::clamp(y, 0.0, 1.0);
      });
    };
    layer_ = new CaptionStageLayer(std::move(actions), parent);
    layer_->setLook(look_);
    // Filled at once, so the layer does not stay empty until the next render() when the stage
    // calls this builder later.
    if (state_) layer_->set(state_->state());
    return layer_;
  };
  stage_ = new VideoStage(std::move(options), players_, look_, this);
  stage_->setObjectName(QStringLiteral("studio_overlay_stage"));
  column_->insertWidget(0, stage_);
}

bool OverlayPanel::show(const StudioState& state, bool processEnabled) {
  const bool mine = state.filePath && !state.probing && state.toolId == QLatin1String("overlay") && !studioAudioOnly(state);
  setVisible(mine);
  if (!mine) {
    // A default state has no path, so this drops the stage and its layer as the panel is hidden.
    ensureStage(StudioState{});
    return false;
  }
  shown_ = state;
  processEnabled_ = processEnabled;
  // Before render(), so that render() writes into the layer of the right file and not the one
  // before it.
  ensureStage(state);
  render();
  return true;
}

void OverlayPanel::render() {
  const StudioState& s = shown_;
  // From here to the end of the method, signals sent by the controls being written are ignored by
  // edit() and `change`.
  syncing_ = true;
  if (layer_) layer_->set(s);
  const bool textMode = s.overlayMode == OverlayMode::text;
  picOptions(mode_, {{static_cast<int>(OverlayMode::text), picText("studio.overlay.modeText")},
                     {static_cast<int>(OverlayMode::logo), picText("studio.overlay.modeLogo")}});
  mode_->setValue(static_cast<int>(s.overlayMode));
  textBlock_->setVisible(textMode);
  logoBlock_->setVisible(!textMode);

  captionsLabel_->setText(picText("studio.overlay.captions"));
  captionCount_->setVisible(!s.captions.isEmpty());
  captionCount_->setText(QStringLiteral("(%1)").arg(s.captions.size()));
  addCaption_->setText(picText("studio.overlay.addCaption"));
  while (rows_.size() > s.captions.size()) delete rows_.takeLast();
  // Rows grow and shrink at the end, so the index caught by the handlers stays the row's own.
  // Which caption a row shows is written fresh below.
  while (rows_.size() < s.captions.size()) {
    const int index = static_cast<int>(rows_.size());
    auto* row = new CaptionRow(rowsBox_);
    row->setObjectName(QStringLiteral("studio_overlay_caption_row_%1").arg(index));
    row->setLook(look_);
    connect(row, &QAbstractButton::clicked, this, [this, index] {
      if (state_) state_->update([index](StudioState& st) { selectCaption(st, index); });
    });
    connect(row, &CaptionRow::deleteRequested, this, [this, index] {
      if (state_) state_->update([index](StudioState& st) { removeCaption(st, index); });
    });
    rowsBox_->layout()->addWidget(row);
    rows_.append(row);
  }
  // The two loops above made the lists equally long, so at(i) is in range.
  for (int i = 0; i < rows_.size(); ++i) rows_[i]->set(i, s.captions.at(i), i == s.selCaptionIndex);
  rowsBox_->setVisible(!s.captions.isEmpty());
  captionsHint_->setVisible(s.captions.isEmpty());
  captionsHint_->setText(picText("studio.overlay.captionsHint"));

  // The index may be out of range, for instance with no captions. The editor is then hidden, and
  // the code that reads the selected caption is skipped.
  const bool selected = s.selCaptionIndex >= 0 && s.selCaptionIndex < s.captions.size();
  editorBlock_->setVisible(selected);
  const qint64 d = studioDurationMs(s);
  if (selected) {
    const Caption& c = s.captions.at(s.selCaptionIndex);
    // setText() moves the cursor to the end. Writing only a different text lets the user type in
    // the middle of a caption without the cursor jumping after each letter.
    if (textField_->text() != s.captionText) textField_->setText(s.captionText);
    textField_->setPlaceholderText(picText("studio.overlay.captionTextHint"));
    textField_->setAccessibleName(picText("studio.overlay.captionTextHint"));
    cutNotice_->setVisible(captionIsCut(s.captionText));
    cutNotice_->setText(picText("studio.overlay.captionCut", {{QStringLiteral("max"), QString::number(kCaptionMaxChars)}}));
    sizeLabel_->setText(picText("studio.overlay.size"));
    size_->setValue(c.size);
    colourLabel_->setText(picText("studio.overlay.colour"));
    for (int i = 0; i < swatches_.size(); ++i) swatches_[i]->setChecked(pictureCaptionColours().at(i) == c.colour);
    fontLabel_->setText(picText("studio.overlay.font.label"));
    for (int i = 0; i < fontChips_.size(); ++i) {
      fontChips_[i]->setText(l10n::translate(QStringLiteral("studio.overlay.font.") + pictureFontKeys().at(i)));
      fontChips_[i]->setSelected(pictureFontKeys().at(i) == c.font);
      fontChips_[i]->updateGeometry();
    }
    // The chip texts may have changed length with the language, so the flow places them again now.
    // This needs at least one font chip, which the fixed key list provides.
    picReflow(fontChips_.first()->parentWidget());
    outline_->setTexts(picText("studio.overlay.outline"), picText("studio.overlay.outlineHint"));
    outline_->setValue(c.outline);
    bar_->setTexts(picText("studio.overlay.bgBar"), picText("studio.overlay.bgBarHint"));
    bar_->setValue(c.bgBar);
    dragHint_->setText(picText("studio.overlay.dragCaption"));
    timed_->setTexts(picText("studio.overlay.timed"), picText("studio.overlay.timedHint"));
    timed_->setValue(c.timed);
    // Needs a known clip length: with 0 the slider would have no range to work in.
    rangeBlock_->setVisible(c.timed && d > 0);
    if (c.timed && d > 0) {
      // The second argument is one hundredth of the length in milliseconds: a clip of 12 000 gives
      // 120. The lower limit keeps it at 1 for a clip under 100 ms, and the upper one keeps the
      // value within an int.
      range_->setRange(static_cast<double>(d), static_cast<int>(std::clamp<qint64>(d / 100, 1, 1'000'000)));
      const qint64 start = std::clamp<qint64>(c.startMs, 0, d);
      // A window whose end is not after its start is shown reaching to the end of the clip: start
      // 2000, end 2000 and a clip of 10 000 put the thumb at 10 000. This changes what the slider
      // shows, not the caption.
      const qint64 end = std::clamp<qint64>(c.endMs > c.startMs ? c.endMs : d, 0, d);
      range_->setValues(static_cast<double>(start), static_cast<double>(end));
      range_->setValueTexts(msToClock(start), msToClock(end));
      range_->setThumbNames(picText("studio.trim.rangeStart"), picText("studio.trim.rangeEnd"));
      const QString lr = QString(QChar(0x2066)), pop = QString(QChar(0x2069));
      rangeStart_->setText(lr + msToClock(c.startMs) + pop);
      rangeEnd_->setText(lr + msToClock(c.endMs) + pop);
      rangeLength_->setText(
          picText("studio.overlay.shownFor", {{QStringLiteral("duration"), lr + msToClock(c.endMs - c.startMs) + pop}}));
    }
  }

  const QString logoPath = s.logoPath.value_or(QString());
  logoButton_->setText(picText(logoPath.isEmpty() ? "studio.overlay.chooseLogo" : "studio.replaceFile"));
  logoName_->setVisible(!logoPath.isEmpty());
  const QString logoFile = QFileInfo(logoPath).fileName();
  // Cut in the middle, so both the start of the name and its extension stay readable. The tooltip
  // below carries the full name.
  logoName_->setText(logoName_->fontMetrics().elidedText(logoFile, Qt::ElideMiddle, std::max(40, logoName_->width())));
  logoName_->setToolTip(logoFile);
  logoHint_->setVisible(!logoPath.isEmpty());
  logoHint_->setText(picText("studio.overlay.dragLogo"));
  logoSizeBlock_->setVisible(!logoPath.isEmpty());
  logoSizeLabel_->setText(picText("studio.overlay.size"));
  logoSizeValue_->setText(QString::number(std::lround(s.logoScale * 100)) + QLatin1Char('%'));
  // Rounded rather than cut: 0.29 * 100 comes out just under 29 in floating point and would fall
  // to 28. The limits match the slider's 5 to 60.
  logoSlider_->setValue(static_cast<int>(std::lround(std::clamp(s.logoScale, 0.05, 0.6) * 100)));
  logoSlider_->setAccessibleName(logoSizeLabel_->text());

  // There must be something to draw: in text mode at least one caption whose drawn text is not
  // blank, in logo mode a chosen file. Blank captions beside a filled one do not hold the action
  // back.
  bool ready = false;
  if (textMode) {
    for (const Caption& c : s.captions) ready = ready || !captionDrawnText(c.text).trimmed().isEmpty();
  } else {
    ready = !logoPath.isEmpty();
  }
  process_->set(processEnabled_ && ready, picText("studio.overlay.action"), false);
  syncing_ = false;
}

// Reaches the parts that exist now. Caption rows and the layer made later take look_ when they are
// created.
void OverlayPanel::setLook(const StudioLook& look) {
  look_ = look;
  if (stage_) stage_->setLook(look);
  if (layer_) layer_->setLook(look);
  for (QLabel* label : {captionsLabel_, sizeLabel_, colourLabel_, fontLabel_, logoSizeLabel_}) setFieldLabelLook(label, look);
  for (QLabel* label : {captionsHint_, cutNotice_, dragHint_, logoHint_}) setCaptionLook(label, look);
  picColour(captionCount_, look.muted());
  picColour(rangeStart_, QColor::fromRgba(look.roles.text));
  picColour(rangeEnd_, QColor::fromRgba(look.roles.text));
  picColour(rangeLength_, look.accent());
  picColour(logoName_, QColor::fromRgba(look.roles.text));
  picColour(logoSizeValue_, look.accent());
  addCaption_->setLook(look);
  logoButton_->setLook(look);
  for (CaptionRow* row : rows_) row->setLook(look);
  // The list is typed as plain buttons, but the constructor appends nothing except CaptionSwatch
  // objects, which makes the cast valid.
  for (QAbstractButton* swatch : swatches_) static_cast<CaptionSwatch*>(swatch)->setLook(look);
  for (FormatChip* chip : fontChips_) chip->setLook(look);
  for (ToggleRow* row : {outline_, bar_, timed_}) row->setLook(look);
  picSliderLook(logoSlider_, look);
  process_->setLook(look);
  if (isVisible()) render();
}

void OverlayPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Texts are looked up again in render(), so a new language shows without waiting for a state
  // change. A hidden panel is left for its next show().
  if ((event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) && isVisible()) render();
}

void OverlayPanel::paintEvent(QPaintEvent*) { picPaintPanel(this, look_); }

}  // namespace app::studio

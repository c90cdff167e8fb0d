/*
 * Builds two studio panels, one for saving frames out of a video and one for turning audio into a
 * video, plus the cover picture button the second one uses. Data goes in through set(), which
 * keeps a copy of the values, brings the preview in line with the path and calls render() to push
 * texts, selection and visibility into the child widgets. Taps come back out as signals and leave
 * the kept values alone, so a choice shows for good once the owner calls set() again. The look
 * travels separately through setLook(), and a language change reruns render() on the kept values.
 */
#include "features/studio/ui/studio_frames_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_formatters.h"
#include "features/studio/domain/studio_frames_recipe.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "widgets/controls/app_glyphs.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/theme/app_typography.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>

namespace app::studio {

namespace {

// Seconds between frames, one chip per entry. FramesPanel::render() matches chips to this array by
// index, so the chips must be created in this order.
constexpr int kIntervals[] = {1, 2, 3, 5, 10, 30};
// In device-independent pixels; setPath() multiplies by the screen's ratio before decoding.
constexpr QSize kThumbSize{64, 40};

QString framesText(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// Stacks a label over a row for chips and hands that row back through chipsOut for the caller to
// fill. Adding the label to the layout reparents it into the block, so hiding the block hides the
// label with it.
QWidget* chipBlock(QWidget* parent, QLabel* label, QWidget** chipsOut) {
  auto* block = new QWidget(parent);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // A few short chips: one row, at the leading edge.
  auto* chips = new QWidget(block);
  // Callers cast this layout back to QHBoxLayout to append a stretch after their chips, so it has
  // to stay one.
  auto* row = new QHBoxLayout(chips);
  row->setSpacing(8);
  row->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addWidget(chips);
  *chipsOut = chips;
  return block;
}

// A preview made again only when the file changes.
MediaPreview* previewFor(QPointer<MediaPreview>& preview, QWidget* host, const QString& path, bool video,
                         const PreviewPlayers& players, const StudioLook& look) {
  // set() runs for each change of values, not just of the file; returning the existing widget here
  // keeps the preview from being rebuilt when, say, only the interval changed.
  if (preview && preview->path() == path) return preview;
  // Deferred, because this can be reached from one of the preview's own signals and the widget
  // must outlive that call. The QPointer clears itself when the deletion happens, unless a new
  // preview has replaced it by then.
  if (preview) preview->deleteLater();
  if (path.isEmpty()) return nullptr;
  MediaPreview::Options options;
  options.path = path;
  options.showVideo = video;
  preview = new MediaPreview(std::move(options), players, look, host);
  preview->setObjectName(path);
  // The host needs a layout before this is called; both panel constructors install one.
  host->layout()->addWidget(preview);
  return preview;
}

void paintPanel(QWidget* panel, const StudioLook& look) {
  QPainter painter(panel);
  painter.setRenderHint(QPainter::Antialiasing);
  paintPanelDecoration(painter, QRectF(panel->rect()).adjusted(1, 1, -1, -1), look);
}

// A round swatch of a waveform colour.
class ColourSwatch final : public QAbstractButton {
 public:
  ColourSwatch(QString name, QWidget* parent) : QAbstractButton(parent), name_(std::move(name)) {
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A checkable button flips its own state on a click. AudioVidPanel::render() then sets the
    // checked state of each swatch again from the chosen colour.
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
    // Keyboard focus alone does not draw the ring; the shared focus-visible flag must be on as
    // well.
    const bool focus = hasFocus() && controls::FocusVisible::instance().value();
    painter.setBrush(QColor::fromRgba(namedColor(name_)));
    const double border = isChecked() ? 2.4 : 1.0;
    QColor edge = isChecked() ? look_.accent() : withAlpha(QColor::fromRgba(look_.roles.outline), 0.4);
    if (focus) edge = QColor::fromRgba(look_.roles.focus);
    painter.setPen(QPen(edge, focus ? 2.4 : border));
    // Insetting by half the border keeps the stroke inside the circle: a checked swatch has a 2.4
    // pen and a 1.2 inset. A focused but unchecked one has a 2.4 pen with a 0.5 inset, so it
    // reaches 0.7 past the circle, still within the 2 pixel margin around it.
    painter.drawEllipse(circle.adjusted(border / 2, border / 2, -border / 2, -border / 2));
  }

 private:
  QString name_;
  StudioLook look_;
};

}  // namespace

// ---- FramesPanel ----

FramesPanel::FramesPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_frames_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  previewHost_ = new QWidget(this);
  (new QVBoxLayout(previewHost_))->setContentsMargins(0, 0, 0, 0);
  modeRow_ = new ConfigRow(new Segmented(), this);
  modeRow_->setObjectName(QStringLiteral("studio_frames_mode"));
  // The values 0 and 1 are the option ids given to the control in render(); 1 is the interval
  // mode.
  connect(modeRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT modeChosen(value == 1); });
  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_frames_caption"));
  intervalLabel_ = makeFieldLabel(this);
  QWidget* intervalChips = nullptr;
  intervalBlock_ = chipBlock(this, intervalLabel_, &intervalChips);
  for (const int seconds : kIntervals) {
    auto* chip = new FormatChip(intervalChips);
    chip->setObjectName(QStringLiteral("studio_frames_every"));
    chip->setText(QString::number(seconds) + QStringLiteral("s"));
    chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
    // The seconds are captured by value, as the loop variable is gone by the time a chip is
    // clicked.
    connect(chip, &QAbstractButton::clicked, this, [this, seconds] { Q_EMIT intervalChosen(seconds); });
    intervalChips->layout()->addWidget(chip);
    intervalChips_.append(chip);
  }
  // Has to come after the loop: the stretch takes up the spare width behind the last chip and so
  // holds the chips at the leading edge.
  static_cast<QHBoxLayout*>(intervalChips->layout())->addStretch(1);
  typeLabel_ = makeFieldLabel(this);
  QWidget* typeChips = nullptr;
  QWidget* typeBlock = chipBlock(this, typeLabel_, &typeChips);
  // render() addresses these chips by position, 0 for jpg and 1 for png, so the order here
  // matters.
  for (const char* ext : {"jpg", "png"}) {
    auto* chip = new FormatChip(typeChips);
    chip->setObjectName(QStringLiteral("studio_frames_type"));
    chip->setText(QString::fromLatin1(ext).toUpper());
    chip->setFont(theme::AppTypography::font({500, 13, 1.2, true}));
    const QString value = QString::fromLatin1(ext);
    connect(chip, &QAbstractButton::clicked, this, [this, value] { Q_EMIT typeChosen(value); });
    typeChips->layout()->addWidget(chip);
    typeChips_.append(chip);
  }
  static_cast<QHBoxLayout*>(typeChips->layout())->addStretch(1);
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    // The button can still emit clicked when it is not pressable, so the request is filtered here.
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(previewHost_);
  column->addWidget(modeRow_);
  column->addWidget(caption_);
  column->addWidget(intervalBlock_);
  column->addWidget(typeBlock);
  column->addWidget(process_);
  // Fills in texts and selection from the default values, so the panel is complete before the
  // first set().
  render();
}

void FramesPanel::set(const FramesPanelValues& values) {
  values_ = values;
  // Remembered to tell a new preview from a kept one. The old widget is only scheduled for
  // deletion at this point, so a new one cannot get the same address and the comparison below
  // holds.
  MediaPreview* before = preview_;
  MediaPreview* now = previewFor(preview_, previewHost_, values_.path, true, players_, look_);
  // Connecting on each set() would add another connection to the same preview and report each
  // playhead position several times.
  if (now && now != before) connect(now, &PreviewPlayerControl::positionReported, this, &FramesPanel::playheadReported);
  render();
}

// Sets all texts as well as the state, which is why a language change needs nothing more than
// another call.
void FramesPanel::render() {
  const FramesPanelValues& v = values_;
  modeRow_->control()->setOptions({{0, framesText("studio.frames.modeSingle")}, {1, framesText("studio.frames.modeInterval")}});
  modeRow_->control()->setValue(v.every ? 1 : 0);
  modeRow_->setTexts(framesText("studio.modeLabel"), {});
  caption_->setText(framesText(v.every ? "studio.frames.captionInterval" : "studio.frames.captionSingle"));
  intervalBlock_->setVisible(v.every);
  intervalLabel_->setText(framesText("studio.frames.every"));
  // With an interval of 5, the chip at index 3 is selected and the others are cleared; a value
  // outside kIntervals leaves no chip selected.
  for (int i = 0; i < intervalChips_.size(); ++i) intervalChips_[i]->setSelected(kIntervals[i] == v.interval);
  typeLabel_->setText(framesText("studio.frames.imageFormat"));
  typeChips_[0]->setSelected(v.ext == QLatin1String("jpg"));
  typeChips_[1]->setSelected(v.ext == QLatin1String("png"));
  process_->set(true, framesText(v.every ? "studio.frames.actionExport" : "studio.frames.actionSave"), false);
  update();
}

void FramesPanel::setLook(const StudioLook& look) {
  // Kept as well as passed on, because a preview made later by set() starts with this look.
  look_ = look;
  // There is no preview until a path has been set.
  if (preview_) preview_->setLook(look);
  modeRow_->setLook(look);
  setCaptionLook(caption_, look);
  setFieldLabelLook(intervalLabel_, look);
  setFieldLabelLook(typeLabel_, look);
  for (FormatChip* chip : intervalChips_) chip->setLook(look);
  for (FormatChip* chip : typeChips_) chip->setLook(look);
  process_->setLook(look);
  update();
}

void FramesPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void FramesPanel::paintEvent(QPaintEvent*) { paintPanel(this, look_); }

// ---- CoverImagePicker ----

QImage coverThumbnail(const QString& path, const QSize& size) {
  QImageReader reader(path);
  // Applies the orientation stored in the file, so photos taken sideways come out upright.
  reader.setAutoTransform(true);
  // This is the size before the orientation is applied, and it is read from the header without
  // decoding. Some formats cannot tell it, and the picture is then decoded at full size.
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty()) {
    // Decoders that can scale while reading (JPEG) then never hold the whole picture.
    reader.setScaledSize(full.scaled(size, Qt::KeepAspectRatioByExpanding));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Brings the picture to cover the target whatever the decoder delivered. For a 64 by 40 target,
  // a 4000 by 3000 photo is read at 64 by 48 and stays so here. With a stored quarter turn it
  // arrives as 48 by 64 and becomes 64 by 85.
  image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Centres the cut on the side that overhangs: 64 by 48 loses 4 rows at the top and 4 at the
  // bottom to give 64 by 40.
  const QRect crop((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(), size.height());
  return image.copy(crop);
}

CoverImagePicker::CoverImagePicker(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("studio_cover_picker"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(theme::AppTypography::font({500, 14, 1.3, true}));
}

void CoverImagePicker::setPath(const std::optional<QString>& path) {
  // The panel's render() passes the path on each run, so this check is what limits decoding to an
  // actual change of picture.
  if (path == path_) return;
  path_ = path;
  const qreal ratio = devicePixelRatioF();
  // Decoded in physical pixels to stay sharp: at a ratio of 2 the thumbnail is 128 by 80, and the
  // ratio set on it below makes it count as 64 by 40 again. A file that cannot be decoded gives a
  // null image, while the path is still kept.
  thumb_ = path_ ? coverThumbnail(*path_, kThumbSize * ratio) : QImage();
  if (!thumb_.isNull()) thumb_.setDevicePixelRatio(ratio);
  setAccessibleName(shownName());
  update();
}

QString CoverImagePicker::shownName() const {
  return path_ ? QFileInfo(*path_).fileName() : l10n::translate(QStringLiteral("studio.tovideo.chooseImage"));
}

void CoverImagePicker::setLook(const StudioLook& look) {
  look_ = look;
  update();
}

// The thumbnail's height with 10 pixels above and below it, 60 in all; the fixed vertical policy
// holds the button to that.
QSize CoverImagePicker::sizeHint() const { return {320, kThumbSize.height() + 20}; }

void CoverImagePicker::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) setAccessibleName(shownName());
}

void CoverImagePicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset centres the 1 pixel outline on whole pixels, which keeps it crisp and
  // unclipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool focus = hasFocus() && controls::FocusVisible::instance().value();
  const QColor ink = look_.dark() ? QColor(Qt::white) : QColor(Qt::black);
  painter.setBrush(withAlpha(ink, isDown() ? 0.07 : 0.03));
  QColor edge = path_ ? withAlpha(look_.accent(), 0.4) : withAlpha(QColor::fromRgba(look_.roles.outline), 0.3);
  if (focus) edge = QColor::fromRgba(look_.roles.focus);
  painter.setPen(QPen(edge, focus ? 2 : 1));
  painter.drawRoundedRect(box, 12, 12);
  // Hand-painted content is not mirrored by the layout, so the thumbnail, mark and text positions
  // are each worked out for both directions.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF thumb(rtl ? box.right() - 10 - kThumbSize.width() : box.left() + 10, box.center().y() - kThumbSize.height() / 2.0,
                     kThumbSize.width(), kThumbSize.height());
  QPainterPath rounded;
  rounded.addRoundedRect(thumb, 8, 8);
  // Three cases: no path draws a placeholder glyph, a decoded picture is drawn in the rounded
  // shape, and a path whose picture could not be decoded leaves this area empty while its file
  // name still shows.
  if (!path_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(ink, 0.07));
    painter.drawPath(rounded);
    controls::paintGlyph(painter, controls::AppGlyph::image, QRectF(thumb.center() - QPointF(10, 10), QSizeF(20, 20)), look_.muted());
  } else if (!thumb_.isNull()) {
    // The restore below drops the clip again; otherwise the mark and the name would be cut to the
    // thumbnail's shape.
    painter.save();
    painter.setClipPath(rounded);
    painter.drawImage(thumb, thumb_);
    painter.restore();
  }
  const QRectF mark(rtl ? box.left() + 12 : box.right() - 12 - 20, box.center().y() - 10, 20, 20);
  if (path_) {
    paintSwapShape(painter, mark, look_.accent());
  } else {
    paintPlusShape(painter, mark, look_.accent());
  }
  // The text takes what is left between thumbnail and mark, with gaps of 12 and 10. At a width of
  // 320, left to right, the thumbnail ends at 74.5 and the mark starts at 287.5, so the text runs
  // from 86.5 for 191 pixels.
  const QRectF text = rtl ? QRectF(mark.right() + 10, box.top(), thumb.left() - 12 - mark.right() - 10, box.height())
                          : QRectF(thumb.right() + 12, box.top(), mark.left() - 10 - thumb.right() - 12, box.height());
  painter.setFont(font());
  painter.setPen(path_ ? QColor::fromRgba(look_.roles.text) : look_.muted());
  // Cutting in the middle keeps both the start of a long file name and its extension readable.
  const QString name = painter.fontMetrics().elidedText(shownName(), Qt::ElideMiddle, static_cast<int>(text.width()));
  painter.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), name);
}

// ---- AudioVidPanel ----

AudioVidPanel::AudioVidPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("studio_tovideo_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  previewHost_ = new QWidget(this);
  (new QVBoxLayout(previewHost_))->setContentsMargins(0, 0, 0, 0);
  modeRow_ = new ConfigRow(new Segmented(), this);
  modeRow_->setObjectName(QStringLiteral("studio_tovideo_mode"));
  // The option ids are the enum's own values cast to int in render(), so casting back gives the
  // mode.
  connect(modeRow_->control(), &Segmented::tapped, this, [this](int value) { Q_EMIT modeChosen(static_cast<AudioVidMode>(value)); });
  caption_ = makeCaptionText(this);
  caption_->setObjectName(QStringLiteral("studio_tovideo_caption"));

  // Groups the label and the picker so that one setVisible() call shows or hides both.
  coverBlock_ = new QWidget(this);
  auto* cover = new QVBoxLayout(coverBlock_);
  cover->setContentsMargins(0, 0, 0, 0);
  cover->setSpacing(8);
  coverLabel_ = makeFieldLabel(coverBlock_);
  cover_ = new CoverImagePicker(coverBlock_);
  connect(cover_, &QAbstractButton::clicked, this, &AudioVidPanel::coverPickRequested);
  cover->addWidget(coverLabel_);
  cover->addWidget(cover_);

  colourLabel_ = makeFieldLabel(this);
  QWidget* swatches = nullptr;
  colourBlock_ = chipBlock(this, colourLabel_, &swatches);
  // Swatches are appended in the order of studioWaveColours(), and render() relies on that to pair
  // the two lists by index.
  for (const QString& name : studioWaveColours()) {
    auto* swatch = new ColourSwatch(name, swatches);
    swatch->setObjectName(QStringLiteral("studio_tovideo_swatch_") + name);
    connect(swatch, &QAbstractButton::clicked, this, [this, name] { Q_EMIT colourChosen(name); });
    swatches->layout()->addWidget(swatch);
    swatches_.append(swatch);
  }
  static_cast<QHBoxLayout*>(swatches->layout())->addStretch(1);
  process_ = new ProcessButton(this);
  process_->setObjectName(QStringLiteral("studio_process_button"));
  connect(process_, &QAbstractButton::clicked, this, [this] {
    if (process_->pressable()) Q_EMIT processRequested();
  });
  column->addWidget(previewHost_);
  column->addWidget(modeRow_);
  column->addWidget(caption_);
  column->addWidget(coverBlock_);
  column->addWidget(colourBlock_);
  column->addWidget(process_);
  render();
}

void AudioVidPanel::set(const AudioVidPanelValues& values) {
  values_ = values;
  // The returned preview is not needed, since this panel does not follow the playhead.
  previewFor(preview_, previewHost_, values_.path, false, players_, look_);
  render();
}

void AudioVidPanel::render() {
  const AudioVidPanelValues& v = values_;
  // The two modes share the same place in the panel: the cover block and the colour block are
  // shown in turn, never together.
  const bool cover = v.mode == AudioVidMode::cover;
  modeRow_->control()->setOptions({{static_cast<int>(AudioVidMode::waveform), framesText("studio.tovideo.waveform")},
                                   {static_cast<int>(AudioVidMode::cover), framesText("studio.tovideo.coverImage")}});
  modeRow_->control()->setValue(static_cast<int>(v.mode));
  modeRow_->setTexts(framesText("studio.tovideo.visual"), {});
  caption_->setText(framesText(cover ? "studio.tovideo.captionCover" : "studio.tovideo.captionWaveform"));
  coverBlock_->setVisible(cover);
  coverLabel_->setText(framesText("studio.tovideo.coverImage"));
  // Passed on in waveform mode too, so the chosen picture is already there when the cover mode
  // comes back.
  cover_->setPath(v.coverPath);
  colourBlock_->setVisible(!cover);
  colourLabel_->setText(framesText("studio.tovideo.waveformColour"));
  const QString shown = waveColourName(v.colour);
  for (int i = 0; i < swatches_.size(); ++i) swatches_[i]->setChecked(studioWaveColours()[i] == shown);
  // The waveform needs no further input, but a cover video has nothing to show until a picture is
  // chosen, so the first argument is false in cover mode without a path.
  process_->set(!cover || v.coverPath.has_value(), framesText("studio.tovideo.action"), false);
  update();
}

void AudioVidPanel::setLook(const StudioLook& look) {
  look_ = look;
  if (preview_) preview_->setLook(look);
  modeRow_->setLook(look);
  setCaptionLook(caption_, look);
  setFieldLabelLook(coverLabel_, look);
  setFieldLabelLook(colourLabel_, look);
  cover_->setLook(look);
  // The list holds plain QAbstractButton pointers, as ColourSwatch is local to this source file.
  // The cast is valid because the constructor appends nothing but ColourSwatch objects.
  for (QAbstractButton* swatch : swatches_) static_cast<ColourSwatch*>(swatch)->setLook(look);
  process_->setLook(look);
  update();
}

void AudioVidPanel::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) render();
}

void AudioVidPanel::paintEvent(QPaintEvent*) { paintPanel(this, look_); }

}  // namespace app::studio

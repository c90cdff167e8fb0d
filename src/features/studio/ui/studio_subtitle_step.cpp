/*
 * Ties the subtitle tool, its panel and a video stage to one playhead. The tool and the panel last
 * as long as the step, while the stage is made again when follow() sees a different input.
 * Playback positions go from the stage to the panel, which stores them in the tool, and to the
 * overlay. Edits come back through the tool's changed signal, which redraws the cue at the stored
 * position and hands on the seek request.
 */
#include "features/studio/ui/studio_subtitle_step.h"

#include "core/l10n/localization_layer.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/theme/app_typography.h"

#include <QtGui/QHideEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>

namespace app::studio {

namespace {

// The cue of the open track under the playhead, over the picture.
class CueOverlay final : public QWidget {
 public:
  CueOverlay(const StudioSubtitleTool* tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    setObjectName(QStringLiteral("subCueOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Compares the text and not the time, so position ticks inside one cue cost no repaint.
  void setPosition(qint64 ms) {
    const QString text = tool_ ? subOverlayText(tool_->state().tracks, ms) : QString();
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (text_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = theme::AppTypography::font({600, subOverlayFontSize(height()), 1.15, false});
    font.setPixelSize(subOverlayFontSize(height()));
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // 20 is kept free beside the box and 16 is its padding: at a width of 640 a line wraps at 604.
    // The box then adds 8 on each side and 3 above and below, which `inner` takes off again.
    const int maxWidth = std::max(0, width() - 20 - 16);
    const QRect needed = metrics.boundingRect(QRect(0, 0, maxWidth, height()), Qt::AlignHCenter | Qt::TextWordWrap, text_);
    const QSize box(needed.width() + 16, needed.height() + 6);
    // Centred across, 92 % of the way from the middle to the bottom edge.
    const double centreY = height() / 2.0 + 0.92 * (height() - box.height()) / 2.0;
    // With a height of 360 and a box 30 high, centreY is 180 + 0.92 * 165 = 331.8, so the box runs
    // from 316 to 346.
    const QRect area(int((width() - box.width()) / 2.0), int(centreY - box.height() / 2.0), box.width(), box.height());
    painter.fillRect(area, QColor(0, 0, 0, 128));
    const QRect inner = area.adjusted(8, 3, -8, -3);
    painter.setPen(QColor(0, 0, 0, 160));
    for (const QPoint offset : {QPoint(1, 1), QPoint(-1, 1)})
      painter.drawText(inner.translated(offset), Qt::AlignHCenter | Qt::TextWordWrap, text_);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignHCenter | Qt::TextWordWrap, text_);
  }

 private:
  QPointer<const StudioSubtitleTool> tool_;
  QString text_;
};

}  // namespace

QString subOverlayText(const SubtitleToolState& state, qint64 ms) {
  if (!state.validTrack(state.openTrack)) return {};
  const QList<conversion::SubtitleLine>& lines = state.tracks[state.openTrack].lines;
  const int at = subOverlayLine(lines, ms);
  return at < 0 ? QString() : lines[at].text;
}

SubtitleStep::SubtitleStep(SubtitleStepDependencies dependencies, const StudioLook& look, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), look_(look) {
  setObjectName(QStringLiteral("studio_subtitle_step"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  tool_ = new StudioSubtitleTool(deps_.services, this);
  panel_ = new SubtitlePanel(tool_, look_, this);
  panel_->setFilePicker(deps_.pickFile);
  column->addWidget(panel_);
  connect(tool_, &StudioSubtitleTool::notice, this, &SubtitleStep::showNotice);
  // The drawn cue follows edits as well as the playhead.
  connect(tool_, &StudioSubtitleTool::changed, this, [this] {
    // The cast relies on makeStage(), whose builder returns a CueOverlay and nothing else.
    if (stage_ && stage_->overlay()) static_cast<CueOverlay*>(stage_->overlay())->setPosition(tool_->state().tracks.playheadMs);
    if (stage_) stage_->setSeekRequest(tool_->state().tracks.seekTick, tool_->state().tracks.seekMs);
  });
}

void SubtitleStep::follow(const std::optional<QString>& path, const std::optional<conversion::MediaInfo>& info) {
  // Until the first call followed_ is false, so even an input without a path reaches the tool
  // once. The has_value() comparison comes first because *info_ may be read only when both hold a
  // value.
  const bool same = followed_ && path == path_ && info.has_value() == info_.has_value() && (!info || *info == *info_);
  if (!same) {
    followed_ = true;
    path_ = path;
    info_ = info;
    // makeStage() reads path_, info_ and the tool's seek state, so all three are brought up to
    // date before it.
    tool_->setInput(path, info);
    makeStage();
  }
  if (info_) tool_->ensureTracks();
}

void SubtitleStep::makeStage() {
  if (!path_ || !info_ || !info_->videoPresent) {
    panel_->setStage(nullptr);
    return;
  }
  VideoStage::Options options;
  options.path = *path_;
  // A 1280 by 720 video gives 1.78; a missing side or a height of zero falls back to 16:9.
  options.aspect = info_->width && info_->height && *info_->height > 0 ? double(*info_->width) / double(*info_->height) : 16.0 / 9.0;
  const QPointer<StudioSubtitleTool> tool(tool_);
  options.overlayBuilder = [tool](QWidget* parent) -> QWidget* { return new CueOverlay(tool, parent); };
  const QPointer<SubtitleStep> self(this);
  options.onPosition = [self](qint64 ms) {
    if (!self) return;
    // The panel goes first because it stores the position in the tool, from where the next edit
    // redraws the cue.
    self->panel_->setPosition(ms);
    if (self->stage_ && self->stage_->overlay()) static_cast<CueOverlay*>(self->stage_->overlay())->setPosition(ms);
  };
  options.seekToken = tool_->state().tracks.seekTick;
  options.seekMs = tool_->state().tracks.seekMs;
  // Made inside the step, so that on screen it starts its player only once it has been drawn.
  stage_ = new VideoStage(std::move(options), deps_.players, look_, this);
  panel_->setStage(stage_);
}

void SubtitleStep::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A spontaneous hide comes from the window system, as when the window is minimised, and leaves
  // playback running.
  if (!event->spontaneous() && stage_) stage_->pause();
}

void SubtitleStep::setLook(const StudioLook& look) {
  look_ = look;
  panel_->setLook(look_);
  if (stage_) stage_->setLook(look_);
}

void SubtitleStep::showNotice(const SubtitleNotice& notice) {
  QWidget* host = deps_.toastHost ? deps_.toastHost : this;
  // A notice that arrives while the host is hidden is dropped, not kept for later.
  if (!host->isVisible()) return;
  l10n::LiveText text;
  if (!notice.plainText.isEmpty()) {
    text = [plain = notice.plainText] { return plain; };
  } else {
    l10n::NamedArgs arguments;
    for (auto it = notice.arguments.begin(); it != notice.arguments.end(); ++it) arguments.emplace_back(it.key(), it.value());
    // A "count" argument selects the plural form and also stays among the arguments. The lambda
    // holds the key and not finished words, so the translation is looked up when the text is asked
    // for.
    const bool counted = notice.arguments.contains(QStringLiteral("count"));
    text = [key = notice.key, arguments, counted, count = notice.arguments.value(QStringLiteral("count")).toLongLong()] {
      return counted ? l10n::cldrPlural(key, count, arguments) : l10n::translate(key, arguments);
    };
  }
  if (notice.kind == SubtitleNotice::Kind::error)
    controls::AppSnackBar::error(host, text);
  else
    controls::AppSnackBar::info(host, text);
}

}  // namespace app::studio

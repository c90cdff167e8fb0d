/*
 * Restores the saved subtitle look, sends it to the player as options, and shows the two dialogs
 * that edit subtitle delay and appearance. The state holders sit in the middle: a control writes
 * its value to a holder, and the holder's listeners redraw the dialog and send the look to the
 * player again. Appearance controls also write each change to the preferences at once, under the
 * keys that the loading function reads back, while the delay is kept in its holder alone. Since
 * redrawing moves sliders and the checkbox too, a flag tells those moves from the user's own.
 */
#include "features/player/ui/subtitle_dialogs.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preference_store.h"
#include "core/utils/detached_task.h"
#include "features/player/domain/subtitle_rules.h"
#include "features/player/public/media_player.h"
#include "features/player/public/player_state_holders.h"
#include "l10n/app_localizations.h"
#include "widgets/theme/app_colors.h"

#include <QCoro/QCoroTask>
#include <QtCore/QEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

namespace app::player {

using l10n::AppLocalizations;

namespace {

// Takes a pointer to the member rather than a colour, so the role is looked up at each call and a
// redraw picks up the roles in force at that time.
QColor dialogRole(QRgb theme::AppSemanticColors::*member) { return QColor::fromRgba(theme::AppColors::roles().*member); }
QString dialogHex(const QColor& c) { return c.name(QColor::HexArgb); }

// These two must stay equal to the literals that resetDefaults saves; otherwise a reset would look
// different after the next load.
QColor defaultSubtitleText() { return QColor::fromRgba(0xFFFFFFFFu); }
// Alpha 0xAA is 170 of 255, about 0.67, so the default background lies between the 50% and 75%
// chips instead of on one of them.
QColor defaultSubtitleBackground() { return QColor::fromRgba(0xAA000000u); }

// The preview: near-black with the word "Preview" styled as the subtitles are.
class SubtitlePreview final : public QWidget {
 public:
  // Keeps a reference to the holders and listens to none of them: the owning dialog has to call
  // update() after a change, and the holders must outlive the widget.
  SubtitlePreview(PlayerStateHolders& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("subtitle_appearance_preview"));
    setFixedHeight(80);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 222));
    QFont font = this->font();
    // The limits keep the sample inside the fixed 80 pixels. At the largest, a 40 pixel font gives
    // a 56 pixel box raised by 20, which takes 76. Larger real sizes therefore look the same here.
    font.setPixelSize(int(std::clamp(state_.subtitleFontSize.value(), 12.0, 40.0)));
    font.setWeight(QFont::Normal);
    p.setFont(font);
    const QString text = AppLocalizations::subtitleAppearancePreview();
    const QFontMetrics metrics(font);
    const int lineHeight = int(std::round(font.pixelSize() * 1.4));
    // The extra 8 pixels leave 4 on either side of the centred text, so the background reaches a
    // little past the word.
    const int width = metrics.horizontalAdvance(text) + 8;
    // The bottom padding is shown at half scale. With the defaults, padding 24 raises the box by
    // 12 and font size 32 gives a line height of 45, so the box starts at y = 80 - 12 - 45 = 23.
    const int raised = int(std::clamp(state_.subtitleBottomPadding.value(), 4.0, 40.0) / 2);
    const QRect box((this->width() - width) / 2, height() - raised - lineHeight, width, lineHeight);
    // Filled before the text is drawn, or a background with alpha would tint the letters.
    if (state_.subtitleBackgroundEnabled.value()) p.fillRect(box, state_.subtitleBackgroundColor.value());
    p.setPen(state_.subtitleTextColor.value());
    p.drawText(box, Qt::AlignCenter, text);
  }

 private:
  PlayerStateHolders& state_;
};

// Folds a failed read and a key without a value into the same empty optional, so callers simply
// keep what they have. The failure test must come first because dataOrThrow is meant for
// successful results.
template <typename T>
std::optional<T> storedValue(const core::Result<std::optional<T>>& read) {
  if (read.isFailure()) return std::nullopt;
  return read.dataOrThrow();
}

}  // namespace

// Each setting is read on its own: one that is absent or unreadable leaves its holder untouched
// and doesn't stop the rest. The clamps here are wider than the dialog's sliders, so a stored size
// of 100 is kept although the slider ends at 64.
void loadSubtitleAppearance(PlayerStateHolders& state, const preferences::PreferenceStore* preferences) {
  if (!preferences) return;
  if (const auto size = storedValue(preferences->getDouble(QString::fromLatin1(kSubtitleFontSizeKey))))
    state.subtitleFontSize.set(std::clamp(*size, 8.0, 200.0));
  // Colours are stored as whole numbers holding the 0xAARRGGBB bits. Opaque white is 4294967295,
  // and the cast to quint32 brings back exactly those 32 bits.
  if (const auto color = storedValue(preferences->getInt(QString::fromLatin1(kSubtitleTextColorKey))))
    state.subtitleTextColor.set(QColor::fromRgba(QRgb(quint32(*color))));
  if (const auto color = storedValue(preferences->getInt(QString::fromLatin1(kSubtitleBackgroundColorKey))))
    state.subtitleBackgroundColor.set(QColor::fromRgba(QRgb(quint32(*color))));
  if (const auto enabled = storedValue(preferences->getBool(QString::fromLatin1(kSubtitleBackgroundEnabledKey))))
    state.subtitleBackgroundEnabled.set(*enabled);
  if (const auto padding = storedValue(preferences->getDouble(QString::fromLatin1(kSubtitleBottomPaddingKey))))
    state.subtitleBottomPadding.set(std::clamp(*padding, 0.0, 600.0));
}

// ----- the look on the player

SubtitleLookBinding::SubtitleLookBinding(PlayerStateHolders& state, std::shared_ptr<MediaPlayer> player,
                                         std::function<int()> lift)
    : state_(state), player_(player), lift_(std::move(lift)) {
  // Generic because the holders carry different types (double, QColor, bool); the new value is
  // ignored since apply reads all of the look afresh.
  const auto again = [this](const auto&) { apply(); };
  // Visibility of the controls matters only when there is a lift to add, so without the callback
  // this listener isn't registered. It goes through refit, which skips the player when the lift
  // hasn't changed.
  if (lift_) listeners_.push_back(state_.showControls.listen([this](const bool&) { refit(); }));
  listeners_.push_back(state_.subtitleFontSize.listen(again));
  listeners_.push_back(state_.subtitleTextColor.listen(again));
  listeners_.push_back(state_.subtitleBackgroundColor.listen(again));
  listeners_.push_back(state_.subtitleBackgroundEnabled.listen(again));
  listeners_.push_back(state_.subtitleBottomPadding.listen(again));
  // Sends the current look once, so the player doesn't have to wait for the first change.
  apply();
}

// The callback is asked only while the controls are showing; with them hidden, or without a
// callback, the lift is 0.
int SubtitleLookBinding::currentLift() const { return lift_ && state_.showControls.value() ? lift_() : 0; }

// Compares with the lift last sent, so showing or hiding the controls resends the options only if
// the subtitles really have to move.
void SubtitleLookBinding::refit() {
  if (currentLift() != appliedLift_) apply();
}

// Sends the complete look each time rather than the one changed value. The player is held weakly,
// so this object doesn't prolong its life; the locked pointer keeps it alive for the length of the
// loop.
void SubtitleLookBinding::apply() {
  const std::shared_ptr<MediaPlayer> player = player_.lock();
  if (!player || player->isDisposed()) return;
  // Recorded after the check for a live player, so a call that sent nothing doesn't count as
  // applied. It marks what was sent, not what the player accepted.
  appliedLift_ = currentLift();
  for (const auto& [name, value] : subtitleLookOptions(state_.subtitleViewConfig(), appliedLift_)) {
    // Each option runs as its own detached task, so one that the player refuses is logged and the
    // others still go through. The lambda captures nothing and takes its task and name by value,
    // because the coroutine may go on after this loop iteration has ended.
    core::runDetached(
        [](QCoro::Task<core::Result<void>> setting, QString option) -> QCoro::Task<void> {
          const core::Result<void> done = co_await std::move(setting);
          if (done.isFailure()) core::appLogger.debug(QStringLiteral("[Player] Subtitle option not applied: ") + option);
        }(player->setProperty(name, value), name),
        QStringLiteral("[Player]"));
  }
}

// ----- delay

SubtitleDelayDialog::SubtitleDelayDialog(PlayerStateHolders& state, QWidget* parent) : QDialog(parent), state_(state) {
  setObjectName(QStringLiteral("subtitle_delay_dialog"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(14);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("subtitle_delay_title"));
  column->addWidget(title_);
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("subtitle_delay_value"));
  value_->setAlignment(Qt::AlignCenter);
  column->addWidget(value_);
  auto* steps = new QHBoxLayout;
  steps->addStretch(1);
  for (const int step : {-500, -100, 100, 500}) {
    auto* button = new QPushButton(subtitleDelayBadge(step), this);
    button->setObjectName(QStringLiteral("subtitle_delay_step"));
    // Reads the delay at the moment of the click, so presses add up: from 100, the +500 button
    // gives 600.
    connect(button, &QPushButton::clicked, this, [this, step] { applyDelay(state_.subtitleDelay.value() + step); });
    steps->addWidget(button);
  }
  steps->addStretch(1);
  column->addLayout(steps);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  reset_ = new QPushButton(this);
  reset_->setObjectName(QStringLiteral("subtitle_delay_reset"));
  reset_->setFlat(true);
  connect(reset_, &QPushButton::clicked, this, [this] { applyDelay(0); });
  actions->addWidget(reset_);
  done_ = new QPushButton(this);
  done_->setObjectName(QStringLiteral("subtitle_delay_done"));
  done_->setDefault(true);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(done_);
  column->addLayout(actions);
  // The labels are updated from the holder, not from the buttons, so a delay changed elsewhere
  // while the dialog is open shows as well.
  listener_ = state_.subtitleDelay.listen([this](const int&) { refresh(); });
  // The labels and the two action buttons were created without text; this first call fills them
  // and needs all of them to exist.
  refresh();
}

// Limits the delay to five seconds either way: 4800 plus a step of 500 is held at 5000. Nothing is
// drawn here, as the holder's listener does that.
void SubtitleDelayDialog::applyDelay(int delayMs) { state_.subtitleDelay.set(std::clamp(delayMs, -5000, 5000)); }

QString SubtitleDelayDialog::shownValue() const { return value_->text(); }

// Serves both a change of delay and a change of language, which is why it sets the fixed texts
// again along with the value.
void SubtitleDelayDialog::refresh() {
  title_->setText(AppLocalizations::playerSubtitleDelay());
  setWindowTitle(title_->text());
  reset_->setText(AppLocalizations::playerSubtitleDelayReset());
  done_->setText(AppLocalizations::playerDone());
  const int delay = state_.subtitleDelay.value();
  // Zero is shown with the reset button's wording instead of a badge; the colour below likewise
  // separates later, earlier and unchanged.
  value_->setText(delay == 0 ? AppLocalizations::playerSubtitleDelayReset() : subtitleDelayBadge(delay));
  const QColor colour = delay > 0   ? QColor::fromRgba(theme::AppColors::roles().info)
                        : delay < 0 ? QColor::fromRgba(theme::AppColors::roles().warning)
                                    : dialogRole(&theme::AppSemanticColors::text);
  value_->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: 800; color: %1;").arg(dialogHex(colour)));
}

void SubtitleDelayDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // done_ is the last widget the constructor creates, so once it is set, everything that refresh
  // touches exists.
  if (done_ && event->type() == QEvent::LanguageChange) refresh();
}

// ----- appearance

const QList<QRgb>& SubtitleAppearanceDialog::swatches() {
  // The swatch buttons are built in this order and refresh matches them to colours by index. The
  // alpha is part of each value and of the comparison made there.
  static const QList<QRgb> colours{0xFFFFFFFFu, 0xFFFFFF00u, 0xFF00FF00u, 0xFF00FFFFu, 0xFFFF8800u, 0xFFFF4444u};
  return colours;
}

SubtitleAppearanceDialog::SubtitleAppearanceDialog(PlayerStateHolders& state, std::shared_ptr<preferences::PreferenceStore> preferences,
                                                   QWidget* parent)
    : QDialog(parent), state_(state), preferences_(std::move(preferences)) {
  setObjectName(QStringLiteral("subtitle_appearance_dialog"));
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 16, 20, 12);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("subtitle_appearance_title"));
  outer->addWidget(title_);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  card_ = new QWidget(scroll);
  card_->setFixedWidth(400);
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Adds an empty heading and remembers it. The texts come later from retranslate, which pairs
  // them by position, so the order of these calls must match the order of its names.
  const auto heading = [&]() {
    auto* label = new QLabel(card_);
    label->setObjectName(QStringLiteral("subtitle_appearance_heading"));
    headings_.append(label);
    column->addWidget(label);
    return label;
  };

  preview_ = new SubtitlePreview(state_, card_);
  column->addWidget(preview_);

  heading();
  auto* sizeRow = new QHBoxLayout;
  auto* small = new QLabel(QStringLiteral("A"), card_);
  small->setStyleSheet(QStringLiteral("font-size: 12px;"));
  sizeRow->addWidget(small);
  fontSize_ = new QSlider(Qt::Horizontal, card_);
  fontSize_->setObjectName(QStringLiteral("subtitle_appearance_font_size"));
  fontSize_->setRange(8, 32);  // steps of 2 from 16 to 64
  fontSize_->setPageStep(1);
  connect(fontSize_, &QSlider::valueChanged, this, [this](int step) {
    // Moves made by refresh must not be written back. A size of 33 puts the slider on step 17,
    // which would turn the size into 34 and save it.
    if (refreshing_) return;
    const double size = step * 2.0;
    state_.subtitleFontSize.set(size);
    save(kSubtitleFontSizeKey, size);
  });
  sizeRow->addWidget(fontSize_, 1);
  fontSizeValue_ = new QLabel(card_);
  fontSizeValue_->setMinimumWidth(28);
  sizeRow->addWidget(fontSizeValue_);
  auto* large = new QLabel(QStringLiteral("A"), card_);
  large->setStyleSheet(QStringLiteral("font-size: 22px;"));
  sizeRow->addWidget(large);
  column->addLayout(sizeRow);

  heading();
  auto* swatchRow = new QHBoxLayout;
  for (const QRgb colour : swatches()) {
    auto* swatch = new QPushButton(card_);
    swatch->setObjectName(QStringLiteral("subtitle_appearance_swatch"));
    swatch->setFixedSize(32, 32);
    swatch->setAccessibleName(QColor::fromRgba(colour).name());
    // No guard is needed here: clicked comes from a press, and refresh changes just the property
    // and style of a swatch.
    connect(swatch, &QPushButton::clicked, this, [this, colour] {
      state_.subtitleTextColor.set(QColor::fromRgba(colour));
      save(kSubtitleTextColorKey, qint64(colour));
    });
    swatchButtons_.append(swatch);
    swatchRow->addWidget(swatch);
  }
  swatchRow->addStretch(1);
  column->addLayout(swatchRow);

  heading();
  background_ = new QCheckBox(card_);
  background_->setObjectName(QStringLiteral("subtitle_appearance_background"));
  // toggled is also emitted when refresh calls setChecked, hence the same guard as on the sliders.
  connect(background_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    state_.subtitleBackgroundEnabled.set(on);
    save(kSubtitleBackgroundEnabledKey, on);
  });
  column->addWidget(background_);
  opacityRow_ = new QWidget(card_);
  auto* chips = new QHBoxLayout(opacityRow_);
  chips->setContentsMargins(0, 0, 0, 0);
  opacityLabel_ = new QLabel(opacityRow_);
  chips->addWidget(opacityLabel_);
  // refresh has its own list of these presets and pairs it with the chips by index, so the two
  // lists must be changed together.
  for (const double preset : {0.0, 0.25, 0.5, 0.75}) {
    auto* chip = new QPushButton(QStringLiteral("%1%").arg(qRound(preset * 100)), opacityRow_);
    chip->setObjectName(QStringLiteral("subtitle_appearance_opacity"));
    chip->setCheckable(true);
    connect(chip, &QPushButton::clicked, this, [this, preset] {
      QColor colour(0, 0, 0);
      // The share becomes an alpha from 0 to 255: 0.25 gives 64, 0.5 gives 128 and 0.75 gives 191.
      colour.setAlpha(qRound(preset * 255));
      state_.subtitleBackgroundColor.set(colour);
      save(kSubtitleBackgroundColorKey, qint64(colour.rgba()));
    });
    opacityChips_.append(chip);
    chips->addWidget(chip);
  }
  chips->addStretch(1);
  column->addWidget(opacityRow_);

  heading();
  auto* positionRow = new QHBoxLayout;
  position_ = new QSlider(Qt::Horizontal, card_);
  position_->setObjectName(QStringLiteral("subtitle_appearance_position"));
  position_->setRange(0, 20);  // steps of 5 from 0 to 100
  position_->setPageStep(1);
  connect(position_, &QSlider::valueChanged, this, [this](int step) {
    // Protects values that lie between steps: the default padding of 24 puts the slider on step 5,
    // which would otherwise be saved as 25.
    if (refreshing_) return;
    const double padding = step * 5.0;
    state_.subtitleBottomPadding.set(padding);
    save(kSubtitleBottomPaddingKey, padding);
  });
  positionRow->addWidget(position_, 1);
  positionValue_ = new QLabel(card_);
  positionValue_->setMinimumWidth(28);
  positionRow->addWidget(positionValue_);
  column->addLayout(positionRow);
  column->addStretch(1);
  scroll->setWidget(card_);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  reset_ = new QPushButton(this);
  reset_->setObjectName(QStringLiteral("subtitle_appearance_reset"));
  reset_->setFlat(true);
  connect(reset_, &QPushButton::clicked, this, &SubtitleAppearanceDialog::resetDefaults);
  actions->addWidget(reset_);
  actions->addStretch(1);
  ok_ = new QPushButton(this);
  ok_->setObjectName(QStringLiteral("subtitle_appearance_ok"));
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(ok_);
  outer->addLayout(actions);

  // Registered after the widgets are built, since refresh touches nearly all of them. One listener
  // per holder means that several changes in a row redraw the dialog several times.
  const auto again = [this](const auto&) { refresh(); };
  listeners_.push_back(state_.subtitleFontSize.listen(again));
  listeners_.push_back(state_.subtitleTextColor.listen(again));
  listeners_.push_back(state_.subtitleBackgroundColor.listen(again));
  listeners_.push_back(state_.subtitleBackgroundEnabled.listen(again));
  listeners_.push_back(state_.subtitleBottomPadding.listen(again));
  // The card's fixed 400, the outer layout's side margins of 20 each, and 24 more so that the card
  // isn't squeezed by a vertical scroll bar.
  resize(400 + 40 + 24, 600);
  retranslate();
  refresh();
}

// Setting a holder doesn't store it, and the slider and checkbox moves that follow are ignored
// through refreshing_. Each default therefore has to be saved explicitly as well.
void SubtitleAppearanceDialog::resetDefaults() {
  state_.subtitleFontSize.set(32.0);
  state_.subtitleTextColor.set(defaultSubtitleText());
  state_.subtitleBackgroundColor.set(defaultSubtitleBackground());
  state_.subtitleBackgroundEnabled.set(true);
  state_.subtitleBottomPadding.set(24.0);
  save(kSubtitleFontSizeKey, 32.0);
  save(kSubtitleTextColorKey, qint64(0xFFFFFFFFu));
  save(kSubtitleBackgroundColorKey, qint64(0xAA000000u));
  save(kSubtitleBackgroundEnabledKey, true);
  save(kSubtitleBottomPaddingKey, 24.0);
}

// Brings all controls in line with the holders. The flag has to cover every setValue and
// setChecked below, because those emit the signals that the user's own changes do.
void SubtitleAppearanceDialog::refresh() {
  refreshing_ = true;
  const double size = state_.subtitleFontSize.value();
  // The slider shows the nearest step within its range, while the label beside it shows the real
  // size: 100 leaves the slider at its end, 64, and the label reads 100.
  fontSize_->setValue(qRound(std::clamp(size, 16.0, 64.0) / 2.0));
  fontSizeValue_->setText(QString::number(qRound(size)));
  const QRgb text = state_.subtitleTextColor.value().rgba();
  const QString focus = dialogHex(dialogRole(&theme::AppSemanticColors::focus));
  for (int i = 0; i < swatchButtons_.size(); ++i) {
    // Compares all 32 bits, so a custom colour, or white with some transparency, marks no swatch.
    const bool marked = swatches().at(i) == text;
    swatchButtons_[i]->setProperty("marked", marked);
    swatchButtons_[i]->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 16px; border: %2; }")
                                         .arg(QColor::fromRgba(swatches().at(i)).name(),
                                              marked ? QStringLiteral("3px solid %1").arg(focus) : QStringLiteral("1px solid #9E9E9E")));
  }
  background_->setChecked(state_.subtitleBackgroundEnabled.value());
  // Hiding the row doesn't alter the colour, so the chosen opacity is still there when the
  // background is switched on again.
  opacityRow_->setVisible(state_.subtitleBackgroundEnabled.value());
  const double preset = nearestBackgroundOpacityPreset(state_.subtitleBackgroundColor.value().alphaF());
  const double presets[] = {0.0, 0.25, 0.5, 0.75};
  // An exact comparison of doubles, which works as long as the helper returns one of these very
  // values and not a computed one.
  for (int i = 0; i < opacityChips_.size(); ++i) opacityChips_[i]->setChecked(presets[i] == preset);
  const double padding = state_.subtitleBottomPadding.value();
  position_->setValue(qRound(std::clamp(padding, 0.0, 100.0) / 5.0));
  positionValue_->setText(QString::number(qRound(padding)));
  // The preview has no listeners of its own, so this is what makes it follow the holders.
  preview_->update();
  refreshing_ = false;
}

void SubtitleAppearanceDialog::retranslate() {
  title_->setText(AppLocalizations::subtitleAppearanceTitle());
  title_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
  setWindowTitle(title_->text());
  // Same order as the heading() calls in the constructor: size, colour, background, position.
  const QString names[] = {AppLocalizations::subtitleAppearanceFontSize(), AppLocalizations::subtitleAppearanceTextColor(),
                           AppLocalizations::subtitleAppearanceBackground(), AppLocalizations::subtitleAppearancePosition()};
  for (int i = 0; i < headings_.size() && i < 4; ++i) {
    headings_[i]->setText(names[i]);
    headings_[i]->setStyleSheet(QStringLiteral("font-weight: 700;"));
  }
  background_->setText(AppLocalizations::subtitleAppearanceBackground());
  opacityLabel_->setText(AppLocalizations::subtitleAppearanceBackgroundOpacity());
  reset_->setText(AppLocalizations::subtitleAppearanceResetDefault());
  ok_->setText(AppLocalizations::commonOk());
  // The sample word is looked up while painting, so a repaint is enough to translate it.
  preview_->update();
}

// The overload decides the stored type, which must match the getter used on loading. The coroutine
// gets its own copies of the store pointer and the key, so a write can finish after the dialog is
// gone. Without a store the change lasts only in the holders.
void SubtitleAppearanceDialog::save(const char* key, double value) {
  if (!preferences_) return;
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, QString name, double v) -> QCoro::Task<void> {
        if (!co_await store->setDouble(name, v)) core::appLogger.warning(QStringLiteral("Subtitle appearance not stored: ") + name);
      }(preferences_, QString::fromLatin1(key), value),
      QStringLiteral("[Player]"));
}

// Used for colours. They need 64 bits because an opaque one exceeds a signed 32-bit integer, and
// callers cast explicitly since a bare QRgb would fit the three overloads equally well and not
// compile.
void SubtitleAppearanceDialog::save(const char* key, qint64 value) {
  if (!preferences_) return;
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, QString name, qint64 v) -> QCoro::Task<void> {
        if (!co_await store->setInt(name, v)) core::appLogger.warning(QStringLiteral("Subtitle appearance not stored: ") + name);
      }(preferences_, QString::fromLatin1(key), value),
      QStringLiteral("[Player]"));
}

void SubtitleAppearanceDialog::save(const char* key, bool value) {
  if (!preferences_) return;
  core::runDetached(
      [](std::shared_ptr<preferences::PreferenceStore> store, QString name, bool v) -> QCoro::Task<void> {
        // A failed write is only logged; the holder keeps the new value, so the screen and the
        // player still show it.
        if (!co_await store->setBool(name, v)) core::appLogger.warning(QStringLiteral("Subtitle appearance not stored: ") + name);
      }(preferences_, QString::fromLatin1(key), value),
      QStringLiteral("[Player]"));
}

void SubtitleAppearanceDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // ok_ is created last, so testing it is enough to know that the headings, labels and buttons
  // used by retranslate are there.
  if (ok_ && event->type() == QEvent::LanguageChange) retranslate();
}

// The outer 8 pixels count as outside. At the initial width of 464, a press at x = 5 closes the
// dialog and one at x = 20 doesn't. Closing goes through accept, just as with the OK button.
void SubtitleAppearanceDialog::mousePressEvent(QMouseEvent* event) {
  // A click outside the content closes the dialog; every change was applied already.
  if (!rect().adjusted(8, 8, -8, -8).contains(event->position().toPoint())) accept();
  QDialog::mousePressEvent(event);
}

}  // namespace app::player

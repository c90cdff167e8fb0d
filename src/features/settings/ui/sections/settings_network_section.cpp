/*
 * Builds four cards of setting rows and keeps them showing the current settings state. The
 * constructor creates the controls from the row declarations it is given, and refresh() copies the
 * state into them, again on the notifier's change signal and when the language changes. Edits go
 * the other way: a switch, a row tap, a slider or a dialog's callback calls send(), which runs the
 * change on the notifier as a detached coroutine. Sliders hold their position back while an edit
 * is under way and report it once at the end. Without a notifier the block still builds, from
 * default state, and its changes go nowhere.
 */
#include "features/settings/ui/sections/settings_network_section.h"

#include "core/config/brand_config.h"
#include "core/links/proxy_url.h"
#include "core/utils/detached_task.h"
#include "features/settings/public/data/settings_table.h"
#include "features/settings/ui/controls/settings_controls.h"
#include "features/settings/ui/controls/settings_look.h"
#include "features/settings/ui/sections/settings_network_dialogs.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "l10n/app_localizations.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::settings {

using l10n::AppLocalizations;

namespace {

SettingsRowDeclaration networkRow(const char* key, l10n::LiveText title, l10n::LiveText subtitle = {}) {
  return {QString::fromLatin1(key), SettingsSection::advanced, std::move(title), std::move(subtitle)};
}

bool hasGeoBypass(core::Brand brand) { return core::brandTraits(brand).geoBypass; }

// Title and subtitle come from the declaration with this key. A key without one, such as the
// quiet-hours times or the bypass country, gets fallbackTitle and no subtitle. The row is returned
// without a parent, so the caller has to place it in a card.
SettingsRow* makeRow(const std::vector<SettingsRowDeclaration>& rows, const char* key, controls::AppGlyph icon,
                     QWidget* trailing, std::function<void()> onTap, l10n::LiveText fallbackTitle = {}) {
  const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
  SettingsRow::Options options;
  options.icon = icon;
  options.title = declared ? declared->title : std::move(fallbackTitle);
  if (declared) options.subtitle = declared->subtitle;
  options.trailing = trailing;
  options.onTap = std::move(onTap);
  return new SettingsRow(QString::fromLatin1(key), std::move(options));
}

// Makes a new label on each call, because a widget can sit in only one row.
QLabel* chevron() {
  auto* label = new QLabel(QStringLiteral("\u203A"));
  label->setObjectName(QStringLiteral("settings_row_value"));
  QFont font = label->font();
  font.setPixelSize(20);
  label->setFont(font);
  return label;
}

// Looks like a closed inline dropdown without its chevron (styled by applyLook).
QPushButton* valueButton(const QString& objectName) {
  // The button starts without text; refresh() fills it in from the state.
  auto* button = new QPushButton;
  button->setObjectName(objectName);
  button->setCursor(Qt::PointingHandCursor);
  QFont font = button->font();
  font.setPixelSize(14);
  button->setFont(font);
  return button;
}

// Times read left to right in every layout.
QString isolatedTime(qint64 minutes) { return QChar(0x2066) + formatMinuteOfDay(minutes) + QChar(0x2069); }

}  // namespace

std::vector<SettingsRowDeclaration> networkSectionRows(const SettingsRowContext& context) {
  std::vector<SettingsRowDeclaration> out;
  out.push_back(networkRow(rows::wifiOnly, &AppLocalizations::wifiOnlyTitle, &AppLocalizations::wifiOnlyDesc));
  out.push_back(networkRow(rows::adaptiveSegments, &AppLocalizations::settingsNetworkAdaptiveSegments,
                           &AppLocalizations::settingsNetworkAdaptiveSegmentsDesc));
  out.push_back(networkRow(rows::quietHours, &AppLocalizations::settingsNetworkQuietHours,
                           &AppLocalizations::settingsNetworkQuietHoursDesc));
  out.push_back(networkRow(rows::proxy, &AppLocalizations::settingsNetworkAdvancedProxy));
  out.push_back(networkRow(rows::proxyRotation, &AppLocalizations::settingsNetworkProxyRotation));
  // The section's constructor builds the geo-bypass card only when it finds this declaration, so
  // leaving it out here removes the row from the search and the card from the page alike.
  if (hasGeoBypass(context.brand)) {
    out.push_back(networkRow(rows::geoBypass, &AppLocalizations::settingsNetworkAdvancedGeoBypass,
                             &AppLocalizations::settingsNetworkAdvancedGeoBypassDesc));
  }
  out.push_back(networkRow(rows::socketTimeout, &AppLocalizations::advancedOptionsSocketTimeout,
                           &AppLocalizations::advancedOptionsSocketTimeoutDesc));
  out.push_back(networkRow(rows::maxRetries, &AppLocalizations::advancedOptionsMaxRetries,
                           &AppLocalizations::advancedOptionsMaxRetriesDesc));
  out.push_back(networkRow(rows::httpChunkSize, &AppLocalizations::advancedOptionsHttpChunkSize,
                           &AppLocalizations::advancedOptionsHttpChunkSizeDesc));
  return out;
}

// ---- slider row ----

SettingsSliderRow::SettingsSliderRow(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
  // The slider counts steps from 0 and not the setting's own values; shownValue() and setValue()
  // convert between the two.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("settings_row_value"));
  value_->setAlignment(Qt::AlignVCenter | Qt::AlignTrailing);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(options_.key + QStringLiteral("_slider"));
  // For 10 to 120 in steps of 10 this gives 110 / 10 = 11, so positions 0 to 11 stand for 12
  // values. The division drops a remainder: the range should be a multiple of the step, or the
  // maximum cannot be reached.
  const int steps = std::max(1, (options_.maximum - options_.minimum) / std::max(1, options_.step));
  slider_->setRange(0, steps);
  slider_->setSingleStep(1);
  // A page moves about a fifth of the range: with 11 steps that is 2 positions, or 20 in value for
  // a step of 10. A short range still moves by one.
  slider_->setPageStep(std::max(1, steps / 5));
  // Focus comes by Tab or click but not by the wheel, so scrolling the page across a slider does
  // not give it the focus.
  slider_->setFocusPolicy(Qt::StrongFocus);
  slider_->installEventFilter(this);
  SettingsRow::Options row;
  row.icon = options_.icon;
  row.title = options_.title;
  row.subtitle = options_.subtitle;
  row.trailing = value_;
  row.below = slider_;
  row.focusTarget = slider_;
  row_ = new SettingsRow(options_.key, std::move(row), this);
  layout->addWidget(row_);
  // During a drag only the text follows, since the release commits. A change by other means, such
  // as a key, marks the row dirty, and the event filter commits it when the input ends.
  connect(slider_, &QSlider::valueChanged, this, [this] {
    if (!slider_->isSliderDown()) dirty_ = true;
    refreshText();
  });
  connect(slider_, &QSlider::sliderMoved, this, [this] { refreshText(); });
  // The slider no longer counts as held down when this signal arrives, so commit() puts the worded
  // value back in place of the plain number.
  connect(slider_, &QSlider::sliderReleased, this, [this] { commit(); });
  l10n::retranslateOn(this, [this] { refreshText(); });
}

// Position 3 of a slider from 10 in steps of 10 gives 10 + 3 * 10 = 40.
int SettingsSliderRow::shownValue() const { return options_.minimum + slider_->value() * options_.step; }

// Shows a value from the state without sending anything. It is ignored during a drag or while an
// edit waits to be committed, so that a refresh caused by some other setting cannot pull the
// handle away from the user.
void SettingsSliderRow::setValue(int value) {
  if (slider_->isSliderDown() || dirty_) return;
  const int clamped = std::clamp(value, options_.minimum, options_.maximum);
  // Without the blocker, valueChanged would mark the row dirty and later calls would be ignored.
  // As the signal is held back, the text has to be refreshed by hand below.
  const QSignalBlocker quiet(slider_);
  // Rounds to the nearest position: 37 on the 10 to 120 slider is (37 - 10) / 10 = 2.7, so
  // position 3, shown as 40. The stored setting stays 37 until the user moves the slider.
  slider_->setValue(static_cast<int>(std::lround(double(clamped - options_.minimum) / options_.step)));
  refreshText();
}

QString SettingsSliderRow::valueText() const { return value_->text(); }

void SettingsSliderRow::refreshText() {
  // While dragging, the plain number; else the worded value.
  const int value = shownValue();
  const QString text = slider_->isSliderDown() || !options_.valueText ? QString::number(value) : options_.valueText(value);
  value_->setText(text);
  // As wide as the widest value, so the row does not jitter while dragging.
  const QFontMetrics metrics(value_->font());
  // Takes the wider of the two forms of the maximum, plain and worded. This relies on the maximum
  // having the longest text.
  const int widest = std::max(metrics.horizontalAdvance(QString::number(options_.maximum)),
                              options_.valueText ? metrics.horizontalAdvance(options_.valueText(options_.maximum)) : 0);
  value_->setMinimumWidth(widest + 4);
  // Screen readers get the row's title as the slider's name and the shown text as its description,
  // because the slider itself carries no label.
  slider_->setAccessibleName(options_.title ? options_.title() : QString());
  slider_->setAccessibleDescription(text);
  slider_->setToolTip(QString::number(value));
}

void SettingsSliderRow::commit() {
  // Cleared before onChanged runs: the change may come straight back through setValue(), which
  // would ignore it while the row is dirty.
  dirty_ = false;
  refreshText();
  if (options_.onChanged) options_.onChanged(shownValue());
}

bool SettingsSliderRow::eventFilter(QObject* watched, QEvent* event) {
  // The helper decides from the slider's events when an edit has ended. dirty_ is passed as a
  // function so that it is read at that moment. An event the helper claims stops here and does not
  // reach the slider.
  if (watched == slider_ && filterSliderCommit(this, event, [this] { return dirty_; }, [this] { commit(); })) return true;
  return QWidget::eventFilter(watched, event);
}

// ---- the block ----

SettingsNetworkSection::SettingsNetworkSection(const SettingsPageServices& services,
                                               const std::vector<SettingsRowDeclaration>& rows, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("settings_network_section"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsSectionTitle(&AppLocalizations::settingsSectionNetworkProxy, this));
  // A single copy of the state gives the switches their first values; refresh() at the end of the
  // constructor fills in the rest.
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};

  // A switch row: the switch sends its value, a tap on the row the negation of the shown one.
  auto switchRow = [this, &rows](const char* key, controls::AppGlyph icon, bool value, const SettingValue<bool>& setting,
                                 controls::BrandSwitch*& control) {
    // The callbacks run long after this call and keep only the address, so the setting passed in
    // must outlive the section. Pass an entry of the settings table, not a temporary.
    const SettingValue<bool>* which = &setting;
    control = new controls::BrandSwitch(value, [this, which](bool next) {
      send([which, next](SettingsNotifier& s) { return s.update(*which, next); });
    });
    // Copies the pointer for the tap callback, since `control` is a reference to the member being
    // filled.
    controls::BrandSwitch* shown = control;
    return makeRow(rows, key, icon, control, [this, which, shown] {
      // Read at the moment of the tap, not when the row is built. The tap does not flip the switch
      // itself; refresh() does so once the state has changed.
      const bool next = !shown->value();
      send([which, next](SettingsNotifier& s) { return s.update(*which, next); });
    });
  };

  // Card 1: connection and quiet hours.
  std::vector<QWidget*> first;
  first.push_back(switchRow(rows::wifiOnly, controls::AppGlyph::wifi, state.wifiOnlyMode, table::wifiOnlyMode, wifi_));
  first.push_back(new SettingsRowDivider);
  first.push_back(switchRow(rows::adaptiveSegments, controls::AppGlyph::build, state.adaptiveSegments,
                            table::adaptiveSegments, adaptive_));
  first.push_back(new SettingsRowDivider);
  first.push_back(switchRow(rows::quietHours, controls::AppGlyph::darkMode, state.quietHoursEnabled,
                            table::quietHoursEnabled, quiet_));
  start_ = valueButton(QStringLiteral("quiet_hours_start_button"));
  end_ = valueButton(QStringLiteral("quiet_hours_end_button"));
  bandwidth_ = valueButton(QStringLiteral("quiet_hours_bandwidth_button"));
  connect(start_, &QPushButton::clicked, this, [this] { showTimeDialog(true); });
  connect(end_, &QPushButton::clicked, this, [this] { showTimeDialog(false); });
  connect(bandwidth_, &QPushButton::clicked, this, [this] { showBandwidthDialog(); });
  // Each entry holds the key, the icon, the value button and the title. The titles are given here
  // because networkSectionRows() does not declare these rows.
  const std::pair<const char*, std::pair<controls::AppGlyph, std::pair<QPushButton*, l10n::LiveText>>> quietRows[] = {
      {rows::quietHoursStart, {controls::AppGlyph::darkMode, {start_, &AppLocalizations::settingsNetworkStartTime}}},
      {rows::quietHoursEnd, {controls::AppGlyph::lightMode, {end_, &AppLocalizations::settingsNetworkEndTime}}},
      {rows::quietHoursBandwidth,
       {controls::AppGlyph::downloadTray, {bandwidth_, &AppLocalizations::settingsNetworkBandwidthLimit}}}};
  for (const auto& [key, look] : quietRows) {
    auto* divider = new SettingsRowDivider;
    // The row has no tap action of its own; only its button opens the dialog.
    SettingsRow* row = makeRow(rows, key, look.first, look.second.first, {}, look.second.second);
    first.push_back(divider);
    first.push_back(row);
    // Dividers are stored along with the rows, so that hiding quiet hours leaves no stray lines in
    // the card.
    quietRows_.push_back(divider);
    quietRows_.push_back(row);
    QPushButton* button = look.second.first;
    l10n::LiveText name = look.second.second;
    // The button's text is only a time or a rate, so its accessible name has to say which setting
    // it changes. It is tied to the button and follows the language.
    l10n::retranslateOn(button, [button, name] { button->setAccessibleName(name()); });
  }
  layout->addSpacing(16);
  layout->addWidget(settingsCard(first));

  // Card 2: proxies.
  proxyRow_ = makeRow(rows, rows::proxy, controls::AppGlyph::key, chevron(), [this] { showProxyDialog(); });
  // A row takes one trailing widget, so the count badge and the chevron share a container.
  auto* rotationTrailing = new QWidget;
  auto* rotationBox = new QHBoxLayout(rotationTrailing);
  rotationBox->setContentsMargins(0, 0, 0, 0);
  rotationBox->setSpacing(8);
  badge_ = new QLabel(rotationTrailing);
  badge_->setObjectName(QStringLiteral("proxy_rotation_badge"));
  QFont badgeFont = badge_->font();
  badgeFont.setPixelSize(12);
  badgeFont.setWeight(QFont::DemiBold);
  badge_->setFont(badgeFont);
  rotationBox->addWidget(badge_);
  rotationBox->addWidget(chevron());
  rotationRow_ = makeRow(rows, rows::proxyRotation, controls::AppGlyph::refresh, rotationTrailing,
                         [this] { showProxyListDialog(); });
  layout->addSpacing(16);
  layout->addWidget(settingsCard({proxyRow_, new SettingsRowDivider, rotationRow_},
                                 l10n::LiveText(&AppLocalizations::settingsNetworkCardProxy)));

  // Card 3: geo bypass, not on Pelmor.
  if (findRow(rows, QString::fromLatin1(rows::geoBypass))) {
    geo_ = new controls::BrandSwitch(state.geoBypass, [this](bool) {
      // The switch's new value is not used: both the switch and a tap on the row ask the notifier
      // to toggle the setting.
      send([](SettingsNotifier& s) { return s.toggle(table::geoBypass); });
    });
    SettingsRow* geoRow = makeRow(rows, rows::geoBypass, controls::AppGlyph::globe, geo_, [this] {
      send([](SettingsNotifier& s) { return s.toggle(table::geoBypass); });
    });
    auto* divider = new SettingsRowDivider;
    countryRow_ = makeRow(rows, rows::geoBypassCountry, controls::AppGlyph::flag, chevron(),
                          [this] { showCountryDialog(); }, &AppLocalizations::settingsNetworkAdvancedGeoBypassCountry);
    countryRows_ = {divider, countryRow_};
    layout->addSpacing(16);
    layout->addWidget(settingsCard({geoRow, divider, countryRow_},
                                   l10n::LiveText(&AppLocalizations::settingsNetworkCardGeoBypass)));
  }

  // Card 4: tuning.
  auto slider = [this, &rows](const char* key, controls::AppGlyph icon, int minimum, int maximum, int step,
                              std::function<QString(int)> text, const SettingValue<qint64>& setting) {
    // Without a declaration the slider still works, but has no title or subtitle.
    const SettingsRowDeclaration* declared = findRow(rows, QString::fromLatin1(key));
    SettingsSliderRow::Options options;
    options.key = QString::fromLatin1(key);
    options.icon = icon;
    if (declared) {
      options.title = declared->title;
      options.subtitle = declared->subtitle;
    }
    options.valueText = std::move(text);
    options.minimum = minimum;
    options.maximum = maximum;
    options.step = step;
    // As with the switches, only the address is kept, so the setting must outlive the section.
    const SettingValue<qint64>* which = &setting;
    options.onChanged = [this, which](int value) {
      send([which, value](SettingsNotifier& s) { return s.update(*which, qint64{value}); });
    };
    return new SettingsSliderRow(std::move(options));
  };
  socket_ = slider(rows::socketTimeout, controls::AppGlyph::timer, 10, 120, 10,
                   [](int v) { return AppLocalizations::advancedOptionsSocketTimeoutValue(v); }, table::socketTimeout);
  retries_ = slider(rows::maxRetries, controls::AppGlyph::refresh, 1, 10, 1, [](int v) { return QString::number(v); },
                    table::maxRetries);
  chunk_ = slider(rows::httpChunkSize, controls::AppGlyph::storage, 1, 50, 1,
                  [](int v) { return AppLocalizations::advancedOptionsHttpChunkSizeValue(v); }, table::httpChunkSizeMb);
  layout->addSpacing(16);
  layout->addWidget(settingsCard({socket_, new SettingsRowDivider, retries_, new SettingsRowDivider, chunk_},
                                 l10n::LiveText(&AppLocalizations::advancedOptionsNetworkTuningTitle)));

  // With `this` as context the connection ends when the section is destroyed.
  if (services_.settings) connect(services_.settings, &SettingsNotifier::changed, this, [this] { refresh(); });
  l10n::retranslateOn(this, [this] { refresh(); });
  applyLook();
  // Has to come last: refresh() uses the switches, buttons, rows and sliders without null checks,
  // apart from the geo-bypass ones.
  refresh();
}

void SettingsNetworkSection::applyLook() {
  const SettingsLook look = SettingsLook::current(SettingsLook::shownBrand());
  // The chained arg() calls fill the lowest remaining placeholders, so their order matters: two
  // colours take %1 and %2, the radius %3, then two more colours %4 and %5. HexArgb keeps the
  // alpha of translucent colours.
  const QString button = QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: %3px;"
                                        " padding: 4px 12px; color: %4; }"
                                        "QPushButton:focus { border: 2px solid %5; }")
                             .arg(look.hover.name(QColor::HexArgb), look.border.name(QColor::HexArgb))
                             .arg(look.inputRadius)
                             .arg(look.text.name(QColor::HexArgb), look.focus.name(QColor::HexArgb));
  for (QPushButton* value : {start_, end_, bandwidth_}) value->setStyleSheet(button);
  badge_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 2px 8px; }")
                            .arg(look.accentContainer.name(QColor::HexArgb), look.onAccentContainer.name(QColor::HexArgb))
                            .arg(look.cardRadius));
}

void SettingsNetworkSection::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The style sheets contain fixed colour values, so they do not follow a palette change by
  // themselves and are built again.
  if (event->type() == QEvent::PaletteChange) applyLook();
}

// Starts a change and returns without waiting for its result. The coroutine does not use the
// section, so it can finish after the section is gone.
void SettingsNetworkSection::send(std::function<QCoro::Task<bool>(SettingsNotifier&)> change) {
  core::runDetached(
      [](QPointer<SettingsNotifier> settings, std::function<QCoro::Task<bool>(SettingsNotifier&)> run) -> QCoro::Task<void> {
        // The guarded pointer is null when there is no notifier, and the change is then dropped.
        // The bool result is ignored, so a refused change is not reported here.
        if (settings) (void)co_await run(*settings);
      }(services_.settings, std::move(change)),
      QStringLiteral("[Settings]"));
}

// Rewrites the controls from one copy of the state, whichever setting changed. It must not send
// changes itself, since it runs in answer to them.
void SettingsNetworkSection::refresh() {
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  wifi_->setValue(state.wifiOnlyMode);
  adaptive_->setValue(state.adaptiveSegments);
  quiet_->setValue(state.quietHoursEnabled);
  for (QWidget* row : quietRows_) row->setVisible(state.quietHoursEnabled);
  start_->setText(isolatedTime(state.quietHoursStart));
  end_->setText(isolatedTime(state.quietHoursEnd));
  // U+2066 and U+2069 isolate the text as left to right, so that number and unit keep their order
  // in a right-to-left language.
  bandwidth_->setText(QChar(0x2066) + QString::number(state.quietHoursBandwidthKbps) + QStringLiteral(" KB/s") +
                      QChar(0x2069));
  const std::optional<QString> proxy = state.proxyUrl;
  // The row keeps this function, so the address is captured by value. It is masked before display,
  // which keeps its credentials off the page.
  proxyRow_->setSubtitleValue([proxy] {
    return proxy ? QChar(0x2066) + core::maskProxyCredentials(*proxy) + QChar(0x2069)
                 : AppLocalizations::settingsNetworkAdvancedNotConfigured();
  });
  const qsizetype count = state.proxyList.size();
  rotationRow_->setSubtitle([count] {
    return count == 0 ? AppLocalizations::settingsNetworkProxyRotationNone()
                      : AppLocalizations::settingsNetworkProxyRotationCount(count);
  });
  badge_->setText(QString::number(count));
  // With an empty list the badge is hidden and the subtitle alone says that there are no entries.
  badge_->setVisible(count > 0);
  if (geo_) {
    geo_->setValue(state.geoBypass);
    for (QWidget* row : countryRows_) row->setVisible(state.geoBypass);
    const std::optional<QString> country = state.geoBypassCountry;
    // No stored country means automatic detection; otherwise the code is shown as it is stored.
    countryRow_->setSubtitle([country] { return country ? *country : AppLocalizations::settingsNetworkAdvancedAutoDetect(); });
  }
  // A slider in the middle of an edit ignores its new value, and its own commit follows. The
  // others clamp the value to their range.
  socket_->setValue(static_cast<int>(state.socketTimeout));
  retries_->setValue(static_cast<int>(state.maxRetries));
  chunk_->setValue(static_cast<int>(state.httpChunkSizeMb));
}

void SettingsNetworkSection::showProxyDialog() {
  const std::optional<QString> stored = services_.settings ? services_.settings->state().proxyUrl : std::nullopt;
  // The callback runs later, as open() returns at once. The dialog is a child of the section and
  // is destroyed with it, so `this` is valid whenever the callback runs. An empty address removes
  // the proxy.
  auto* dialog = new ProxyDialog(stored, [this](std::optional<QString> address) {
    send([address](SettingsNotifier& s) { return s.updateProxyUrl(address); });
  }, this);
  dialog->open();
}

void SettingsNetworkSection::showProxyListDialog() {
  const QStringList stored = services_.settings ? services_.settings->state().proxyList : QStringList{};
  auto* dialog = new ProxyListDialog(stored, [this](QStringList entries) {
    // Sends the whole list, which takes the place of the stored one, rather than single additions
    // and removals.
    send([entries](SettingsNotifier& s) { return s.updateProxyList(entries); });
  }, this);
  dialog->open();
}

void SettingsNetworkSection::showBandwidthDialog() {
  // The cap is in KB/s; 1024 only fills the field when there is no notifier to ask.
  const qint64 current = services_.settings ? services_.settings->state().quietHoursBandwidthKbps : 1024;
  auto* dialog = new QuietHoursBandwidthDialog(current, [this](int value) {
    send([value](SettingsNotifier& s) { return s.update(table::quietHoursBandwidthKbps, qint64{value}); });
  }, this);
  dialog->open();
}

void SettingsNetworkSection::showTimeDialog(bool start) {
  const SettingsState state = services_.settings ? services_.settings->state() : SettingsState{};
  // One dialog serves both times, so the target is fixed before it opens. Times are minutes of the
  // day: 22:30 is sent as 22 * 60 + 30 = 1350.
  const SettingValue<qint64>* which = start ? &table::quietHoursStart : &table::quietHoursEnd;
  const QString heading =
      start ? AppLocalizations::settingsNetworkStartTime() : AppLocalizations::settingsNetworkEndTime();
  auto* dialog = new QuietHourDialog(
      start ? state.quietHoursStart : state.quietHoursEnd, heading,
      [this, which](int minutes) {
        send([which, minutes](SettingsNotifier& s) { return s.update(*which, qint64{minutes}); });
      },
      this);
  dialog->open();
}

void SettingsNetworkSection::showCountryDialog() {
  const std::optional<QString> current = services_.settings ? services_.settings->state().geoBypassCountry : std::nullopt;
  // A result without a code stands for the automatic choice and is sent like any other pick.
  auto* dialog = new GeoBypassCountryDialog(current, [this](std::optional<QString> code) {
    send([code](SettingsNotifier& s) { return s.updateGeoBypassCountry(code); });
  }, this);
  dialog->open();
}

}  // namespace app::settings

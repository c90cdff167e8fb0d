#pragma once

// The pieces every settings page is built of: the section title, cards of rows, the row itself
// with its divider, the defaults note and the destructive button style.

#include "core/l10n/language_change.h"
#include "widgets/controls/app_glyphs.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace app::settings {

// A bold title-medium heading, one line with an ellipsis; its text follows the language.
QLabel* settingsSectionTitle(l10n::LiveText text, QWidget* parent = nullptr);
// A card of rows (left-aligned, in order) with an optional bold title first.
QFrame* settingsCard(const std::vector<QWidget*>& rows, std::optional<l10n::LiveText> title = std::nullopt,
                     QWidget* parent = nullptr);
// The style sheet of an outlined button that destroys data.
QString settingsDestructiveOutlinedButtonStyle(const QColor& error, const QColor& muted, const QColor& border,
                                               const QColor& focus, int radius);

class SettingsRowDivider final : public QFrame {
  Q_OBJECT

 public:
  explicit SettingsRowDivider(QWidget* parent = nullptr);
};

class SettingsDefaultsNote final : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsDefaultsNote(QWidget* parent = nullptr);
};

// One setting: icon, title, optional subtitle, the trailing control and optionally a control
// below the main line. A row with a tap action is one keyboard stop (Space or Enter taps it);
// a row without one is inert and its controls take focus themselves.
class SettingsRow final : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    controls::AppGlyph icon = controls::AppGlyph::none;
    l10n::LiveText title;
    l10n::LiveText subtitle;
    QWidget* trailing = nullptr;
    std::function<void()> onTap;
    QWidget* below = nullptr;
    std::optional<int> subtitleMaxLines;
    // The subtitle is a value (a folder, an address): one line, elided in the middle, whole in
    // its tooltip, so that a long one never widens the page.
    bool subtitleIsValue = false;
    // Where keyboard focus goes when the search reveals the row; the row itself when unset.
    QWidget* focusTarget = nullptr;
  };

  SettingsRow(QString key, Options options, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  // The text shown now under the title (for subtitles that depend on state).
  void setSubtitle(l10n::LiveText subtitle);
  // The same for a subtitle that is a value, shown as `subtitleIsValue` describes.
  void setSubtitleValue(l10n::LiveText value);
  QWidget* focusTarget() const;
  bool tappable() const { return static_cast<bool>(onTap_); }
  controls::AppGlyph icon() const { return icon_; }
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void applySubtitleLimit();

  l10n::LiveText titleText_;
  l10n::LiveText subtitleText_;
  std::function<void()> onTap_;
  std::optional<int> subtitleMaxLines_;
  bool subtitleIsValue_ = false;
  controls::AppGlyph icon_;
  QLabel* iconLabel_ = nullptr;
  QLabel* title_ = nullptr;
  class Subtitle;
  Subtitle* subtitleView() const;
  QLabel* subtitle_ = nullptr;
  QWidget* focusTarget_ = nullptr;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The slider rows' commit rule, for an event filter on the slider: one change when a key is released
// (auto-repeats ignored) or once a click or drag ends; the wheel scrolls the page and never moves
// the slider. True when `event` is eaten.
bool filterSliderCommit(QObject* context, QEvent* event, const std::function<bool()>& dirty,
                        const std::function<void()>& commit);

}  // namespace app::settings

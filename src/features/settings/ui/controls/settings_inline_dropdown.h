#pragma once

// A compact pop-up choice: the current option's label with a chevron on a filled box; activating
// it opens a menu of the options in their order with a check on the current one. A pick is only
// reported; the owner sets the new value.

#include <QtWidgets/QAbstractButton>

#include <functional>
#include <vector>

namespace app::settings {

class SettingsInlineDropdown final : public QAbstractButton {
  Q_OBJECT

 public:
  SettingsInlineDropdown(QStringList labels, int current, std::function<void(int)> onSelected, QString tooltip,
                         QWidget* parent = nullptr);

  void setCurrent(int index);
  int current() const { return current_; }
  void setLabels(QStringList labels);
  QSize sizeHint() const override;
  // Opens the menu under the control (also on click, Enter or Space).
  void openMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QStringList labels_;
  int current_;
  std::function<void(int)> onSelected_;
};

// The dropdown over values of any type, labelled by `label`.
template <typename T>
SettingsInlineDropdown* settingsInlineDropdown(const T& current, const std::vector<T>& options,
                                               std::function<QString(const T&)> label,
                                               std::function<void(const T&)> onSelected, QString tooltip,
                                               QWidget* parent = nullptr) {
  QStringList labels;
  int index = -1;
  for (size_t i = 0; i < options.size(); ++i) {
    labels << label(options[i]);
    if (options[i] == current) index = static_cast<int>(i);
  }
  return new SettingsInlineDropdown(
      labels, index,
      [options, onSelected = std::move(onSelected)](int picked) {
        if (picked >= 0 && static_cast<size_t>(picked) < options.size() && onSelected) onSelected(options[picked]);
      },
      std::move(tooltip), parent);
}

}  // namespace app::settings

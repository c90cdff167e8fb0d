#pragma once

// The line under the home header's command bar that says what is wrong with the link: an error
// mark and the message, shown only while there is one.

#include <QtWidgets/QWidget>

#include <optional>

class QLabel;

namespace app::home {

class HeaderErrorLine final : public QWidget {
 public:
  explicit HeaderErrorLine(QWidget* parent = nullptr);

  // Shows the message in the error colour; none hides the line.
  void showError(const std::optional<QString>& message);

 private:
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
};

}  // namespace app::home

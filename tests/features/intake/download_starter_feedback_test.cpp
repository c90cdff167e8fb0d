/*
 * Runs the feedback against a real, shown widget: a snack and then a toast must each become the
 * message AppSnackBar reports as current for that window. The window is then destroyed while the
 * feedback lives on, so a later message must cope without it.
 */
#include "features/intake/ui/snack_bar_start_feedback.h"

#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::intake {
namespace {

TEST(SnackBarStartFeedbackTest, MessagesReachTheWindowAndStopWithIt) {
  auto window = std::make_unique<QWidget>();
  window->resize(640, 400);
  window->show();
  SnackBarStartFeedback feedback(window.get());
  feedback.showSnack(StartFeedback::Tone::error, l10n::fixedText(QStringLiteral("Error: the folder is gone")));
  controls::SnackToast* shown = controls::AppSnackBar::current(window.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->message(), QStringLiteral("Error: the folder is gone"));
  feedback.showToast(StartFeedback::Tone::success, l10n::fixedText(QStringLiteral("Started downloading 2 files")));
  shown = controls::AppSnackBar::current(window.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->message(), QStringLiteral("Started downloading 2 files"));

  // The feedback was given a raw pointer, so it has to notice the deletion by itself.
  window.reset();
  feedback.showSnack(StartFeedback::Tone::warning, l10n::fixedText(QStringLiteral("no window")));  // must not crash
}

}  // namespace
}  // namespace app::intake

#pragma once

// The failure advice's two pieces under a failed card: the marker that tells the advice it was
// on screen (it shows nothing), and the line that says the same error came back after the advice
// was followed, with the way to a person.

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>

namespace app::incidents {

class FailureAdviceNotifier;

// Reports `cardShown` after the first frame it is shown in, and again after every change of its
// values, only while it is still shown.
class AdviceShownMarker final : public QWidget {
  Q_OBJECT

 public:
  AdviceShownMarker(FailureAdviceNotifier* advice, QString downloadKey, QString errorCode, QString adviceId,
                    QWidget* parent = nullptr);
  void setValues(QString downloadKey, QString errorCode, QString adviceId);
  QSize sizeHint() const override { return {0, 0}; }
  // Whether the shown advice has been reported for the values it has now.
  bool reported() const { return reported_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void reportSoon();

  QPointer<FailureAdviceNotifier> advice_;
  QString downloadKey_;
  QString errorCode_;
  QString adviceId_;
  bool reported_ = false;
};

// "The same error came back" in a box; with `person`, the link to talk to a person below it.
class SameErrorAdviceLine final : public QFrame {
  Q_OBJECT

 public:
  SameErrorAdviceLine(bool person, std::function<void()> talkToPerson, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  bool person_ = false;
  std::function<void()> talkToPerson_;
};

}  // namespace app::incidents

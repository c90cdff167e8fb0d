#pragma once

// The header's three timed looks: the attention shake of the command bar, the auto-paste glow of
// the field and the busy glow of the card's border. The header says when each starts or stops and
// is told, through its reactions, whenever a value moves.

#include <QtCore/QObject>

#include <functional>

class QVariantAnimation;

namespace app::home {

class HeaderGlows final : public QObject {
  Q_OBJECT

 public:
  struct Reactions {
    std::function<void()> shakeMoved;
    std::function<void()> autoPasteMoved;
    // The glow went up, held and came down again.
    std::function<void()> autoPasteDone;
    std::function<void()> busyMoved;
    // Asked at the end of each sweep: the busy glow goes back and forth while this answers true.
    std::function<bool()> stillBusy;
  };

  HeaderGlows(Reactions reactions, QObject* parent);
  ~HeaderGlows() override;

  void shake();
  void startAutoPaste();
  void startBusy();
  void stopBusy();
  void stopAll();

  // The running offset of the attention shake, in logical pixels.
  double shakeOffset() const { return shakeOffset_; }
  double autoPasteGlow() const { return autoPasteGlow_; }
  double busyGlow() const { return busyGlow_; }
  bool isShaking() const;
  bool isBusyRunning() const;
  // How many times the shake started; for tests of "once per tick".
  int shakeCount() const { return shakeCount_; }

 private:
  Reactions reactions_;
  QVariantAnimation* shake_;
  QVariantAnimation* autoPaste_;
  QVariantAnimation* busy_;
  double shakeOffset_ = 0;
  double autoPasteGlow_ = 0;
  double busyGlow_ = 0;
  int shakeCount_ = 0;
  bool stopped_ = false;
};

}  // namespace app::home

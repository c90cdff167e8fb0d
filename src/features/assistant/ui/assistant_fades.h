#pragma once

// Levels between 0 and 1, one per key (a message, a session, a control), each easing to its
// target over a fixed time, for looks that change gradually on hover or selection. A level that
// settles at 0 is forgotten, so long lists keep only the few that are fading.

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtGui/QColor>

class QVariantAnimation;

namespace app::assistant {

class FadeLevels final : public QObject {
  Q_OBJECT

 public:
  FadeLevels(int durationMs, QObject* parent);

  // Eases the key's level towards 1 (`on`) or 0 from where it stands now.
  void setTarget(const QString& key, bool on);
  // Puts the key's level at its end at once (a look as it is first shown).
  void snap(const QString& key, bool on);
  qreal level(const QString& key) const;
  bool target(const QString& key) const;
  // True while some level is still on its way.
  bool isFading() const;
  int durationMs() const { return durationMs_; }

 Q_SIGNALS:
  void changed(const QString& key);

 private:
  struct Fade {
    qreal level = 0;
    bool on = false;
    QVariantAnimation* animation = nullptr;
  };

  int durationMs_;
  QHash<QString, Fade> fades_;
};

// `from` turned `t` of the way (0 to 1) into `to`, alpha included.
QColor mixFadeColors(const QColor& from, const QColor& to, qreal t);

}  // namespace app::assistant

#pragma once

// The media the current page's reports gave: accepted one by one, repeats and segments dropped,
// at most 40 ordinary records (primary ones always), and each new record head-probed in the
// background, its answer put in place by identity.

#include "core/utils/task_forward.h"
#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>

#include <functional>
#include <memory>
#include <optional>

class QJsonObject;
class QJsonValue;

namespace app::browser {

// The probe a new record gets; it answers the record itself when it learned nothing.
using InterceptedMediaProbe = std::function<QCoro::Task<InterceptedMedia>(InterceptedMedia)>;

class InterceptedMediaNotifier final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kOrdinaryLimit = 40;

  explicit InterceptedMediaNotifier(InterceptedMediaProbe probe = {}, QObject* parent = nullptr);
  ~InterceptedMediaNotifier() override;
  Q_DISABLE_COPY_MOVE(InterceptedMediaNotifier)

  const QList<InterceptedMedia>& state() const { return state_; }

  // One report: an object, or a text holding one as JSON. The accepted record, or nothing.
  std::optional<InterceptedMedia> processMessage(const QJsonValue& message);
  std::optional<InterceptedMedia> processMessage(const QString& message);
  std::optional<InterceptedMedia> processReport(const QJsonObject& report);
  void clear();

  // While one is held, accepted reports change the state without a signal each; the last one to
  // go emits `changed` once and starts the new records' probes. One batch of the page, one update.
  class Batch final {
   public:
    explicit Batch(InterceptedMediaNotifier& notifier);
    ~Batch();
    Q_DISABLE_COPY_MOVE(Batch)

   private:
    InterceptedMediaNotifier& notifier_;
  };

  static MediaCategory parseCategory(const std::optional<QString>& type, const std::optional<QString>& mimeType);
  static InterceptionSource parseSource(const std::optional<QString>& source);

 Q_SIGNALS:
  void changed();

 private:
  void publish(QList<InterceptedMedia> next);
  void endBatch();
  void startProbe(const InterceptedMedia& record);
  QCoro::Task<void> probeInBackground(InterceptedMedia record);

  InterceptedMediaProbe probe_;
  QList<InterceptedMedia> state_;
  QSet<QString> seenKeys_;
  int batches_ = 0;
  bool batchChanged_ = false;
  QList<InterceptedMedia> batchProbes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::browser

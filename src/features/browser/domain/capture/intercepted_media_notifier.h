#pragma once

// The media the current page's reports gave: accepted one by one, repeats, segments and addresses
// other than http(s) dropped, at most 40 ordinary records and 100 in all (primary ones past the 40),
// and each new record head-probed in the background, a few at a time, when it points at the page's
// own host or a public one; the answers that came in together are put in place in one update.

#include "core/utils/task_forward.h"
#include "features/browser/domain/capture/intercepted_media.h"

#include <QtCore/QHash>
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
  // Primary reports too: a page cannot grow the list, and the probes it causes, without end.
  static constexpr int kRecordLimit = 100;
  static constexpr int kProbesAtOnce = 4;

  explicit InterceptedMediaNotifier(InterceptedMediaProbe probe = {}, QObject* parent = nullptr);
  ~InterceptedMediaNotifier() override;
  Q_DISABLE_COPY_MOVE(InterceptedMediaNotifier)

  const QList<InterceptedMedia>& state() const { return state_; }

  // One report: an object, or a text holding one as JSON. The accepted record, or nothing.
  std::optional<InterceptedMedia> processMessage(const QJsonValue& message);
  std::optional<InterceptedMedia> processMessage(const QString& message);
  std::optional<InterceptedMedia> processReport(const QJsonObject& report);
  void clear();
  // The records of `url` whose page is a document of the same origin take `framePage`, the frame
  // that told it asked: one origin may have several frames, and the first report named the newest.
  void moveToFramePage(const QString& url, const QString& framePage);
  // The address of the page the reports come from, as the tab has it; its host may be probed
  // even when it is not a public one.
  void setPageUrl(const std::optional<QString>& url) { pageUrl_ = url; }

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
  void queueProbe(const InterceptedMedia& record);
  void startProbes();
  QCoro::Task<void> probeInBackground(InterceptedMedia record, quint64 page);
  void takeAnswer(const QString& key, InterceptedMedia result);
  void applyAnswers();

  InterceptedMediaProbe probe_;
  QList<InterceptedMedia> state_;
  QSet<QString> seenKeys_;
  std::optional<QString> pageUrl_;
  int batches_ = 0;
  bool batchChanged_ = false;
  QList<InterceptedMedia> waitingProbes_;
  int probesInFlight_ = 0;
  bool startingProbes_ = false;
  // Counts the pages: an answer for an earlier one is dropped.
  quint64 page_ = 0;
  QHash<QString, InterceptedMedia> answers_;
  bool answersQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::browser

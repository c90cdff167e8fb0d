#pragma once
// The pictures songs carry inside their files, taken out through the player's ffmpeg once per
// file and kept in a small bounded cache, so the mini card, the right panel's audio view and its
// queue tiles show the same cover without running ffmpeg again. A few run at a time: a long queue of songs
// asks for its visible tiles only, and the rest wait their turn.
#include <QtCore/QCache>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

namespace app::player {

class FFmpegDatasource;

class EmbeddedCoverImages final : public QObject {
  Q_OBJECT

 public:
  static constexpr int kParallel = 2;
  static constexpr qsizetype kMaxWaiting = 64;
  enum class Load { loading, ready, none };

  explicit EmbeddedCoverImages(std::shared_ptr<FFmpegDatasource> ffmpeg, QObject* parent = nullptr);
  ~EmbeddedCoverImages() override;
  Q_DISABLE_COPY_MOVE(EmbeddedCoverImages)

  // The file's cover once it is known; the first ask starts taking it out.
  std::optional<QImage> cover(const QString& path);
  Load load(const QString& path) const;
  // Hands the file's cover to `ready` while `context` lives: at once when it is known, once when
  // it is found, never for a file without one.
  void whenReady(const QString& path, QObject* context, std::function<void(const QImage&)> ready);

 Q_SIGNALS:
  // The file's cover became known, or the file turned out to have none.
  void settled(const QString& path);

 private:
  void pump();
  void finish(const QString& path, const QImage& image);

  std::shared_ptr<FFmpegDatasource> ffmpeg_;
  QCache<QString, QImage> covers_;
  // What was asked and how it went; settled entries are forgotten when there are many.
  QHash<QString, Load> loads_;
  QStringList waiting_;
  int running_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::player

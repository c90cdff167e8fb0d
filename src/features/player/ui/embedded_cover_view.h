#pragma once
// A song's own cover drawn to fill its box (cropped, rounded), and the watch that tells when a
// stored picture could not be shown at all, so the file's cover can take its place.
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <functional>

namespace app::controls {
class AppCachedImage;
}

namespace app::player {

class EmbeddedCoverView final : public QWidget {
 public:
  EmbeddedCoverView(QImage cover, int radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage cover_;
  int radius_;
};

// True once neither the picture nor its fallback sources can be shown (the error view or the
// broken box is up).
bool cachedPictureFailed(const controls::AppCachedImage* image);
// Runs `failed` once, when `image` (following its fallback sources) ends without a picture;
// at once when it already has.
void whenCachedPictureFails(controls::AppCachedImage* image, std::function<void()> failed);

}  // namespace app::player

#pragma once

// The decorative artwork of the tool setup screen: the compact emblem of most brands, and the
// illustrated artwork and window background of the brand with the illustrated setup. They depend
// on the brand and on the palette (light or dark), never on the setup's state, and paint into a
// cache that is only redrawn when those inputs or the size change.

#include "app/setup/setup_glyphs.h"

#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

namespace app::core {
class BrandConfig;
}  // namespace app::core

namespace app::setup {

// The general spacing element of the screens: an empty square box of the given extent.
class Gap final : public QWidget {
  Q_OBJECT
 public:
  explicit Gap(int extent, QWidget* parent = nullptr);
};

// What a cached painting depends on: the colours it reads and its pixel size.
struct ArtworkInputs {
  QColor accent;
  QColor surface;
  QColor window;
  QColor text;
  bool dark = false;
  QSize pixelSize;
  bool operator==(const ArtworkInputs&) const = default;
};

ArtworkInputs artworkInputsOf(const QWidget& widget);

// A small rounded tile with a glyph, floating around the brand mark.
class OrbitChip final : public QWidget {
  Q_OBJECT
 public:
  OrbitChip(SetupGlyph glyph, int extent, qreal cornerRatio, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SetupGlyph glyph_;
  qreal cornerRatio_;
  ArtworkInputs cachedFor_;
  QPixmap cache_;
};

class BinarySetupArtwork final : public QWidget {
  Q_OBJECT
 public:
  explicit BinarySetupArtwork(const core::BrandConfig& brand, QWidget* parent = nullptr);

  bool illustrated() const { return illustrated_; }
  // How many times the cached picture was drawn; the picture follows the palette, not the state.
  int renderCount() const { return renderCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void render(const ArtworkInputs& inputs);
  void renderEmblem(QPainter& painter, const ArtworkInputs& inputs);
  void renderIllustration(QPainter& painter, const ArtworkInputs& inputs);

  bool illustrated_;
  bool squareCorners_;
  QPixmap mark_;
  ArtworkInputs cachedFor_;
  QPixmap cache_;
  int renderCount_ = 0;
};

// The illustrated brand's window background: a plain fill with two soft shapes curving in from the
// top-right and bottom-left corners. Cached like the artwork.
class SetupBackgroundPainter final {
 public:
  void paint(QPainter& painter, const QWidget& widget);

 private:
  ArtworkInputs cachedFor_;
  QPixmap cache_;
};

}  // namespace app::setup

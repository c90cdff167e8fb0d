/*
 * Holds the value logic behind the player's shared state and remembers the mini player's place and
 * size. State changes are made on copies, subtitle settings held separately are gathered into one
 * configuration, and a watched value falls back to false when its last watcher goes. Geometry is
 * saved as separate numbers in the preference store and comes back only as complete pairs;
 * clampPosition is a separate step that fits a position to the screen.
 */
#include "features/player/public/player_state_holders.h"

#include "core/preferences/preference_store.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cmath>

namespace app::player {

namespace {

constexpr QLatin1String kPositionX{"mini_player_position_x"};
constexpr QLatin1String kPositionY{"mini_player_position_y"};
constexpr QLatin1String kSizeW{"mini_player_size_w"};
constexpr QLatin1String kSizeH{"mini_player_size_h"};

// A missing store, a failed read and a key with no value all come back empty, so callers have one
// case to handle.
std::optional<double> storedDouble(const std::shared_ptr<preferences::PreferenceStore>& store, const QString& key) {
  if (!store) return std::nullopt;
  const core::Result<std::optional<double>> value = store->getDouble(key);
  return value.isSuccess() ? value.dataOrThrow() : std::nullopt;
}

}  // namespace

MiniVideoPlayerState copyWithPosition(const MiniVideoPlayerState& state, std::optional<qint64> positionMs) {
  MiniVideoPlayerState copy = state;
  copy.positionMs = positionMs;
  return copy;
}

MiniVideoPlayerState copyWithDesktopPipSession(const MiniVideoPlayerState& state, std::optional<QString> sessionId) {
  MiniVideoPlayerState copy = state;
  copy.desktopPipSessionId = std::move(sessionId);
  return copy;
}

bool SubtitleViewConfiguration::operator==(const SubtitleViewConfiguration& o) const {
  return visible == o.visible && textColor == o.textColor && backgroundColor == o.backgroundColor &&
         fontSize == o.fontSize && fontWeight == o.fontWeight && letterSpacing == o.letterSpacing &&
         wordSpacing == o.wordSpacing && lineHeight == o.lineHeight && alignment == o.alignment &&
         std::equal(std::begin(padding), std::end(padding), std::begin(o.padding));
}

// Each call counts as one watcher until the last copy of its handle is gone. With two calls,
// dropping the first handle leaves the value alone and dropping the second resets it. The handle
// captures this holder by raw pointer, so the holder must outlive it.
std::shared_ptr<void> ScopedValueHolder::watch() {
  ++watchers_;
  // The handle points at nothing and tests false, yet its deleter still runs: a shared_ptr built
  // with a deleter owns even a null pointer.
  return std::shared_ptr<void>(nullptr, [this](void*) {
    if (--watchers_ == 0) value_ = false;
  });
}

PlayerStateHolders::PlayerStateHolders() = default;

SubtitleViewConfiguration PlayerStateHolders::subtitleViewConfig() const {
  SubtitleViewConfiguration config;
  config.textColor = subtitleTextColor.value();
  // Switching the background off leaves the chosen colour stored, ready for when it is switched on
  // again.
  config.backgroundColor = subtitleBackgroundEnabled.value() ? subtitleBackgroundColor.value() : QColor(Qt::transparent);
  config.fontSize = subtitleFontSize.value();
  config.padding[3] = subtitleBottomPadding.value();
  return config;
}

MiniPlayerPositionService::MiniPlayerPositionService(std::shared_ptr<preferences::PreferenceStore> store)
    : store_(std::move(store)) {}

QCoro::Task<void> MiniPlayerPositionService::savePosition(QPointF position) {
  // The local copy keeps the store alive across the waits below, even if this service is destroyed
  // meanwhile.
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (!store) co_return;
  co_await store->setDouble(kPositionX, position.x());
  co_await store->setDouble(kPositionY, position.y());
}

std::optional<QPointF> MiniPlayerPositionService::loadPosition() const {
  const std::optional<double> x = storedDouble(store_, kPositionX), y = storedDouble(store_, kPositionY);
  // Half a pair counts as nothing saved.
  if (!x || !y) return std::nullopt;
  return QPointF(*x, *y);
}

QCoro::Task<void> MiniPlayerPositionService::saveSize(double width, double height) {
  std::shared_ptr<preferences::PreferenceStore> store = store_;
  if (!store) co_return;
  co_await store->setDouble(kSizeW, width);
  co_await store->setDouble(kSizeH, height);
}

std::optional<QSizeF> MiniPlayerPositionService::loadSize() const {
  const std::optional<double> w = storedDouble(store_, kSizeW), h = storedDouble(store_, kSizeH);
  if (!w || !h) return std::nullopt;
  return QSizeF(*w, *h);
}

QPointF MiniPlayerPositionService::clampPosition(QPointF position, QSizeF screen, double width, double height) {
  // The upper bound never drops below the margin, because std::clamp is undefined when its bounds
  // cross. A card 320 wide on a screen 300 wide gives a negative bound, so x becomes kMargin.
  const double maxX = std::max(kMargin, screen.width() - width - kMargin);
  const double maxY = std::max(kMargin, screen.height() - height - kMargin);
  // A stored NaN would put the card nowhere: it goes to the margin.
  const double x = std::isnan(position.x()) ? kMargin : position.x();
  const double y = std::isnan(position.y()) ? kMargin : position.y();
  return QPointF(std::clamp(x, kMargin, maxX), std::clamp(y, kMargin, maxY));
}

}  // namespace app::player

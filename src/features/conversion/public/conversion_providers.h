#pragma once

// What the conversion engine shares for as long as the container lives: the player's editable
// configuration, and the request that opens the studio on a file with a tool chosen.

#include "features/conversion/public/domain/conversion_config.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace app::conversion {

// Defined with the studio's tool table.
enum class StudioToolId;

struct StudioLaunchRequest {
  QString path;
  StudioToolId tool;
};

// One configuration, replaced whole by its users (the player's quick edit writes copies of it);
// mp4 with everything else absent at first.
class ConversionConfigNotifier final : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  const ConversionConfig& value() const { return value_; }
  void set(ConversionConfig config);

Q_SIGNALS:
  void changed();

private:
  ConversionConfig value_;
};

// A studio launch waiting to be taken; none at first. The studio takes it and clears it at once.
class StudioLaunchRequestNotifier final : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  const std::optional<StudioLaunchRequest>& value() const { return value_; }
  void set(std::optional<StudioLaunchRequest> request);

Q_SIGNALS:
  void changed();

private:
  std::optional<StudioLaunchRequest> value_;
};

// The container's entries for the two.
class ConversionProviders final {
public:
  ConversionProviders() = default;
  Q_DISABLE_COPY_MOVE(ConversionProviders)

  ConversionConfigNotifier& conversionConfigProvider() { return conversionConfig_; }
  StudioLaunchRequestNotifier& studioLaunchRequestProvider() { return studioLaunchRequest_; }

private:
  ConversionConfigNotifier conversionConfig_;
  StudioLaunchRequestNotifier studioLaunchRequest_;
};

}  // namespace app::conversion

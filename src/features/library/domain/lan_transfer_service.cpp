/*
 * Builds one particular network failure and recognises it later by the marker text it carries as
 * data, so the wording of the message can change without breaking the check.
 */
#include "features/library/domain/lan_transfer_service.h"

#include "core/errors/app_exception.h"

namespace app::library {

namespace {
constexpr char kNotOnSingleNetwork[] = "lan_transfer_not_on_single_network";
}

core::Result<LanTransferSessionHandle> lanTransferNotOnSingleNetwork() {
  return core::Result<LanTransferSessionHandle>::failure(core::AppException::network(
      QStringLiteral("Not on exactly one network"), std::nullopt, core::AnyValue(QString::fromLatin1(kNotOnSingleNetwork))));
}

bool isLanTransferNotOnSingleNetwork(const core::Exception& error) {
  const auto* network = dynamic_cast<const core::NetworkException*>(&error);
  if (!network) return false;
  // The data may hold no text, hence the null test before the comparison.
  const QString* marker = network->data().asString();
  return marker && *marker == QLatin1String(kNotOnSingleNetwork);
}

}  // namespace app::library

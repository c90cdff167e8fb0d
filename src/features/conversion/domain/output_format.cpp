/*
 * Finds an output format by extension, ignoring case and dots: ".MP4" is looked up as "mp4".
 */
#include "features/conversion/public/domain/output_format.h"

namespace app::conversion {

std::optional<OutputFormat> outputFormatFromExtension(const QString& text) {
  QString key = text.toLower();
  key.remove(QLatin1Char('.'));
  return enumFromName<OutputFormat>(key);
}

}  // namespace app::conversion

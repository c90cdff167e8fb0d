#pragma once

// The output containers (generated with the configuration records) and how a file name's extension
// finds one.

#include "conversion/conversion_records.h"

#include <QtCore/QString>

#include <optional>

namespace app::conversion {

// The file extension, without a dot: the stored name.
inline QString extension(OutputFormat format) { return name(format); }

// Lower-cases the text and drops every "." in it ("MP4", ".mp4" and "m.p4" give mp4); nothing for
// an extension no container has.
std::optional<OutputFormat> outputFormatFromExtension(const QString& text);

}  // namespace app::conversion

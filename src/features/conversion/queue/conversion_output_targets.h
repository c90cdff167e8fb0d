#pragma once

// How the queue names output targets: the key that tells two targets apart, the generated base
// names and tags, and the numbered variants tried when a name is taken.

#include "features/conversion/public/domain/conversion_config.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::conversion {

// Absolute, normalised and lower-cased: names that differ only in letter case collide, so one
// job's output never lands next to a near-twin that another program would take for it.
QString outputTargetKey(const QString& path);

// A split job writes into a folder named like its stored path without the extension.
QString normalizeSplitOutputPath(const QString& path);

// The trimmed custom name with the characters file systems or shells trip on replaced by "_" and
// trailing dots dropped; none when nothing is left to use.
std::optional<QString> cleanCustomOutputName(const std::optional<QString>& customName);

// The extension (without a dot) a job's output takes.
QString outputExtensionFor(const ConversionConfig& config);

// The tag appended to the input's stem for an ordinary job, by the first setting that applies.
QString outputTagFor(const ConversionConfig& config);

// The candidates of a target in the order they are tried, after the first (`path` itself):
// "<stem>_<n><ext>" in the same folder.
QString numberedOutputTarget(const QString& path, bool isDirectory, qint64 number);

// The first name tried for a job, and whether it is a folder.
struct OutputTargetPlan {
  QString firstCandidate;
  bool isDirectory = false;
};
OutputTargetPlan planOutputTarget(const QString& inputPath, const ConversionConfig& config,
                                  const std::optional<QString>& customName, const std::optional<QString>& outputDir,
                                  const std::optional<QString>& suffix);

}  // namespace app::conversion

#pragma once

// The immutable description of one conversion job (ConversionConfig), stored as JSON text with the
// job. Its fields, value types and enumerations are generated from conversion_config.records; this
// header adds what the records cannot say: the stored text, equality over it, copies and the
// operation a configuration asks for.

#include "conversion/conversion_records.h"
#include "core/errors/exception.h"
#include "core/errors/result.h"

#include <QtCore/QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace app::conversion {

// A stored configuration that cannot be read, or one that cannot be written.
class ConversionConfigError final : public core::Exception {
public:
  enum class Kind {
    format,  // not JSON, too large or nested too deep
    type,    // a value of the wrong type, or a required key missing
    value,   // a real that is not finite, which JSON cannot hold
  };

  ConversionConfigError(Kind kind, QString message);

  Kind kind() const { return kind_; }
  const QString& message() const { return message_; }

  QString typeName() const override;
  // "FormatException: ...", "TypeError: ..." or "UnsupportedValue: ..."
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

private:
  Kind kind_;
  QString message_;
};

// Stored texts beyond these are refused before they are parsed: a real configuration is a few
// kilobytes and nests three levels.
inline constexpr std::size_t kConversionConfigMaxBytes = 1024 * 1024;
inline constexpr int kConversionConfigMaxDepth = 8;

// What the queue runs for a configuration, in the order it tests them (the first that holds wins).
enum class ConversionOperation {
  thumbnail,
  subtitleExtraction,
  split,
  subtitleMux,
  noiseRemoval,
  joinWithTransitions,
  join,
  stabilization,
  conversion,
};

class ConversionConfig : public ConversionConfigFields {
public:
  ConversionConfig() = default;
  explicit ConversionConfig(OutputFormat format) { outputFormat = format; }

  // The JSON object, keys in field order; absent fields are left out, flags always written.
  core::Result<nlohmann::ordered_json> toJson() const;
  // The same as compact JSON text (UTF-8).
  core::Result<std::string> toJsonString() const;

  static core::Result<ConversionConfig> fromJson(const nlohmann::ordered_json& object);
  static core::Result<ConversionConfig> fromJsonString(std::string_view text);
  static core::Result<ConversionConfig> fromJsonString(const QString& text);

  ConversionConfig copyWith(const ConversionConfigChanges& changes = {}) const;

  bool isAudioOnly() const;
  bool isConcat() const;
  ConversionOperation operation() const;
  // The cross-fade length of a join with transitions.
  double transitionSeconds() const { return transitionDuration.value_or(1.0); }

  // Equal when both stored texts are identical; fails when either cannot be written.
  core::Result<bool> equals(const ConversionConfig& other) const;
  core::Result<std::size_t> hash() const;
  // As equals(); a configuration that cannot be written is equal to nothing, itself included.
  friend bool operator==(const ConversionConfig& lhs, const ConversionConfig& rhs);
};

}  // namespace app::conversion

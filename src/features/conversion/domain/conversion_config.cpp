/*
 * Converts a conversion configuration to JSON and back, and derives facts from it, such as whether
 * the job yields sound alone and which operation it asks for. Text input is checked for size,
 * parsed, checked for shape and then copied into a ConversionConfig; a failure at one of these
 * steps is returned as a Result that holds a ConversionConfigError, not thrown. Equality and hash
 * are computed from the compact JSON text, so they can fail just as writing can, and a field that
 * writeJson left out would not count in either.
 */
#include "features/conversion/public/domain/conversion_config.h"

#include "core/utils/outside_json.h"
#include "features/conversion/domain/config_json_io.h"

#include <QtCore/QHashFunctions>

namespace app::conversion {

// setWhat runs in the body because toString reads both members, which must be initialised first.
ConversionConfigError::ConversionConfigError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {
  setWhat(toString());
}

QString ConversionConfigError::typeName() const { return QStringLiteral("ConversionConfigError"); }

QString ConversionConfigError::toString() const {
  switch (kind_) {
    case Kind::format:
      return QStringLiteral("FormatException: ") + message_;
    case Kind::type:
      return QStringLiteral("TypeError: ") + message_;
    case Kind::value:
      return QStringLiteral("UnsupportedValue: ") + message_;
  }
  // Reached when the kind matches none of the cases; the message then goes out without a prefix.
  return message_;
}

// An exception of another type makes the cast null, so the comparison is false instead of an
// error.
bool ConversionConfigError::equals(const core::Exception& other) const {
  const auto* that = dynamic_cast<const ConversionConfigError*>(&other);
  return that != nullptr && kind_ == that->kind_ && message_ == that->message_;
}

// Mixes the same two members that equals compares, so equal errors hash alike.
std::size_t ConversionConfigError::hash() const { return qHash(message_) ^ std::size_t(kind_); }

core::ExceptionPtr ConversionConfigError::clone() const { return std::make_shared<ConversionConfigError>(*this); }

namespace {

template <typename T>
core::Result<T> failure(ConversionConfigError::Kind kind, const QString& message) {
  return core::Result<T>::failure(ConversionConfigError(kind, message));
}

}  // namespace

// When writeJson reports false, the partly filled object is dropped and its error text is returned
// as a value error.
core::Result<nlohmann::ordered_json> ConversionConfig::toJson() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  QString error;
  if (!writeJson(object, error)) return failure<nlohmann::ordered_json>(ConversionConfigError::Kind::value, error);
  return core::Result<nlohmann::ordered_json>::success(std::move(object));
}

core::Result<std::string> ConversionConfig::toJsonString() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  QString error;
  if (!writeJson(object, error)) return failure<std::string>(ConversionConfigError::Kind::value, error);
  return core::Result<std::string>::success(json_io::compactText(object));
}

// Problems of shape come back as Kind::type, while text that cannot be parsed is reported as
// Kind::format by fromJsonString.
core::Result<ConversionConfig> ConversionConfig::fromJson(const nlohmann::ordered_json& object) {
  if (!object.is_object())
    return failure<ConversionConfig>(ConversionConfigError::Kind::type, QStringLiteral("the configuration is not an object"));
  QString error;
  std::optional<ConversionConfigFields> fields = ConversionConfigFields::readJson(object, error);
  if (!fields) return failure<ConversionConfig>(ConversionConfigError::Kind::type, error);
  ConversionConfig config;
  // Assigning through the base reference moves all the fields in one step into a default-built
  // configuration.
  static_cast<ConversionConfigFields&>(config) = std::move(*fields);
  return core::Result<ConversionConfig>::success(std::move(config));
}

// The length is compared in bytes before parsing starts, so oversized text costs no parse; text of
// exactly the limit is still accepted.
core::Result<ConversionConfig> ConversionConfig::fromJsonString(std::string_view text) {
  if (text.size() > kConversionConfigMaxBytes)
    return failure<ConversionConfig>(ConversionConfigError::Kind::format,
                                     QStringLiteral("the configuration is larger than %1 bytes").arg(kConversionConfigMaxBytes));
  QString error;
  const nlohmann::ordered_json value = core::readOutsideOrderedJson(text, &error, kConversionConfigMaxDepth);
  // A discarded value is not an object either, so without this test fromJson would report a syntax
  // error as a type error and lose the parser's text.
  if (value.is_discarded()) return failure<ConversionConfig>(ConversionConfigError::Kind::format, error);
  return fromJson(value);
}

core::Result<ConversionConfig> ConversionConfig::fromJsonString(const QString& text) {
  // The view passed on does not own its bytes, so this buffer needs a name that outlives the call.
  const QByteArray utf8 = text.toUtf8();
  return fromJsonString(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

ConversionConfig ConversionConfig::copyWith(const ConversionConfigChanges& changes) const {
  ConversionConfig copy = *this;
  applyChanges(copy, changes);
  return copy;
}

// Any one of the three conditions is enough: an mp4 job with removeVideo set counts as audio only
// although its format is a video one.
bool ConversionConfig::isAudioOnly() const {
  return category(outputFormat) == OutputFormatCategory::audio || videoCodec == VideoCodecOption::none || removeVideo;
}

bool ConversionConfig::isConcat() const { return concatFiles && !concatFiles->isEmpty(); }

// Several options may be set at once and the first match wins, so the order is the priority: a
// configuration with both splitInterval and stabilize is a split.
ConversionOperation ConversionConfig::operation() const {
  if (extractThumbnail) return ConversionOperation::thumbnail;
  if (extractSubtitles) return ConversionOperation::subtitleExtraction;
  if (splitInterval) return ConversionOperation::split;
  if (subtitleTracks) return ConversionOperation::subtitleMux;
  if (deepFilterPath) return ConversionOperation::noiseRemoval;
  // Has to precede the plain join, whose condition is also true here.
  if (isConcat() && concatWithTransition) return ConversionOperation::joinWithTransitions;
  if (isConcat()) return ConversionOperation::join;
  if (stabilize) return ConversionOperation::stabilization;
  return ConversionOperation::conversion;
}

// Compares serialised text, so a failure to write either side is passed on instead of being read
// as "different".
core::Result<bool> ConversionConfig::equals(const ConversionConfig& other) const {
  const core::Result<std::string> mine = toJsonString();
  if (mine.isFailure()) return core::Result<bool>::failure(mine.exceptionOrNull());
  const core::Result<std::string> theirs = other.toJsonString();
  if (theirs.isFailure()) return core::Result<bool>::failure(theirs.exceptionOrNull());
  return core::Result<bool>::success(*mine.dataOrNull() == *theirs.dataOrNull());
}

core::Result<std::size_t> ConversionConfig::hash() const {
  const core::Result<std::string> text = toJsonString();
  if (text.isFailure()) return core::Result<std::size_t>::failure(text.exceptionOrNull());
  return core::Result<std::size_t>::success(std::hash<std::string>{}(*text.dataOrNull()));
}

// A failed comparison becomes false, so a configuration that cannot be written as JSON is not
// equal even to itself.
bool operator==(const ConversionConfig& lhs, const ConversionConfig& rhs) {
  return lhs.equals(rhs).dataOrNull().value_or(false);
}

}  // namespace app::conversion

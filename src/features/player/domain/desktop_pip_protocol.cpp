/*
 * Writes and reads the JSON messages exchanged with the picture-in-picture window and holds the
 * rules around them. Incoming text is parsed without exceptions, and each reader decides which
 * gaps it fills with defaults and which make it refuse the message. The coordinator admits one
 * session at a time and leads it from idle through starting and active to finishing; a call that
 * does not fit the phase or the session id returns false and changes nothing. The other functions
 * choose positions, states and display areas from their arguments alone.
 */
#include "features/player/domain/desktop_pip_protocol.h"

#include "l10n/app_localizations.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::player {

namespace {

using PipJson = nlohmann::ordered_json;

std::string pipUtf8(const QString& text) { return text.toStdString(); }
QString pipText(const std::string& value) { return QString::fromStdString(value); }

PipJson parsePipObject(const QString& json) {
  // With exceptions off, malformed text gives a discarded value, which is no object. It ends as
  // null here just like an array or a bare number, so callers need the one is_object() test. "{}"
  // passes and leaves the fields at their defaults.
  PipJson parsed = PipJson::parse(json.toStdString(), nullptr, false);
  return parsed.is_object() ? parsed : PipJson();
}

// Reads one key: absent or null keeps the default; another type makes decoding fail.
class PipJsonReader {
 public:
  // Keeps a reference, so the parsed object has to outlive the reader.
  explicit PipJsonReader(const PipJson& object) : object_(object) {}
  // Once false it stays false: a caller can read its fields in a row and ask a single time at the
  // end.
  bool ok() const { return ok_; }

  void read(const char* key, QString& out) {
    if (const PipJson* value = find(key)) {
      if (value->is_string()) out = pipText(value->get<std::string>());
      else ok_ = false;
    }
  }
  void read(const char* key, bool& out) {
    if (const PipJson* value = find(key)) {
      if (value->is_boolean()) out = value->get<bool>();
      else ok_ = false;
    }
  }
  void read(const char* key, double& out) {
    if (const PipJson* value = find(key)) {
      // Takes whole numbers as well as fractions, so 1 and 1.0 read alike.
      if (value->is_number()) out = value->get<double>();
      else ok_ = false;
    }
  }
  void readMs(const char* key, PipDuration& out) {
    if (const PipJson* value = find(key)) {
      // Whole numbers are taken as they are, without a detour through double. A fraction is cut
      // off, so 1500.9 becomes 1500 ms.
      if (value->is_number_integer()) out = std::chrono::milliseconds(value->get<qint64>());
      else if (value->is_number_float() && std::isfinite(value->get<double>()))
        out = std::chrono::milliseconds(static_cast<qint64>(value->get<double>()));
      else ok_ = false;
    }
  }
  void readLabels(const char* key, DesktopPipLabels& out) {
    const PipJson* value = find(key);
    if (!value) return;
    if (!value->is_object()) {
      ok_ = false;
      return;
    }
    for (const auto& [name, entry] : value->items()) {
      // An entry that is not text is skipped without failing the message, unlike a wrong type in
      // the other fields.
      if (entry.is_string()) out.append({pipText(name), pipText(entry.get<std::string>())});
    }
  }

 private:
  const PipJson* find(const char* key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return nullptr;
    return &*found;
  }
  const PipJson& object_;
  bool ok_ = true;
};

// Cuts toward zero: 1999 µs is written as 1 ms.
qint64 pipWholeMs(PipDuration value) { return std::chrono::duration_cast<std::chrono::milliseconds>(value).count(); }

}  // namespace

QString desktopPipLabel(const DesktopPipLabels& labels, const QString& key) {
  for (const auto& [name, value] : labels) {
    if (name == key) return value;
  }
  // An unknown key gives a null string, which also counts as empty.
  return {};
}

QString DesktopPipLaunchRequest::toJson() const {
  PipJson labelsJson = PipJson::object();
  // Assigned by key, so a name listed twice keeps its later text.
  for (const auto& [name, value] : labels) labelsJson[pipUtf8(name)] = pipUtf8(value);
  PipJson json;
  // The keys here have to match those in fromJson() letter for letter: a key renamed on one side
  // reads as absent there and quietly leaves the default.
  json["sessionId"] = pipUtf8(sessionId);
  json["sourcePath"] = pipUtf8(sourcePath);
  json["filename"] = pipUtf8(filename);
  json["positionMs"] = pipWholeMs(position);
  json["playing"] = playing;
  json["volume"] = volume;
  json["rate"] = rate;
  json["hardwareDecodeEnabled"] = hardwareDecodeEnabled;
  json["audioTrackId"] = pipUtf8(audioTrackId);
  json["audioTrackIsUri"] = audioTrackIsUri;
  json["subtitleTrackId"] = pipUtf8(subtitleTrackId);
  json["subtitleTrackIsUri"] = subtitleTrackIsUri;
  json["labels"] = std::move(labelsJson);
  return pipText(json.dump());
}

// Unknown keys are ignored and missing ones keep the defaults of the struct, but a single field of
// the wrong type refuses the whole request.
std::optional<DesktopPipLaunchRequest> DesktopPipLaunchRequest::fromJson(const QString& json) {
  const PipJson object = parsePipObject(json);
  if (!object.is_object()) return std::nullopt;
  DesktopPipLaunchRequest request;
  PipJsonReader reader(object);
  reader.read("sessionId", request.sessionId);
  reader.read("sourcePath", request.sourcePath);
  reader.read("filename", request.filename);
  reader.readMs("positionMs", request.position);
  reader.read("playing", request.playing);
  reader.read("volume", request.volume);
  reader.read("rate", request.rate);
  reader.read("hardwareDecodeEnabled", request.hardwareDecodeEnabled);
  reader.read("audioTrackId", request.audioTrackId);
  reader.read("audioTrackIsUri", request.audioTrackIsUri);
  reader.read("subtitleTrackId", request.subtitleTrackId);
  reader.read("subtitleTrackIsUri", request.subtitleTrackIsUri);
  reader.readLabels("labels", request.labels);
  if (!reader.ok()) return std::nullopt;
  return request;
}

// The position is always replaced. For the others none means "keep", so passing false for
// `newPlaying` does change the copy.
DesktopPipLaunchRequest DesktopPipLaunchRequest::copyWith(PipDuration newPosition, std::optional<bool> newPlaying,
                                                          std::optional<double> newVolume,
                                                          std::optional<double> newRate) const {
  DesktopPipLaunchRequest copy = *this;
  copy.position = newPosition;
  if (newPlaying) copy.playing = *newPlaying;
  if (newVolume) copy.volume = *newVolume;
  if (newRate) copy.rate = *newRate;
  return copy;
}

QString DesktopPipPlaybackState::toJson() const {
  PipJson json;
  json["sessionId"] = pipUtf8(sessionId);
  json["positionMs"] = pipWholeMs(position);
  json["playing"] = playing;
  json["volume"] = volume;
  json["rate"] = rate;
  json["durationMs"] = pipWholeMs(duration);
  json["completed"] = completed;
  return pipText(json.dump());
}

// Decodes by the same rules as the launch request: gaps keep defaults, a wrong type gives none.
std::optional<DesktopPipPlaybackState> DesktopPipPlaybackState::fromJson(const QString& json) {
  const PipJson object = parsePipObject(json);
  if (!object.is_object()) return std::nullopt;
  DesktopPipPlaybackState state;
  PipJsonReader reader(object);
  reader.read("sessionId", state.sessionId);
  reader.readMs("positionMs", state.position);
  reader.read("playing", state.playing);
  reader.read("volume", state.volume);
  reader.read("rate", state.rate);
  reader.readMs("durationMs", state.duration);
  reader.read("completed", state.completed);
  if (!reader.ok()) return std::nullopt;
  return state;
}

QString desktopPipExitMessage(DesktopPipExitAction action) {
  switch (action) {
    case DesktopPipExitAction::restoreOverlay:
      return QStringLiteral("pipRestore");
    case DesktopPipExitAction::openPlayer:
      return QStringLiteral("pipOpenPlayer");
    case DesktopPipExitAction::close:
      break;
  }
  // Stands after the switch so that a value outside the enum also ends in a close.
  return QStringLiteral("pipClose");
}

// ---- session coordinator ----

bool DesktopPipSessionCoordinator::matches(const DesktopPipPlaybackState& state) const {
  // Without an open session no state matches, whatever id it carries.
  return sessionId_ && state.countsFor(*sessionId_);
}

bool DesktopPipSessionCoordinator::begin(const QString& sessionId) {
  // A session that is still finishing blocks a new one too: finish() has to run first.
  if (phase_ != DesktopPipSessionPhase::idle || sessionId.isEmpty()) return false;
  sessionId_ = sessionId;
  // Drops any earlier snapshot, so none is on record until markReady() stores the first of this
  // session.
  lastState_.reset();
  phase_ = DesktopPipSessionPhase::starting;
  return true;
}

bool DesktopPipSessionCoordinator::cancelStart(const QString& sessionId) {
  if (phase_ != DesktopPipSessionPhase::starting || sessionId.isEmpty() || sessionId_ != sessionId) return false;
  // Goes to finishing and not straight to idle, so a cancelled start needs finish() just like a
  // session that ran.
  phase_ = DesktopPipSessionPhase::finishing;
  return true;
}

bool DesktopPipSessionCoordinator::markReady(const DesktopPipPlaybackState& state) {
  // The first state has to come through here: update() and beginFinish() refuse a session that is
  // still starting.
  if (phase_ != DesktopPipSessionPhase::starting || !matches(state)) return false;
  lastState_ = state;
  phase_ = DesktopPipSessionPhase::active;
  return true;
}

bool DesktopPipSessionCoordinator::update(const DesktopPipPlaybackState& state) {
  // Reports that arrive after beginFinish() are refused, so they cannot overwrite the final state
  // stored there.
  if (phase_ != DesktopPipSessionPhase::active || !matches(state)) return false;
  lastState_ = state;
  return true;
}

bool DesktopPipSessionCoordinator::beginFinish(const DesktopPipPlaybackState& state) {
  // Of two attempts to end a session only the first gets true, so the caller that got it can do
  // the closing work once.
  if (phase_ != DesktopPipSessionPhase::active || !matches(state)) return false;
  lastState_ = state;
  phase_ = DesktopPipSessionPhase::finishing;
  return true;
}

bool DesktopPipSessionCoordinator::finish(const QString& sessionId) {
  // Works in any phase of an open session, but only for its own id: a late call for an earlier
  // session cannot end the current one, and a repeated call returns false.
  if (!sessionId_ || *sessionId_ != sessionId) return false;
  phase_ = DesktopPipSessionPhase::idle;
  sessionId_.reset();
  lastState_.reset();
  return true;
}

// ---- shared rules ----

QString desktopPipChannelName(const QString& channelPrefix) {
  return channelPrefix + QStringLiteral(".picture_in_picture");
}

QString desktopPipWindowChannelName(const QString& channelPrefix) {
  return channelPrefix + QStringLiteral(".picture_in_picture.window");
}

DesktopPipLabels desktopPipLabels() {
  using l10n::AppLocalizations;
  // The keys stay the same in every language and only the texts are translated, so
  // desktopPipLabel() can look them up regardless of locale.
  return {{QStringLiteral("backToApp"), AppLocalizations::playerPipBackToApp()},
          {QStringLiteral("openPlayer"), AppLocalizations::keyboardOpenPlayer()},
          {QStringLiteral("close"), AppLocalizations::commonClose()},
          {QStringLiteral("openFailed"), AppLocalizations::playerPipOpenFailed()}};
}

PipDuration desktopPipSnapshotPosition(bool completed, PipDuration duration, PipDuration position) {
  // A finished file reports its full length even if the last position read was a little short:
  // 59.8 s of 60 s becomes 60 s. With a duration of zero the position is all there is.
  return completed && duration > PipDuration::zero() ? duration : position;
}

std::optional<DesktopPipPlaybackState> selectDesktopPipQuitState(const std::optional<DesktopPipPlaybackState>& lastState,
                                                                 const std::optional<DesktopPipPlaybackState>& reported,
                                                                 const std::optional<QString>& sessionId) {
  if (!sessionId) return std::nullopt;
  // The state just reported is preferred to the stored one. Each counts only with the current
  // session's id, so a leftover from an earlier session is passed over.
  if (reported && reported->sessionId == *sessionId) return reported;
  if (lastState && lastState->sessionId == *sessionId) return lastState;
  return std::nullopt;
}

QRect selectDesktopPipDisplayArea(QPointF point, const QList<QRect>& areas) {
  if (areas.isEmpty()) return QRect(0, 0, 0, 0);
  // The first area that holds the point wins. With two areas 1920 wide side by side, x = 1920
  // falls into the second.
  for (const QRect& area : areas) {
    // QRect's right() is inclusive; the area ends before left + width.
    if (point.x() >= area.left() && point.x() < area.left() + area.width() && point.y() >= area.top() &&
        point.y() < area.top() + area.height())
      return area;
  }
  // Starting from the first area keeps the pointer valid even when no distance compares as
  // smaller, as with a NaN coordinate.
  const QRect* best = &areas.front();
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const QRect& area : areas) {
    const double dx = area.left() + area.width() / 2.0 - point.x();
    const double dy = area.top() + area.height() / 2.0 - point.y();
    // The squared distance to the centre is enough, since only the order matters.
    const double distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &area;
    }
  }
  return *best;
}

QPoint desktopPipBottomRightPosition(const QRect& area) {
  // Built from left + width, because QRect's right() and bottom() lie one pixel further in.
  return {area.left() + area.width() - kDesktopPipDefaultWidth - kDesktopPipMargin,
          area.top() + area.height() - kDesktopPipDefaultHeight - kDesktopPipMargin};
}

double desktopPipSeekRatio(double x, double width) {
  if (!std::isfinite(width) || !(width > 0)) return 0;
  const double ratio = x / width;
  // std::clamp would pass a NaN through, so it is caught first. For a width of 200, x = 50 gives
  // 0.25 and x = -10 gives 0.
  if (std::isnan(ratio)) return 0;
  return std::clamp(ratio, 0.0, 1.0);
}

QString desktopPipLaunchArguments(const DesktopPipLaunchRequest& request, std::optional<QPointF> hostWindowCenter) {
  PipJson json;
  json["windowType"] = "picture_in_picture";
  // Parsed back from its own text so that it nests as an object and not as a quoted string.
  json["playback"] = PipJson::parse(request.toJson().toStdString());
  if (hostWindowCenter) json["hostWindowCenter"] = PipJson{{"x", hostWindowCenter->x()}, {"y", hostWindowCenter->y()}};
  return pipText(json.dump());
}

DesktopPipLaunchArguments parseDesktopPipLaunchArguments(const QString& json) {
  DesktopPipLaunchArguments arguments;
  const PipJson object = parsePipObject(json);
  // Unreadable input gives arguments without playback, not a failure of their own.
  if (!object.is_object()) return arguments;
  const auto playback = object.find("playback");
  if (playback != object.end() && playback->is_object()) {
    // Turned into text again so that the request is decoded by the same rules in one place.
    arguments.playback = DesktopPipLaunchRequest::fromJson(pipText(playback->dump()));
  }
  const auto center = object.find("hostWindowCenter");
  if (center != object.end() && center->is_object()) {
    // Set as soon as the object is there, even if a coordinate is missing: {"x": 100} sets
    // `centerX` to 100 and leaves `centerY` at its default.
    arguments.hasCenter = true;
    const auto x = center->find("x");
    if (x != center->end() && x->is_number()) arguments.centerX = x->get<double>();
    const auto y = center->find("y");
    if (y != center->end() && y->is_number()) arguments.centerY = y->get<double>();
  }
  return arguments;
}

QString desktopPipBoundsMessage(const QString& sessionId, const QRect& frame) {
  PipJson json;
  json["sessionId"] = pipUtf8(sessionId);
  json["left"] = frame.left();
  json["top"] = frame.top();
  json["width"] = frame.width();
  json["height"] = frame.height();
  return pipText(json.dump());
}

std::optional<QRect> parseDesktopPipBounds(const QString& json, const QString& sessionId) {
  const PipJson object = parsePipObject(json);
  if (!object.is_object()) return std::nullopt;
  const auto id = object.find("sessionId");
  // An empty expected id is refused as well; otherwise a message with an empty id would match it.
  if (id == object.end() || !id->is_string() || pipText(id->get<std::string>()) != sessionId || sessionId.isEmpty())
    return std::nullopt;
  double values[4] = {};
  const char* keys[4] = {"left", "top", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    // All four numbers are required, since a partial frame would be of no use. They may be
    // fractions and are rounded at the end: 10.6, 20, 320, 180 becomes the rectangle 11, 20, 320,
    // 180.
    const auto value = object.find(keys[i]);
    if (value == object.end() || !value->is_number()) return std::nullopt;
    values[i] = value->get<double>();
    if (!std::isfinite(values[i])) return std::nullopt;
  }
  return QRect(qRound(values[0]), qRound(values[1]), qRound(values[2]), qRound(values[3]));
}

QString desktopPipFailureMessage(const QString& sessionId, const QString& message) {
  PipJson json;
  json["sessionId"] = pipUtf8(sessionId);
  json["message"] = pipUtf8(message);
  return pipText(json.dump());
}

std::optional<QPair<QString, QString>> parseDesktopPipFailure(const QString& json) {
  const PipJson object = parsePipObject(json);
  if (!object.is_object()) return std::nullopt;
  const auto id = object.find("sessionId");
  // A missing id gives an empty string, not a refusal, and no session is compared here: that is
  // left to the caller.
  const QString session = id != object.end() && id->is_string() ? pipText(id->get<std::string>()) : QString();
  const auto message = object.find("message");
  QString why = QStringLiteral("PiP failed");
  if (message != object.end() && !message->is_null()) {
    // A message that is not text is passed on as its JSON, so the number 404 reads "404".
    why = message->is_string() ? pipText(message->get<std::string>()) : pipText(message->dump());
  }
  return QPair<QString, QString>{session, why};
}

// Answers travel as the words "true", "false" and "null", not as typed values.
QVariant desktopPipBool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
QVariant desktopPipNull() { return QStringLiteral("null"); }
bool isDesktopPipTrue(const QVariant& answer) {
  // The type is tested first because toString() would also turn a real bool into "true"; only the
  // text counts as a yes.
  return answer.typeId() == QMetaType::QString && answer.toString() == QLatin1String("true");
}

}  // namespace app::player

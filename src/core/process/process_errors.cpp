/*
 * Implements the exception types for process runs, all on one pattern. Each constructor stores its
 * fields and then passes its own toString() to setWhat(), so the text is fixed at construction.
 * equals() compares the type and the fields, and hash() mixes the same parts, so equal values hash
 * alike; a new field has to go into both. clone() returns a shared, immutable copy.
 */
#include "core/process/process_errors.h"

#include "core/errors/text_form.h"

#include <typeinfo>

namespace app::core {

namespace {

// Durations print as hours:minutes:seconds.microseconds ("0:00:05.000000").
QString durationText(std::chrono::milliseconds duration) {
  // Example: 3723045 ms is 3723045000 microseconds, which splits into 1 hour, 2 minutes, 3 seconds
  // and 45000 microseconds, printed as "1:02:03.045000". Hours are neither padded nor wrapped into
  // days.
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  // The sign is taken off before dividing, since a negative remainder would put a minus into every
  // field; -1500 ms prints as "-0:00:01.500000".
  const qint64 magnitude = micros < 0 ? -micros : micros;
  const qint64 hours = magnitude / 3'600'000'000LL;
  const qint64 minutes = magnitude / 60'000'000LL % 60;
  const qint64 seconds = magnitude / 1'000'000LL % 60;
  const qint64 fraction = magnitude % 1'000'000LL;
  return QStringLiteral("%1%2:%3:%4.%5")
      .arg(micros < 0 ? QStringLiteral("-") : QString())
      .arg(hours)
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(fraction, 6, 10, QLatin1Char('0'));
}

}  // namespace

ProcessOutputLimitException::ProcessOutputLimitException(qint64 limitBytes) : limitBytes_(limitBytes) {
  // Must stay in the body, after the fields are initialised, because toString() reads them. A
  // virtual call from a constructor resolves to this class's own version, which is the wanted one
  // here.
  setWhat(toString());
}

QString ProcessOutputLimitException::typeName() const { return QStringLiteral("ProcessOutputLimitException"); }

QString ProcessOutputLimitException::toString() const {
  return QStringLiteral("Process output exceeded the %1-byte capture limit").arg(limitBytes_);
}

bool ProcessOutputLimitException::equals(const Exception& other) const {
  // The pointer form of the cast gives null for another type instead of throwing, so comparing
  // unrelated exceptions is simply false.
  const auto* that = dynamic_cast<const ProcessOutputLimitException*>(&other);
  return that != nullptr && that->limitBytes_ == limitBytes_;
}

std::size_t ProcessOutputLimitException::hash() const {
  // The type's hash goes in first, so that another exception holding the same number tends to hash
  // differently. hash_code() may change from one program run to the next, so the result must not
  // be stored.
  return hashCombine(typeid(ProcessOutputLimitException).hash_code(), hashOf(limitBytes_));
}

ExceptionPtr ProcessOutputLimitException::clone() const {
  return std::make_shared<const ProcessOutputLimitException>(*this);
}

// The cause may be null. It is held by shared pointer, so clone() copies the pointer and both
// exceptions refer to the same cause.
ProcessTerminationException::ProcessTerminationException(ExceptionPtr cause) : cause_(std::move(cause)) {
  setWhat(toString());
}

QString ProcessTerminationException::typeName() const { return QStringLiteral("ProcessTerminationException"); }

QString ProcessTerminationException::toString() const {
  QString text = QStringLiteral("The process did not exit after it was stopped");
  // The cause adds its full text in brackets, so a timeout that led to the stop can be read from
  // this message alone.
  if (cause_) text += QLatin1String(" (") + cause_->toString() + QLatin1Char(')');
  return text;
}

bool ProcessTerminationException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const ProcessTerminationException*>(&other);
  return that != nullptr && sameException(that->cause_, cause_);
}

std::size_t ProcessTerminationException::hash() const {
  // A missing cause counts as 0, which avoids calling through a null pointer.
  return hashCombine(typeid(ProcessTerminationException).hash_code(), cause_ ? cause_->hash() : 0);
}

ExceptionPtr ProcessTerminationException::clone() const {
  return std::make_shared<const ProcessTerminationException>(*this);
}

ProcessCancelledException::ProcessCancelledException() { setWhat(toString()); }

QString ProcessCancelledException::typeName() const { return QStringLiteral("ProcessCancelledException"); }

QString ProcessCancelledException::toString() const { return typeName(); }

bool ProcessCancelledException::equals(const Exception& other) const {
  // There are no fields to compare, so the type alone decides, and hash() is the type's hash for
  // the same reason.
  return dynamic_cast<const ProcessCancelledException*>(&other) != nullptr;
}

std::size_t ProcessCancelledException::hash() const { return typeid(ProcessCancelledException).hash_code(); }

ExceptionPtr ProcessCancelledException::clone() const { return std::make_shared<const ProcessCancelledException>(); }

TimeoutException::TimeoutException(QString message, std::chrono::milliseconds duration)
    : message_(std::move(message)), duration_(duration) {
  setWhat(toString());
}

QString TimeoutException::typeName() const { return QStringLiteral("TimeoutException"); }

QString TimeoutException::toString() const {
  // With 5000 ms and the message "x" this reads "TimeoutException after 0:00:05.000000: x".
  return QLatin1String("TimeoutException after ") + durationText(duration_) + QLatin1String(": ") + message_;
}

bool TimeoutException::equals(const Exception& other) const {
  const auto* that = dynamic_cast<const TimeoutException*>(&other);
  return that != nullptr && that->message_ == message_ && that->duration_ == duration_;
}

std::size_t TimeoutException::hash() const {
  // Nested because hashCombine() is given two values at a time: type and message first, then the
  // duration as a millisecond count. equals() compares both fields too, so the same message with
  // another limit is a different value.
  return hashCombine(hashCombine(typeid(TimeoutException).hash_code(), qHash(message_)),
                     hashOf(static_cast<qint64>(duration_.count())));
}

ExceptionPtr TimeoutException::clone() const { return std::make_shared<const TimeoutException>(*this); }

ContainedProcessOutputOverflow::ContainedProcessOutputOverflow(qint64 droppedLineCount)
    : droppedLineCount_(droppedLineCount) {
  setWhat(toString());
}

QString ContainedProcessOutputOverflow::typeName() const { return QStringLiteral("ContainedProcessOutputOverflow"); }

QString ContainedProcessOutputOverflow::toString() const {
  return QStringLiteral("ContainedProcessOutputOverflow(droppedLineCount: %1)").arg(droppedLineCount_);
}

bool ContainedProcessOutputOverflow::equals(const Exception& other) const {
  // Two overflows are equal only when they dropped the same number of lines.
  const auto* that = dynamic_cast<const ContainedProcessOutputOverflow*>(&other);
  return that != nullptr && that->droppedLineCount_ == droppedLineCount_;
}

std::size_t ContainedProcessOutputOverflow::hash() const {
  return hashCombine(typeid(ContainedProcessOutputOverflow).hash_code(), hashOf(droppedLineCount_));
}

ExceptionPtr ContainedProcessOutputOverflow::clone() const {
  return std::make_shared<const ContainedProcessOutputOverflow>(*this);
}

}  // namespace app::core

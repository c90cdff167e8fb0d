/*
 * Wraps an already started QProcess: it hands the child's output to sinks, as raw chunks or as
 * decoded lines, signals the child and publishes its exit code through exited_. Qt's read signals
 * and the sink setters both drain through readChannel, which keeps an unfinished line per channel
 * between calls. When the child ends, onFinished drains what is left before completing exited_.
 */
#include "features/conversion/data/conversion_process.h"

#include <csignal>

#include <sys/types.h>

namespace app::conversion {

ConversionProcess::ConversionProcess(std::shared_ptr<QProcess> process, core::ProcessAdmissionLeasePtr permit)
    : process_(std::move(process)), permit_(std::move(permit)) {
  // Kept now because QProcess reports 0 once the child has ended.
  pid_ = process_->processId();
  QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, &context_,
                   [this] { readChannel(QProcess::StandardOutput); });
  QObject::connect(process_.get(), &QProcess::readyReadStandardError, &context_,
                   [this] { readChannel(QProcess::StandardError); });
  QObject::connect(process_.get(), &QProcess::finished, &context_, [this] { onFinished(); });
  // It may have ended between its start and these connections.
  if (process_->state() == QProcess::NotRunning) onFinished();
}

ConversionProcess::~ConversionProcess() {
  // Disconnecting first keeps the wait below from running onFinished on an object being destroyed.
  QObject::disconnect(process_.get(), nullptr, &context_, nullptr);
  // Only reached once nothing waits for it; a child still running must not outlive its holder.
  if (!hasExited()) {
    sendSignal(SIGKILL);
    process_->waitForFinished(1000);
  }
  if (permit_) permit_->release();
}

void ConversionProcess::setStdoutSink(LineSink sink) {
  stdoutSink_ = std::move(sink);
  readChannel(QProcess::StandardOutput);
  // After exit no further read will complete a last line that lacks a break, so it is delivered
  // here.
  if (hasExited()) flushPartial(QProcess::StandardOutput);
}

void ConversionProcess::setStderrSink(LineSink sink) {
  stderrSink_ = std::move(sink);
  readChannel(QProcess::StandardError);
  if (hasExited()) flushPartial(QProcess::StandardError);
}

void ConversionProcess::setRawSinks(std::function<void(const QByteArray&)> out, std::function<void(const QByteArray&)> err) {
  rawOut_ = std::move(out);
  rawErr_ = std::move(err);
  readChannel(QProcess::StandardOutput);
  readChannel(QProcess::StandardError);
}

bool ConversionProcess::sendSignal(int signal) const {
  if (pid_ <= 0 || hasExited()) return false;
  // A negative pid addresses the whole process group, reaching the child's own children too; if
  // that fails, the child alone is signalled. The guard above matters because kill with 0 would
  // hit the caller's own group.
  if (::kill(static_cast<pid_t>(-pid_), signal) == 0) return true;
  return ::kill(static_cast<pid_t>(pid_), signal) == 0;
}

void ConversionProcess::readChannel(QProcess::ProcessChannel channel) {
  const bool isOut = channel == QProcess::StandardOutput;
  const auto& raw = isOut ? rawOut_ : rawErr_;
  const LineSink& sink = isOut ? stdoutSink_ : stderrSink_;
  // With no sink the bytes stay buffered in QProcess, and the setter that installs one picks them
  // up.
  if (!raw && !sink) return;
  const QByteArray bytes = isOut ? process_->readAllStandardOutput() : process_->readAllStandardError();
  if (bytes.isEmpty()) return;
  if (raw) {
    raw(bytes);
    return;
  }
  QByteArray& partial = isOut ? partialOut_ : partialErr_;
  bool& overlong = isOut ? overlongOut_ : overlongErr_;
  qsizetype start = 0;
  while (start < bytes.size()) {
    qsizetype end = start;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    const qsizetype room = kMaxLineBytes - partial.size();
    // Bytes beyond kMaxLineBytes are dropped up to the next break, which bounds memory for endless
    // lines.
    if (room > 0) partial.append(bytes.constData() + start, std::min(room, end - start));
    if (end - start > room) overlong = true;
    // The tail waits in partial for the next read: "ab\r\ncd" delivers "ab" and keeps "cd".
    // Decoding only at a break also keeps split UTF-8 characters intact.
    if (end == bytes.size()) break;
    // A break ends the line; "\r\n" counts once because an empty line between them is dropped.
    const QByteArray line = std::exchange(partial, {});
    overlong = false;
    if (!line.isEmpty()) sink(QString::fromUtf8(line));
    start = end + 1;
  }
}

void ConversionProcess::flushPartial(QProcess::ProcessChannel channel) {
  const bool isOut = channel == QProcess::StandardOutput;
  QByteArray& partial = isOut ? partialOut_ : partialErr_;
  const LineSink& sink = isOut ? stdoutSink_ : stderrSink_;
  if (!partial.isEmpty() && sink) sink(QString::fromUtf8(std::exchange(partial, {})));
}

void ConversionProcess::onFinished() {
  if (hasExited()) return;
  readChannel(QProcess::StandardOutput);
  readChannel(QProcess::StandardError);
  flushPartial(QProcess::StandardOutput);
  flushPartial(QProcess::StandardError);
  // A crash or a kill by signal has no exit code and is reported as -1.
  const int code = process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  // The permit goes back the moment the holder is gone.
  if (permit_) permit_->release();
  // Comes last, so the output is delivered and the permit released before completion is announced.
  exited_.complete(code);
}

}  // namespace app::conversion

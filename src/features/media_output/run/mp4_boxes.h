#pragma once

// The boxes of an MP4 file held in a buffer, as the index reader and the in-process merge walk them.

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <optional>

namespace app::media_output {

// A box inside a buffer: where it starts, where its body starts and where it ends.
struct Mp4Box {
  QByteArray type;
  qint64 at = 0;
  qint64 body = 0;
  qint64 end = 0;
};

inline quint32 mp4Be32(const QByteArray& bytes, qint64 at) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
  return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

inline quint64 mp4Be64(const QByteArray& bytes, qint64 at) { return (quint64(mp4Be32(bytes, at)) << 32) | mp4Be32(bytes, at + 4); }

// The boxes that tile `bytes[from, to)`; nothing when they do not. A size of 0 (a box that runs to
// the end) is taken only where `sizeZeroRunsToEnd`.
inline std::optional<QList<Mp4Box>> mp4Children(const QByteArray& bytes, qint64 from, qint64 to, bool sizeZeroRunsToEnd = false) {
  QList<Mp4Box> boxes;
  for (qint64 at = from; at < to;) {
    if (to - at < 8) return std::nullopt;
    quint64 size = mp4Be32(bytes, at);
    qint64 header = 8;
    if (size == 1) {
      if (to - at < 16) return std::nullopt;
      size = mp4Be64(bytes, at + 8);
      header = 16;
    } else if (size == 0 && sizeZeroRunsToEnd) {
      size = quint64(to - at);
    }
    if (size < quint64(header) || size > quint64(to - at)) return std::nullopt;
    boxes.append({bytes.mid(at + 4, 4), at, at + header, at + qint64(size)});
    at += qint64(size);
  }
  return boxes;
}

// The one box of `type` among `boxes`; nothing when there is none or more than one.
inline std::optional<Mp4Box> mp4Only(const QList<Mp4Box>& boxes, const char* type) {
  std::optional<Mp4Box> found;
  for (const Mp4Box& box : boxes) {
    if (box.type != type) continue;
    if (found) return std::nullopt;
    found = box;
  }
  return found;
}

}  // namespace app::media_output

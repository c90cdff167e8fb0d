#pragma once

// The host window tests that download: the system's yt-dlp is required, and the clips ffmpeg made
// are served from loopback.

#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace app::testing {

class ClipServerWindowTest : public HostWindowTest {
 protected:
  void SetUp() override {
    HostWindowTest::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) << "./dev installs yt-dlp";
    const MediaClips& clips = MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    clips_ = &clips;
    server_ = std::make_unique<LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
  }

  void TearDown() override {
    HostWindowTest::TearDown();
    if (server_) server_->stop();
  }

  // The loopback address of one of the clips.
  QString link(const QString& file) const { return server_->url(QLatin1Char('/') + clips_->relativePath(file)); }
  QString downloadsFolder() const { return tempDir().filePath(QStringLiteral("Downloads")); }

  const MediaClips* clips_ = nullptr;
  std::unique_ptr<LoopbackHttpServer> server_;
};

}  // namespace app::testing

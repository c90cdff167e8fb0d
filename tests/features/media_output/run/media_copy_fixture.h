#pragma once

// What the tests of the in-process copies into MP4 share: ffmpeg and ffprobe run as the pipeline
// runs them, ffmpeg's own copy as the reference, and what ffprobe and ffmpeg read of a result.

#include "core/process/process_helper.h"
#include "features/media_output/public/plan/media_output_plan.h"
#include "features/media_output/public/plan/media_probe.h"
#include "features/media_output/public/plan/media_probe_model.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace app::media_output {

class MediaCopyTest : public testing::TempDirTest {
 protected:
  static core::ProcessResult run(const QString& tool, const QStringList& arguments) {
    const auto ran = testing::awaitTask(core::ProcessHelper::runDirect(tool, arguments));
    EXPECT_TRUE(ran.isSuccess()) << ran.toString().toStdString();
    if (!ran.isSuccess()) return {};
    EXPECT_EQ(ran.dataOrThrow().exitCode, 0) << ran.dataOrThrow().standardError.toStdString();
    return ran.dataOrThrow();
  }

  static void ffmpeg(const QStringList& arguments) {
    run(QStringLiteral("ffmpeg"), QStringList{"-y", "-nostdin", "-v", "error"} + arguments);
  }

  static MediaOutputSource probe(const QString& path) {
    MediaProbe prober(QStringLiteral("ffprobe"));
    const core::Result<MediaOutputSource> probed = testing::awaitTask(prober.probe(path));
    EXPECT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
    return probed.isSuccess() ? probed.dataOrThrow() : MediaOutputSource{};
  }

  // ffmpeg's copy of `plan` with the arguments the pipeline gives it.
  static void ffmpegCopy(const MediaOutputPlan& plan, const QString& output) {
    const core::Result<QStringList> arguments =
        plan.tags.empty() ? plan.arguments(output, std::nullopt, false) : plan.packagedCopyArguments(output);
    ASSERT_TRUE(arguments.isSuccess());
    run(QStringLiteral("ffmpeg"), arguments.dataOrThrow());
  }

  // What ffprobe says of the streams and their packets.
  static QString streamsOf(const QString& path) {
    return run(QStringLiteral("ffprobe"),
               {"-v", "error", "-count_packets", "-show_entries",
                "stream=index,codec_name,codec_type,profile,time_base,start_pts,duration_ts,nb_read_packets,width,"
                "height,sample_rate,channels:format=duration:format_tags=title,artist",
                "-of", "compact", path})
        .standardOutput;
  }

  // Every packet's stream, times, size and hash.
  static QString framesOf(const QString& path) {
    return run(QStringLiteral("ffmpeg"),
               {"-nostdin", "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "framemd5", "-"})
        .standardOutput;
  }
};

}  // namespace app::media_output

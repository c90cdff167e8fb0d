#pragma once

// The standard video resolution tiers (144, 240, 360, 480, 720, 1080, 1440, 2160, 4320) and the
// mapping of stream dimensions and quality labels onto them.

#include <QtCore/QString>

#include <array>
#include <optional>

namespace app::core {

inline constexpr std::array<int, 9> kStandardResolutionTiers{144, 240, 360, 480, 720, 1080, 1440, 2160, 4320};

// "8K" for 4320, "4K" for 2160, "" below 1, else "<height>p" (also for non-standard heights).
QString resolutionTierLabelForHeight(qint64 height);

// The standard tier named inside a source quality label ("1080p", "720p60", "1440p HDR"), or
// nothing; a null or blank label gives nothing.
std::optional<int> sourceResolutionTierHeight(const QString& label);

// The tier of a stream from its dimensions (a single known dimension stands for both), trusting a
// source label first when asked to. 0 when neither dimension is known.
int resolutionTierHeight(qint64 width, qint64 height, bool preferSourceLabel = false, const QString& sourceLabel = {});

// The highest tier a delivered file of these dimensions reaches (96 % of the tier's short side or
// of its 16:9 width), or 0.
int deliveredResolutionTierHeight(qint64 width, qint64 height);

// `label` with its height rewritten to the delivered tier when the file is smaller than the label
// claims ("1080p60 HDR" at 1280x720 gives "720p60 HDR"); nothing otherwise.
std::optional<QString> qualityLabelForDeliveredStream(const QString& label, qint64 width, qint64 height);

}  // namespace app::core

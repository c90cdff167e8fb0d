/*
 * Checks how a conversion configuration is turned into JSON text and back, how it compares, copies
 * and hashes, and which operation it selects. Most tests send a value through the helpers written
 * and read, which report a failed result and then hand back a plain value, so a test can go on and
 * show further mismatches. A fully populated configuration built in one place feeds the round-trip
 * and copy tests. Damaged or oversized texts go through a third helper that expects failure and
 * returns its kind. The tests share no state, so they can run in any order.
 */
#include "features/conversion/public/domain/conversion_config.h"

#include "support/growth_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace app::conversion {
namespace {

using Json = nlohmann::ordered_json;

// A failed write is recorded as a test failure, but the caller still gets an empty string and
// continues. EXPECT is needed here because gtest's ASSERT macros return without a value and do not
// compile in a function that returns one.
std::string written(const ConversionConfig& config) {
  const core::Result<std::string> text = config.toJsonString();
  EXPECT_TRUE(text.isSuccess()) << (text.isFailure() ? text.exceptionOrNull()->toString().toStdString() : "");
  // value_or covers the failure case: dereferencing the empty optional would be undefined
  // behaviour, while an empty string just makes the caller's comparison fail too.
  return text.dataOrNull().value_or(std::string());
}

// On failure this returns a default configuration. A caller that expects the default would then
// see its own comparison pass, so the EXPECT in here is what makes such a test fail.
ConversionConfig read(const std::string& text) {
  const core::Result<ConversionConfig> config = ConversionConfig::fromJsonString(text);
  EXPECT_TRUE(config.isSuccess()) << text << ": "
                                  << (config.isFailure() ? config.exceptionOrNull()->toString().toStdString() : "");
  return config.dataOrNull().value_or(ConversionConfig());
}

// Expects reading to fail and returns the kind of the error. If the error is absent or of another
// class, the fallback is Kind::value. The tables that use this helper list just format and type,
// so the fallback can never match an expected kind by accident.
ConversionConfigError::Kind failureKind(const std::string& text) {
  const core::Result<ConversionConfig> config = ConversionConfig::fromJsonString(text);
  EXPECT_TRUE(config.isFailure()) << text;
  const core::ExceptionPtr failure = config.exceptionOrNull();
  // dynamic_cast yields null both for a null pointer and for an exception of another class, so a
  // text that unexpectedly reads well is handled here without a crash.
  const auto* error = dynamic_cast<const ConversionConfigError*>(failure.get());
  EXPECT_NE(error, nullptr) << text;
  return error ? error->kind() : ConversionConfigError::Kind::value;
}

// Every field set, nested records and lists included, with reals that need all their digits.
ConversionConfig fullConfig() {
  // A field added to ConversionConfig has to be set here as well: the round-trip test compares the
  // number of keys written from this value with kFieldCount, and a field left unset makes that
  // count fall short.
  ConversionConfig c(OutputFormat::mkv);
  c.videoCodec = VideoCodecOption::h265;
  c.videoBitrate = 2500;
  c.crf = 21;
  c.encoderPreset = QStringLiteral("slow");
  c.resolution = ResolutionOption::custom;
  c.customWidth = 1280;
  c.customHeight = 720;
  c.fps = 30;
  c.audioCodec = AudioCodecOption::opus;
  c.audioBitrate = 160;
  c.audioSampleRate = 48000;
  c.audioChannels = 2;
  c.hwAccel = c.twoPass = c.normalize = true;
  c.trim = TrimRange{1500, 9000};
  // One third has no finite binary or decimal form, so it survives the trip only if enough digits
  // are written: 0.3333333333333333 reads back as the same double, while 0.333 would not.
  c.speed = 1.0 / 3.0;
  // The quote, colon, comma, space and brackets are ordinary path characters that must come back
  // untouched.
  c.subtitlePath = QStringLiteral("/tmp/a'b: c, [d]/s.srt");
  c.watermarkPath = QStringLiteral("/tmp/logo.png");
  c.watermarkPosition = WatermarkPosition::center;
  c.watermarkX = 0.1;
  c.watermarkY = 0.9;
  c.watermarkScale = 0.25;
  // The title mixes what JSON must escape (quotes, newline, tab, the control character 1, a
  // backslash) with a line separator and an emoji that takes two UTF-16 units in a QString. The
  // hex escape ends at the backslash after it; a hex digit in that place would be swallowed into
  // the escape. The text goes through fromUtf8 because it is not ASCII.
  c.metadata = TextMap{{QStringLiteral("title"), QString::fromUtf8("Zoë \"quoted\"\n\t\x01\\ \u2028 😀")}, {QStringLiteral("artist"), QStringLiteral("x")}};
  c.extraArgs = QStringList{QStringLiteral("-tune"), QStringLiteral("film")};
  c.crop = CropConfig{10, 20, 640, 360};
  c.rotate = RotateOption::flipV;
  c.removeAudio = c.removeVideo = true;
  c.textOverlay = QStringLiteral("it's 100% a:b\\c");
  c.textOverlayConfig = TextOverlayConfig{QStringLiteral("top"), 30, QStringLiteral("yellow"), QStringLiteral("black"), 3};
  c.lutPath = QStringLiteral("/tmp/l.cube");
  c.colorEffect = QStringLiteral("hue=s=0");
  c.denoise = true;
  c.denoiseStrength = QStringLiteral("strong");
  c.stabilize = c.fadeIn = c.fadeOut = true;
  c.fadeDuration = 1.5;
  c.vignette = true;
  c.vignetteAngle = 0.6283;
  c.filmGrain = true;
  c.grainIntensity = 30.0;
  c.interpolate = true;
  c.targetFps = 60;
  c.concatFiles = QStringList{QStringLiteral("/tmp/b.mp4")};
  c.blurRegion = BlurRegion{1, 2, 3, 4, QStringLiteral("pixelate"), 7};
  c.pipConfig = PipConfig{QStringLiteral("/tmp/p.mp4"), QStringLiteral("topLeft"), 0.3};
  c.splitScreen = SplitScreenConfig{QStringList{QStringLiteral("/a"), QStringLiteral("/b")}, QStringLiteral("grid")};
  c.hdrToSdr = c.deinterlace = c.reverse = true;
  c.volumeDb = -6.5;
  c.audioEqPreset = QStringLiteral("podcast");
  c.channelLayout = QStringLiteral("mono");
  c.letterbox = QStringLiteral("16:9");
  c.loopCount = 2;
  c.sharpen = true;
  c.sharpenStrength = 1e-7;
  c.brightness = 0.1;
  // Large enough that a writer may switch to exponent form, which must still read back as a real.
  c.contrast = 1e21;
  // Negative zero compares equal to zero, so equality cannot notice a lost sign; the round-trip
  // test looks at the sign bit separately.
  c.saturation = -0.0;
  // The smallest positive double. Any loss of precision on the way would turn it into zero.
  c.gamma = 5e-324;
  c.negate = c.audioCompressor = c.extractThumbnail = true;
  c.thumbnailTimestamp = 12.0;
  c.extractSubtitles = true;
  // Zero is a set value here and must be written like any other number, not treated as missing.
  c.subtitleTrackIndex = 0;
  c.splitInterval = 10;
  c.splitAsFrames = true;
  c.framesImageExt = QStringLiteral("png");
  c.coverImagePath = QStringLiteral("/tmp/c.jpg");
  c.musicPath = QStringLiteral("/tmp/m.mp3");
  c.musicVolume = 0.3;
  c.musicReplace = true;
  c.fadeSeconds = 2.0;
  c.fadeVideo = true;
  c.deepFilterPath = QStringLiteral("/opt/df");
  c.deepFilterMix = 0.75;
  // One track is named by its index in the source and the other by a file, so both optional
  // members are seen set and empty.
  c.subtitleTracks = std::vector<SubtitleTrackSpec>{{0, std::nullopt, QStringLiteral("eng"), QStringLiteral("English")},
                                                    {std::nullopt, QStringLiteral("/tmp/de.srt"), QStringLiteral("deu"), std::nullopt}};
  c.concatWithTransition = true;
  c.transitionDuration = 0.5;
  return c;
}

TEST(ConversionConfigTest, DefaultWritesTheFormatAndEveryFlagAndRoundTrips) {
  const ConversionConfig config;
  const std::string text = written(config);
  const Json json = Json::parse(text);
  // The format plus 24 flags makes 25 keys. Optional fields that are unset are left out altogether
  // instead of being written as null.
  ASSERT_EQ(json.size(), 25u);
  // The first key can be checked because ordered_json keeps the order of the text; the plain
  // nlohmann::json type would sort the keys.
  EXPECT_EQ(json.begin().key(), "outputFormat");
  EXPECT_EQ(json["outputFormat"], "mp4");
  for (auto it = std::next(json.begin()); it != json.end(); ++it) EXPECT_EQ(*it, false) << it.key();
  // The output is compact. This check works because no default value contains a space itself.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // Comparing the texts as well as the values also catches differences that equality does not see,
  // such as the sign of a zero.
  EXPECT_EQ(written(read(text)), text);
  EXPECT_EQ(read(text), config);
}

TEST(ConversionConfigTest, FullConfigurationKeepsItsKeysInFieldOrderAndRoundTrips) {
  const ConversionConfig config = fullConfig();
  const std::string text = written(config);
  const Json json = Json::parse(text);
  // Must be an ASSERT: the loop below indexes fieldNames() once for each key, so a surplus key
  // would read past its end.
  ASSERT_EQ(json.size(), ConversionConfigFields::kFieldCount);
  std::size_t i = 0;
  for (auto it = json.begin(); it != json.end(); ++it, ++i) EXPECT_EQ(it.key(), ConversionConfigFields::fieldNames()[i]);
  const ConversionConfig back = read(text);
  EXPECT_EQ(written(back), text);
  EXPECT_EQ(back, config);
  EXPECT_EQ(*back.speed, 1.0 / 3.0);
  EXPECT_EQ(*back.gamma, 5e-324);
  // The line above compares values, and -0.0 == 0.0 holds, so the sign has to be tested by itself.
  EXPECT_TRUE(std::signbit(*back.saturation));
  EXPECT_EQ(back.metadata->front().first, QStringLiteral("title"));
  EXPECT_EQ(back.subtitleTracks->at(1).filePath, QStringLiteral("/tmp/de.srt"));
  EXPECT_FALSE(back.subtitleTracks->at(1).sourceIndex.has_value());
}

TEST(ConversionConfigTest, RealsAreWrittenShortestWithAFractionOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0" so that they stay reals in the text: 2.0 is written as 2.0, not 2.
  // One third shows the shortest form that still reads back exactly, with 16 digits.
  const Case cases[] = {{1.0, "1.0"}, {2.0, "2.0"}, {0.25, "0.25"}, {-6.5, "-6.5"}, {0.1, "0.1"},
                        {1.0 / 3.0, "0.3333333333333333"}, {100.0, "100.0"}, {-0.0, "-0.0"}};
  for (const Case& c : cases) {
    ConversionConfig config;
    config.speed = c.value;
    const std::string text = written(config);
    // The key in front and the comma behind pin the whole number. Without the comma, 0.1 would
    // also be found in 0.10000000000000001. The comma also means that some key must follow speed
    // in the field order.
    EXPECT_NE(text.find(std::string("\"speed\":") + c.text + ","), std::string::npos) << text;
  }
  // Extreme magnitudes keep a form that reads back as a real, never as an integer.
  for (double value : {1e21, 1e-7, 5e-324, 1.7976931348623157e308}) {
    ConversionConfig config;
    config.speed = value;
    const ConversionConfig back = read(written(config));
    // An empty optional compares unequal to a number, so a lost value fails here too.
    EXPECT_EQ(back.speed, value);
    const Json json = Json::parse(written(config));
    // The parser calls a number a float when it has a fraction or an exponent, so a bare run of
    // digits for 1e21 would fail this.
    EXPECT_TRUE(json["speed"].is_number_float()) << written(config);
  }
}

TEST(ConversionConfigTest, NonFiniteRealsFailWritingEqualityAndHashAsValues) {
  // JSON has no notation for NaN or the infinities, so these values cannot be stored. The failure
  // has to come back as a result, not as a thrown exception.
  for (double value : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    ConversionConfig config;
    // The value sits inside a nested record, which shows that the check reaches below the top
    // level. The error is still expected to name the field that holds the record.
    config.pipConfig = PipConfig{QStringLiteral("/p.mp4"), QStringLiteral("topLeft"), value};
    EXPECT_TRUE(config.toJsonString().isFailure());
    EXPECT_TRUE(config.toJson().isFailure());
    // Tried from both sides, so a value that cannot be written fails the comparison whether it is
    // the receiver or the argument.
    EXPECT_TRUE(config.equals(ConversionConfig()).isFailure());
    EXPECT_TRUE(ConversionConfig().equals(config).isFailure());
    EXPECT_TRUE(config.hash().isFailure());
    // The operator has no way to report a failure and gives false instead. For NaN that would
    // follow from the number itself, but infinity equals infinity, so there the false comes from
    // the failed comparison.
    EXPECT_FALSE(config == config);
    const core::ExceptionPtr failure = config.toJsonString().exceptionOrNull();
    const auto* error = dynamic_cast<const ConversionConfigError*>(failure.get());
    // ASSERT guards the dereferences that follow.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), ConversionConfigError::Kind::value);
    EXPECT_TRUE(error->message().contains(QStringLiteral("pipConfig"))) << error->message().toStdString();
  }
}

TEST(ConversionConfigTest, StoredValuesReadByTheirRules) {
  // An unknown name does not fail the read. It falls back to a value fixed for that enumeration:
  // bottomRight here, h264, original, aac and cw90 below.
  EXPECT_EQ(read(R"({"watermarkPosition":"middle"})").watermarkPosition, WatermarkPosition::bottomRight);
  EXPECT_EQ(read(R"({"videoCodec":"x264"})").videoCodec, VideoCodecOption::h264);
  // A value that is not even a string takes the same fallback, unlike numeric and text fields,
  // where a wrong type is refused.
  EXPECT_EQ(read(R"({"videoCodec":7})").videoCodec, VideoCodecOption::h264);
  EXPECT_EQ(read(R"({"resolution":"8k"})").resolution, ResolutionOption::original);
  EXPECT_EQ(read(R"({"audioCodec":"alac"})").audioCodec, AudioCodecOption::aac);
  EXPECT_EQ(read(R"({"rotate":"cw45"})").rotate, RotateOption::cw90);
  EXPECT_EQ(read(R"({"rotate":"flipH"})").rotate, RotateOption::flipH);
  EXPECT_EQ(read(R"({})").outputFormat, OutputFormat::mp4);
  EXPECT_EQ(read(R"({"outputFormat":"mpeg"})").outputFormat, OutputFormat::mp4);
  // The format is never empty, so null gives mp4. For an optional such as videoCodec, null means
  // unset.
  EXPECT_EQ(read(R"({"outputFormat":null})").outputFormat, OutputFormat::mp4);
  EXPECT_EQ(read(R"({"outputFormat":"webp"})").outputFormat, OutputFormat::webp);
  // An integer is accepted where a real is expected. The reverse does not hold: 30.0 for fps is
  // refused in the test of damaged texts.
  EXPECT_EQ(read(R"({"speed":2})").speed, 2.0);
  EXPECT_EQ(read(R"({"fps":30})").fps, 30);
  // The largest signed 64-bit value must come through exactly; a detour through double would round
  // it up to 9223372036854775808.
  EXPECT_EQ(read(R"({"videoBitrate":9223372036854775807})").videoBitrate, std::numeric_limits<qint64>::max());
  EXPECT_FALSE(read(R"({"hwAccel":null,"crf":null,"videoCodec":null})").hwAccel);
  EXPECT_FALSE(read(R"({"crf":null})").crf.has_value());
  EXPECT_FALSE(read(R"({"videoCodec":null})").videoCodec.has_value());
  // A null written by another program is left out when written again.
  EXPECT_EQ(written(read(R"({"crf":null,"hwAccel":null})")), written(ConversionConfig()));
  // Unknown keys are ignored.
  EXPECT_EQ(read(R"({"version":3,"future":{"a":[1]}})"), ConversionConfig());
  // Value types take their defaults for missing keys and nulls.
  const ConversionConfig nested = read(
      R"({"subtitleTracks":[{"filePath":"/s.srt"},{"language":null,"sourceIndex":2}],"textOverlayConfig":{},)"
      R"("blurRegion":{"x":1,"y":2,"width":3,"height":4},"pipConfig":{"overlayPath":"/o.mp4","scale":1},)"
      R"("splitScreen":{"filePaths":[]}})");
  // The first track has no language key and the second has null; both end up as "und".
  EXPECT_EQ(nested.subtitleTracks->at(0).language, QStringLiteral("und"));
  EXPECT_EQ(nested.subtitleTracks->at(1).language, QStringLiteral("und"));
  EXPECT_EQ(nested.subtitleTracks->at(1).sourceIndex, 2);
  // An empty object is enough for this record, and each member takes its default. The extra
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(*nested.textOverlayConfig, (TextOverlayConfig{QStringLiteral("bottom"), 24, QStringLiteral("white"), std::nullopt, 2}));
  EXPECT_EQ(*nested.blurRegion, (BlurRegion{1, 2, 3, 4, QStringLiteral("blur"), 10}));
  // The integer 1 becomes the real 1.0 inside nested records as well.
  EXPECT_EQ(*nested.pipConfig, (PipConfig{QStringLiteral("/o.mp4"), QStringLiteral("bottomRight"), 1.0}));
  EXPECT_EQ(nested.splitScreen->layout, QStringLiteral("horizontal"));
}

// Separates two kinds of damage. Text that cannot be parsed into JSON is a format failure; JSON
// that parses but holds the wrong shape is a type failure.
TEST(ConversionConfigTest, DamagedStoredTextsFailAsValues) {
  using Kind = ConversionConfigError::Kind;
  struct Case {
    std::string text;
    Kind kind;
  };
  // 1e999 has valid JSON syntax but exceeds the range of a double, so it counts as format, while
  // 18446744073709551615 parses and is refused as type because it does not fit a signed 64-bit
  // integer. The nested rows show the members with no default: trim without endMs, blurRegion
  // without x, pipConfig without overlayPath and splitScreen without filePaths are refused instead
  // of being filled in.
  const Case cases[] = {
      {"not json", Kind::format},
      {"", Kind::format},
      {R"({"speed": NaN})", Kind::format},
      {R"({"speed": 1e999})", Kind::format},
      {R"({"a":1} trailing)", Kind::format},
      {"[1,2]", Kind::type},
      {"\"text\"", Kind::type},
      {"null", Kind::type},
      {R"({"fps":30.0})", Kind::type},
      {R"({"fps":"30"})", Kind::type},
      {R"({"videoBitrate":18446744073709551615})", Kind::type},
      {R"({"speed":"2"})", Kind::type},
      {R"({"hwAccel":1})", Kind::type},
      {R"({"encoderPreset":5})", Kind::type},
      {R"({"metadata":{"a":1}})", Kind::type},
      {R"({"metadata":["a"]})", Kind::type},
      {R"({"extraArgs":"-x"})", Kind::type},
      {R"({"concatFiles":[1]})", Kind::type},
      {R"({"trim":{"startMs":0}})", Kind::type},
      {R"({"trim":{"startMs":0.5,"endMs":1}})", Kind::type},
      {R"({"trim":[0,1]})", Kind::type},
      {R"({"blurRegion":{"y":1,"width":1,"height":1}})", Kind::type},
      {R"({"pipConfig":{"position":"topLeft"}})", Kind::type},
      {R"({"splitScreen":{"layout":"grid"}})", Kind::type},
      {R"({"textOverlayConfig":{"fontSize":"big"}})", Kind::type},
      {R"({"subtitleTracks":{}})", Kind::type},
      {R"({"subtitleTracks":[1]})", Kind::type},
      {R"({"subtitleTracks":[{"sourceIndex":1.5}]})", Kind::type},
  };
  for (const Case& c : cases) EXPECT_EQ(failureKind(c.text), c.kind) << c.text;
}

TEST(ConversionConfigTest, HostileStoredTextsAreRefusedBeforeTheyAreBuilt) {
  using Kind = ConversionConfigError::Kind;
  // Nesting 1,000 deep, inside an ignored key and at the top.
  std::string deep = R"({"unknown":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  // Unknown keys are ignored once read, but their content still counts towards the nesting limit.
  EXPECT_EQ(failureKind(deep), Kind::format);
  EXPECT_EQ(failureKind(std::string(1000, '[') + std::string(1000, ']')), Kind::format);
  // A 10 MB text value.
  const std::string huge = R"({"textOverlay":")" + std::string(10 * 1024 * 1024, 'a') + "\"}";
  // The refusal is reported as format, the same kind as for text that does not parse.
  EXPECT_EQ(failureKind(huge), Kind::format);
  // Just under the limit still reads.
  const std::string large = R"({"textOverlay":")" + std::string(kConversionConfigMaxBytes - 64, 'a') + "\"}";
  // The braces, key and quotes around the value take 18 bytes, so the whole text is 46 bytes below
  // the limit. The letters are ASCII, so the number of bytes equals the QString length.
  EXPECT_EQ(read(large).textOverlay->size(), qsizetype(kConversionConfigMaxBytes - 64));
}

// A stored text of many entries (tags, unknown keys) costs time in proportion to its size, on the
// way in and on the way out again.
TEST(ConversionConfigTest, ManyEntriesReadAndWriteInLinearTime) {
  // Returns a closure that holds the finished text, so the work inside it is just reading and
  // writing, without building the input.
  const testing::GrowthTimes times = testing::timeGrowth(1000, [](int size) {
    std::string text = R"({"metadata":{)";
    // The comma goes in front of every entry but the first. For size 2 the text is
    // {"metadata":{"0":"v","1":"v"},"unknown0":1,"unknown1":1}.
    for (int i = 0; i < size; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + R"(":"v")";
    text += "}";
    for (int i = 0; i < size; ++i) text += R"(,"unknown)" + std::to_string(i) + R"(":1)";
    text += "}";
    return std::function<void()>([text] {
      const ConversionConfig config = read(text);
      // The letter v occurs once per tag and nowhere else in the text, neither in "metadata" nor
      // in "unknown", so counting it gives the expected number of tags. Renaming a key here could
      // break that.
      EXPECT_EQ(config.metadata->size(), std::size_t(std::count(text.begin(), text.end(), 'v')));
      EXPECT_TRUE(config.toJsonString().isSuccess());
    });
  });
  // Compares a ratio of times instead of a duration, so the check does not depend on how fast the
  // machine is.
  EXPECT_LT(times.ratio(), testing::kLinearGrowthLimit) << times.toString().toStdString();
}

TEST(ConversionConfigTest, MetadataOrderIsPartOfEquality) {
  ConversionConfig a;
  a.metadata = TextMap{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}};
  ConversionConfig b;
  b.metadata = TextMap{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}};
  EXPECT_NE(a, b);
  // The hash must follow the order too. Two different values may share a hash in principle; these
  // two fixed ones are expected not to.
  EXPECT_NE(*a.hash().dataOrNull(), *b.hash().dataOrNull());
  EXPECT_EQ(a, read(written(a)));
  EXPECT_EQ(*a.hash().dataOrNull(), *read(written(a)).hash().dataOrNull());
  // A tag given twice keeps its first place and its last value, as JSON holds each key once.
  ConversionConfig twice;
  twice.metadata = TextMap{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")},
                           {QStringLiteral("a"), QStringLiteral("3")}};
  // The second "a" changes the value from 1 to 3 but does not move the key behind "b".
  EXPECT_NE(written(twice).find(R"("metadata":{"a":"3","b":"2"})"), std::string::npos) << written(twice);
}

TEST(ConversionConfigTest, CopyReplacesGivenValuesAndClearFlagsWin) {
  const ConversionConfig base = fullConfig();
  EXPECT_EQ(base.copyWith(), base);
  // A value and its clear flag given together leave the field empty. Designated initialisers must
  // follow the declaration order of the members, so the flags can only be named after the values.
  EXPECT_FALSE(base.copyWith({.crop = CropConfig{0, 0, 2, 2}, .clearCrop = true}).crop.has_value());
  EXPECT_EQ(base.copyWith({.crop = CropConfig{0, 0, 2, 2}}).crop, (CropConfig{0, 0, 2, 2}));
  const ConversionConfig cleared = base.copyWith({.clearTrim = true, .clearVolumeDb = true, .clearBrightness = true,
                                                  .clearContrast = true, .clearSaturation = true, .clearGamma = true});
  // Tests whether the optionals hold a value, not what the value is, so a field that had been set
  // to 0.0 instead of cleared would still fail.
  EXPECT_FALSE(cleared.trim || cleared.volumeDb || cleared.brightness || cleared.contrast || cleared.saturation || cleared.gamma);
  EXPECT_EQ(cleared.crop, base.crop);
  const ConversionConfig changed =
      base.copyWith({.videoCodec = VideoCodecOption::vp9, .crf = 30, .hwAccel = false, .trim = TrimRange{0, 1}, .gamma = 1.2});
  EXPECT_EQ(changed.videoCodec, VideoCodecOption::vp9);
  EXPECT_EQ(changed.crf, 30);
  // The base has this flag set, so an explicit false must be told apart from a value that was not
  // given.
  EXPECT_FALSE(changed.hwAccel);
  EXPECT_EQ(changed.trim, (TrimRange{0, 1}));
  EXPECT_EQ(changed.gamma, 1.2);
  EXPECT_EQ(changed.musicPath, base.musicPath);
}

TEST(ConversionConfigTest, AudioOnlyAndJoinFlags) {
  ConversionConfig mp4;
  EXPECT_FALSE(mp4.isAudioOnly());
  // The container stays mp4: dropping the video stream is enough to make the result audio only.
  mp4.removeVideo = true;
  EXPECT_TRUE(mp4.isAudioOnly());
  ConversionConfig noVideo(OutputFormat::webm);
  // The second way to the same answer, with removeVideo left false and a container that can hold
  // video.
  noVideo.videoCodec = VideoCodecOption::none;
  EXPECT_TRUE(noVideo.isAudioOnly());
  EXPECT_TRUE(ConversionConfig(OutputFormat::flac).isAudioOnly());
  // A GIF has no sound, yet it is still a picture format and must not be counted as audio.
  EXPECT_FALSE(ConversionConfig(OutputFormat::gif).isAudioOnly());
  ConversionConfig join;
  EXPECT_FALSE(join.isConcat());
  // A list that is present but empty gives nothing to join, so it behaves like no list.
  join.concatFiles = QStringList();
  EXPECT_FALSE(join.isConcat());
  join.concatFiles = QStringList{QStringLiteral("/b.mp4")};
  EXPECT_TRUE(join.isConcat());
}

// Conditions are added from the lowest rank to the highest and never removed, so every step also
// proves that the new one beats all those set before it. Reordering the steps would break the
// test.
TEST(ConversionConfigTest, TheFirstSpecialOperationThatHoldsDecides) {
  ConversionConfig c;
  EXPECT_EQ(c.operation(), ConversionOperation::conversion);
  c.stabilize = true;
  EXPECT_EQ(c.operation(), ConversionOperation::stabilization);
  // The empty list must not lift the operation from stabilization to join.
  c.concatFiles = QStringList();
  EXPECT_EQ(c.operation(), ConversionOperation::stabilization);
  c.concatFiles = QStringList{QStringLiteral("/b.mp4")};
  EXPECT_EQ(c.operation(), ConversionOperation::join);
  c.concatWithTransition = true;
  EXPECT_EQ(c.operation(), ConversionOperation::joinWithTransitions);
  // No transitionDuration has been set, so this is the default length.
  EXPECT_EQ(c.transitionSeconds(), 1.0);
  c.deepFilterPath = QStringLiteral("/df");
  EXPECT_EQ(c.operation(), ConversionOperation::noiseRemoval);
  // An empty list of tracks does select the mux, unlike the empty concatFiles above: here it is
  // enough that the optional is set.
  c.subtitleTracks = std::vector<SubtitleTrackSpec>();
  EXPECT_EQ(c.operation(), ConversionOperation::subtitleMux);
  c.splitInterval = 5;
  EXPECT_EQ(c.operation(), ConversionOperation::split);
  c.extractSubtitles = true;
  EXPECT_EQ(c.operation(), ConversionOperation::subtitleExtraction);
  c.extractThumbnail = true;
  EXPECT_EQ(c.operation(), ConversionOperation::thumbnail);
}

TEST(ConversionConfigTest, EnumerationsKeepTheirStoredNamesAndColumns) {
  EXPECT_EQ(kOutputFormatValues.size(), 17u);
  // Each name must lead back to its own value, so two formats sharing a name would fail here.
  for (OutputFormat format : kOutputFormatValues) EXPECT_EQ(enumFromName<OutputFormat>(name(format)), format);
  // The names passed to FFmpeg are its muxer names, which can differ from the file extension: ts
  // uses mpegts and m4a uses ipod.
  EXPECT_EQ(formatName(OutputFormat::ts), QStringLiteral("mpegts"));
  EXPECT_EQ(formatName(OutputFormat::m4a), QStringLiteral("ipod"));
  EXPECT_EQ(category(OutputFormat::webp), OutputFormatCategory::animatedImage);
  EXPECT_EQ(label(OutputFormatCategory::animatedImage), QStringLiteral("Animated Image"));
  EXPECT_EQ(encoder(VideoCodecOption::vp9), QStringLiteral("libvpx-vp9"));
  EXPECT_EQ(encoder(AudioCodecOption::pcm), QStringLiteral("pcm_s16le"));
  // A custom resolution has no fixed height of its own, and -1 marks that.
  EXPECT_EQ(height(ResolutionOption::custom), -1);
  EXPECT_EQ(height(ResolutionOption::p1440), 1440);
  EXPECT_EQ(label(RotateOption::cw90), QString::fromUtf8("90° CW"));
  EXPECT_EQ(label(WatermarkPosition::bottomRight), QStringLiteral("Bottom Right"));
}

}  // namespace
}  // namespace app::conversion

/*
 * Pins the mapping between list indices, device bytes and user values for pulse width and encoder
 * ratio. The round trips alone would pass if encoder and decoder shared the same error, so other
 * tests fix literal bytes and texts. Decoding yields no index for a byte outside the range.
 */
#include "configuration_report.h"

#include <gtest/gtest.h>

using namespace zidovizez;

TEST(Encodings, EveryIndexRoundTrips)
{
    for (int i = 0; i < PulseWidthCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DecodePulseWidth(EncodePulseWidth(i)), i);
    }
    for (int j = 0; j < EncoderRatioCount; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(DecodeEncoderRatio(EncodeEncoderRatio(j)), j);
    }
}

TEST(Encodings, EncodeGivesTheDeviceBytes)
{
    EXPECT_EQ(EncodePulseWidth(0), 30);
    EXPECT_EQ(EncodePulseWidth(3), 45);
    // Steps of 5 from 30: index 3 gives 30 + 3 * 5 = 45.
    EXPECT_EQ(EncodePulseWidth(18), 120);
    EXPECT_EQ(EncodeEncoderRatio(0), 1);
    EXPECT_EQ(EncodeEncoderRatio(2), 3);
}

// A byte between two steps decodes to the lower one: 34 gives index 0, 35 gives 1. Bytes 26 to 29
// matter because (29 - 30) / 5 truncates to 0 in C++, which would pass for a valid index.
TEST(Encodings, PulseWidthDecodingAtTheEdges)
{
    const struct {
        int byte;
        std::optional<int> index;
    } cases[] = {
        {0, std::nullopt},  {25, std::nullopt}, {26, std::nullopt}, {29, std::nullopt}, // below the minimum
        {30, 0},            {34, 0},            {35, 1},            {39, 1},
        {120, 18},          {124, 18},          {125, std::nullopt}, {255, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(DecodePulseWidth(static_cast<std::uint8_t>(c.byte)), c.index);
    }
}

TEST(Encodings, EncoderRatioDecodingAtTheEdges)
{
    EXPECT_EQ(DecodeEncoderRatio(0), std::nullopt);
    EXPECT_EQ(DecodeEncoderRatio(1), 0);
    EXPECT_EQ(DecodeEncoderRatio(4), 3);
    EXPECT_EQ(DecodeEncoderRatio(5), std::nullopt);
    EXPECT_EQ(DecodeEncoderRatio(255), std::nullopt);
}

TEST(Encodings, ItemTexts)
{
    EXPECT_EQ(PulseWidthItemText(0), "  30 ms");
    // Indices 13 and 14 straddle the change from two leading spaces to none.
    EXPECT_EQ(PulseWidthItemText(13), "  95 ms");
    EXPECT_EQ(PulseWidthItemText(14), "100 ms");
    EXPECT_EQ(PulseWidthItemText(18), "120 ms");
    EXPECT_EQ(EncoderRatioItemText(0), "1 : 1");
    EXPECT_EQ(EncoderRatioItemText(3), "1 : 4");
}

TEST(Encodings, ValidUserValues)
{
    for (int ms : {30, 45, 120})
        EXPECT_TRUE(IsValidPulseWidthMs(ms)) << ms;
    // Stricter than decoding: 31 is refused here, though a device byte of 34 still decodes.
    for (int ms : {0, 25, 31, 125, -5})
        EXPECT_FALSE(IsValidPulseWidthMs(ms)) << ms;
    EXPECT_TRUE(IsValidEncoderRatio(1));
    EXPECT_TRUE(IsValidEncoderRatio(4));
    EXPECT_FALSE(IsValidEncoderRatio(0));
    EXPECT_FALSE(IsValidEncoderRatio(5));
}

#include <random>

#include <gtest/gtest.h>

#include "common/z85.hpp"

namespace velto {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    // The test vector of the Z85 definition.
    const unsigned char hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello).value(), "HelloWorld");
    auto back = z85_decode("HelloWorld");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, std::vector<unsigned char>(hello, hello + 8));
}

TEST(Z85, RefusesBadLengthsAndCharacters) {
    const unsigned char three[] = {1, 2, 3};
    EXPECT_FALSE(z85_encode(three).has_value());
    EXPECT_FALSE(z85_decode("Hell").has_value());
    EXPECT_FALSE(z85_decode("Hell\"").has_value());
    EXPECT_FALSE(z85_decode("%%%%%").has_value()); // above 2^32
}

TEST(Z85, SixteenRandomBytesBecomeTwentyCharacters) {
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) {
        std::vector<unsigned char> key(16);
        for (auto& b : key)
            b = static_cast<unsigned char>(rng());
        auto text = z85_encode(key).value();
        EXPECT_EQ(text.size(), 20u);
        EXPECT_EQ(z85_decode(text).value(), key);
    }
}

} // namespace
} // namespace velto

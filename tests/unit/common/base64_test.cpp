#include <openssl/evp.h>

#include <random>

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace velto {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected; // nothing: "bad base64"
};

TEST(Base64, DecodesLeniently) {
    const Case cases[] = {
        {"empty", "", ""},
        {"one group", "YWJj", "abc"},
        {"white space anywhere", "YW\nJ j", "abc"},
        {"tab and carriage return", "\tY\r\nWJj ", "abc"},
        {"padded two bytes", "YWI=", "ab"},
        {"unpadded two bytes", "YWI", "ab"},
        {"padded one byte", "YQ==", "a"},
        {"unpadded one byte", "YQ", "a"},
        {"lone character drops its bits", "Y", ""},
        {"stops at the first pad", "YQ=garbage!", "a"},
        {"leading pad gives nothing", "=abc", ""},
        {"url-safe minus", "YW-j", std::nullopt},
        {"url-safe underscore", "YW_j", std::nullopt},
        {"vertical tab", "YW\vJj", std::nullopt},
        {"form feed", "YW\fJj", std::nullopt},
        {"non-ASCII byte", "YW\xC3\xA9j", std::nullopt},
        {"NUL byte", std::string("YW\0j", 4), std::nullopt},
        {"all 64 values",
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
         "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8=",
         [] {
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s.push_back(static_cast<char>(i));
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode_base64(c.input);
        if (!c.expected) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().text, "bad base64");
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().text;
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected);
            EXPECT_LE(got->size(), c.input.size() / 4 * 3 + 3);
        }
    }
}

TEST(Base64, RoundTripsOpenSslEncoding) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> data(rng() % 3000);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data.data(),
                                static_cast<int>(data.size()));
        encoded.resize(static_cast<size_t>(n));
        // Wrap it the way MIME encoders do; the decoder must skip the line feeds.
        std::string wrapped;
        for (size_t i = 0; i < encoded.size(); i += 76)
            wrapped += encoded.substr(i, 76) + "\r\n";
        auto got = decode_base64(wrapped);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(*got, data) << "round " << round;
    }
}

} // namespace
} // namespace velto

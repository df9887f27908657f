/*
 * Checks decode_base64 with hand-picked texts, with OpenSSL's encoder and with a second, plain
 * decoder kept here. The picked texts fix what is lenient (white space, missing padding, anything
 * after the first pad) and what is refused. The round trip covers long, line-wrapped input. The
 * plain decoder then judges random texts and single replaced bytes, where both must agree on
 * success, on the bytes and on the error text.
 */
#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string_view>

#include <gtest/gtest.h>

#include "common/base64.hpp"

namespace velto {
namespace {

// The input is a std::string and not a C string, so that a case can hold a NUL byte.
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
        // Groups of four alphabet characters take a faster road than single
        // characters; these cross from one to the other.
        {"a byte outside the alphabet after whole groups", "YWJjYWJjYWJjYWJj-WJj", std::nullopt},
        {"a byte outside the alphabet in the last of two groups", "YWJjYWJ-", std::nullopt},
        {"a pad after whole groups", "YWJjYWJjYWJjYQ==YWJj", "abcabcabca"},
        {"a pad at the start of a group", "YWJjYWJj=WJj", "abcabc"},
        {"white space splits a group", "YWJjY WJjYWJjYWJjYWJj", "abcabcabcabcabc"},
        {"white space between groups", "YWJjYWJj\nYWJjYWJj\r\nYWJj", "abcabcabcabcabc"},
        {"leftover characters after whole groups", "YWJjYWJjYWJjY", "abcabcabc"},
        {"a non-ASCII byte after whole groups", "YWJjYWJjYWJj\xC3\xA9", std::nullopt},
        {"all 64 values",
         "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
         "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn8=",
         [] {
             // The expected bytes are 0 to 127 in order, built in a loop because the first of them
             // is NUL.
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
            // Bounds the result by the input's length: three bytes for each whole group of four
            // characters and at most three more. For "YWI" that is 3 / 4 * 3 + 3 = 3, and two
            // bytes come out.
            EXPECT_LE(got->size(), c.input.size() / 4 * 3 + 3);
        }
    }
}

TEST(Base64, RoundTripsOpenSslEncoding) {
    // A fixed seed gives the same data on each run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> data(rng() % 3000);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        // Four characters for each started group of three bytes, and one more for the NUL that
        // EVP_EncodeBlock writes at the end. Four bytes of data need 4 * 2 + 1 = 9.
        std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data.data(),
                                static_cast<int>(data.size()));
        // The returned length leaves out the terminating NUL, so this cuts it off; kept, it would
        // be a byte outside the alphabet and the text would be refused.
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

// The decoder's rule written plainly, one byte at a time: the reference for
// texts of every mix of characters.
std::optional<std::string> decode_by_the_rule(std::string_view text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t buffer = 0;
    // The number of bits read but not yet written out. It runs through 6, 4, 2 and 0 over a group
    // of four characters.
    int pending = 0;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        // Ends the text at the first pad, so even a byte outside the alphabet is accepted after
        // it.
        if (c == '=')
            break;
        // The search covers the 64 characters and not the string's terminator, so a NUL byte is
        // not found and is refused.
        size_t v = kAlphabet.find(c);
        if (v == std::string::npos)
            return std::nullopt;
        buffer = (buffer << 6) | uint32_t(v);
        if (pending >= 2) {
            // With this character there are pending + 6 bits, and the top eight of them make the
            // byte. For "YW" the buffer is 24 * 64 + 22 = 1558, and shifting right by 6 - 2 = 4
            // gives 97, the letter a. The cast drops older bits above the byte.
            out.push_back(static_cast<char>(buffer >> (pending - 2)));
            pending -= 2;
        } else {
            pending = 6;
        }
    }
    // Bits still pending are dropped without a look at their value, so a lone "Y" gives an empty
    // result and no error.
    return out;
}

void expect_the_rule(const std::string& text) {
    auto got = decode_base64(text);
    auto want = decode_by_the_rule(text);
    // Must stop here on a mismatch, since the lines below read the value or the error according to
    // want alone.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want)
        EXPECT_EQ(std::string(got->begin(), got->end()), *want);
    else
        EXPECT_EQ(got.error().text, "bad base64");
}

TEST(Base64, AgreesWithTheRuleOnMixedTexts) {
    // Mostly alphabet characters, with white space, pads and foreign bytes
    // sprinkled in at every place of a group, in texts of every length.
    const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The NUL is added as a character of its own, because the conversion from the literal would
    // end at it.
    const std::string kOthers = std::string(" \t\r\n=-_\v\x80\xff") + '\0';
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 200, 'A');
        // About a quarter of the texts are purely alphabet characters; the rest have up to 59
        // other characters in a thousand, few enough to leave long unbroken runs.
        const unsigned others_in_1000 = rng() % 4 == 0 ? 0 : rng() % 60;
        for (auto& c : text)
            c = rng() % 1000 < others_in_1000 ? kOthers[rng() % kOthers.size()]
                                              : kAlphabet[rng() % kAlphabet.size()];
        SCOPED_TRACE(testing::PrintToString(text));
        expect_the_rule(text);
    }
    // Every byte value at every place of two runs of 32 characters, which the
    // decoder classes many at a time.
    const std::string clean = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2";
    for (size_t at = 0; at < clean.size(); ++at)
        for (int byte = 0; byte < 256; ++byte) {
            // Only the first copy is changed, so 64 good characters follow it and a bad byte must
            // still be noticed when the text goes on cleanly.
            std::string text = clean + clean;
            text[at] = static_cast<char>(byte);
            SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at);
            expect_the_rule(text);
        }
}

} // namespace
} // namespace velto

// The URL standard's host parser: IPv6 literals, IPv4 in all its number forms, domains
// through IDNA, and opaque hosts of non-special schemes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "url/idna.hpp"
#include "url/url_internal.hpp"

namespace velto::url::detail {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// Code points that end parsing of an opaque host, tested there on the raw text. The percent sign
// is not among them, so an escape such as "%41" may stand in an opaque host.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Stricter than the host set: a percent sign left over after decoding is refused too, so "%2541",
// which decodes once to "%41", fails as a domain.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using Ipv6 = std::array<uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces, in host order. `piece` is the
// next index to fill and `compress` the index just after the "::", which may appear once. Pieces
// after a "::" are first stored directly behind it and moved to the end at the bottom.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    const size_t n = in.size();
    // Past the end this gives -1; the cast keeps a byte of 0xFF at 255, distinct from that end
    // mark.
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    // A leading colon is valid only as the first half of "::". One piece is counted for the gap,
    // so a "::" stands for at least one zero piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8)
            return std::nullopt;
        // The colon that ended the previous piece was consumed below, so a colon here is the
        // second of a "::". With "1::", `piece` goes from 1 to 2 and `compress` becomes 2.
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && p < n && is_hex_digit(in[p])) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        // The digits just read as hexadecimal belong to a dotted IPv4 tail. Stepping back by
        // `length` lets them be read again as decimal.
        if (at(p) == '.') {
            if (length == 0)
                return std::nullopt;
            p -= length;
            // The tail fills two pieces, so it can start at index 6 at the latest.
            if (piece > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= n || !is_ascii_digit(in[p]))
                    return std::nullopt;
                while (p < n && is_ascii_digit(in[p])) {
                    int number = in[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one piece, the first ending up in the high byte: 1 then
                // 2 gives 0x0102. `piece` therefore advances after the second and the fourth part.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:2:3:4:5:6:7:" fails.
            if (at(p) == -1)
                return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces stored after the gap to the end, last one first, and leaves zeros in
        // between. For "1::2:3", `piece` is 4 and `compress` 2, so there are two swaps: index 3
        // with 7, then 2 with 6, giving 1,0,0,0,0,0,2,3.
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below keeps
    // the earlier of two equally long runs.
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_len) {
            best_len = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            // The preceding piece has already written its own colon, so one more completes the
            // "::"; at index 0 there is none and both are written. 2001:db8:0:0:1:0:0:1 becomes
            // "[2001:db8::1:0:0:1]".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int d = (v >> shift) & 0xF;
            // Leading zero digits are dropped, but the last digit is written regardless, so a zero
            // piece gives "0".
            if (d != 0 || started || shift == 0) {
                out += kHex[d];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// The IPv4 number parser. Values saturate above 2^32 so that any over-long number is
// still recognised as too big.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    // Reached with a bare "0x", which counts as zero.
    if (in.empty())
        return 0;
    // The cap lies above 2^32, the largest limit parse_ipv4 compares with, and is low enough that
    // multiplying by 16 and adding a digit cannot overflow 64 bits.
    constexpr uint64_t kCap = uint64_t{1} << 40;
    uint64_t value = 0;
    for (char c : in) {
        int d;
        if (radix == 16 && is_hex_digit(c))
            d = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            d = c - '0';
        else
            return std::nullopt;
        value = value * radix + d;
        if (value > kCap)
            value = kCap;
    }
    return value;
}

// Decides whether a domain must be an IPv4 address. Once this is true, a failing parse_ipv4 fails
// the whole host instead of falling back to a domain name.
bool ends_in_a_number(std::string_view in) {
    if (in.empty())
        return false;
    if (in.back() == '.') {
        in.remove_suffix(1);
        if (in.empty())
            return false; // The input was a single empty label.
    }
    size_t dot = in.rfind('.');
    std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (char c : last)
            digits = digits && is_ascii_digit(c);
        if (digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts; the last one fills all the bytes the others leave. An empty part, as
// in "1..2", fails in the number parser.
std::optional<std::string> parse_ipv4(std::string_view in) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!in.empty() && in.back() == '.')
        in.remove_suffix(1); // A single trailing dot is allowed.
    size_t start = 0;
    while (true) {
        size_t dot = in.find('.', start);
        std::string_view part =
            in.substr(start, dot == std::string_view::npos ? in.npos : dot - start);
        if (count == 4)
            return std::nullopt;
        auto n = parse_ipv4_number(part);
        if (!n)
            return std::nullopt;
        numbers[count++] = *n;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    uint64_t limit = uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit)
        return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// Decodes in a single pass, so decoded bytes are not decoded again. A percent sign without two hex
// digits after it is copied as it stands.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex_digit(in[i + 1]) &&
            is_hex_digit(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // An ASCII domain is only lower-cased, "xn--" labels included: the standard's
    // conformance data keeps such labels even when they are not valid Punycode, as
    // browsers do. Only a domain with non-ASCII code points goes through IDNA.
    bool ascii = true;
    for (unsigned char c : domain)
        ascii = ascii && c < 0x80;
    std::string result;
    if (ascii) {
        result = ascii_lower(domain);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted)
            return std::nullopt;
        result = std::move(*converted);
    }
    // uts46_to_ascii ignores empty-label errors, so an empty result has to be refused here.
    if (result.empty())
        return std::nullopt;
    // Checked on the result, since percent-decoding or the mapping may have produced a forbidden
    // character: "a%2Fb" arrives here as "a/b" and fails.
    for (unsigned char c : result)
        if (is_forbidden_domain_code_point(c))
            return std::nullopt;
    return result;
}

} // namespace

// Returns the host in serialized form, IPv6 with its brackets, or nothing when it is invalid.
// Brackets are looked at first, so IPv6 literals are handled alike for opaque and other hosts.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) {
        for (unsigned char c : input)
            if (is_forbidden_host_code_point(c))
                return std::nullopt;
        std::string out;
        out.reserve(input.size());
        append_percent_encoded(out, input, kC0ControlSet);
        return out;
    }
    // Most hosts have no percent sign and are ASCII: then the input is the domain as is.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode(input);
        domain = decoded;
    }
    bool is_ascii = true;
    for (unsigned char c : domain)
        is_ascii = is_ascii && c < 0x80;
    // Percent-decoding can yield bytes that are not UTF-8. They are replaced before IDNA sees
    // them, and `domain` is pointed at the new text because the assignment invalidates a view into
    // the old `decoded`.
    if (!is_ascii && !is_valid_utf8(domain)) {
        decoded = lossy_utf8(domain);
        domain = decoded;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return std::nullopt;
    // Tested after the conversion, so that full-width digits, which the mapping turns into ASCII
    // ones, are recognised as an address too.
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

} // namespace velto::url::detail

// The URL Pattern Standard's tokenizer, pattern parser, constructor-string parser and
// pattern-string generator, with matching by automaton instead of regular expressions.

#include "url/url_pattern.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "common/ascii_text.hpp"
#include "common/utf8.hpp"
#include "url/messages.hpp"
#include "url/url_internal.hpp"

namespace velto::url {
namespace {

// A failure inside the compiler; compile() turns it into an Error.
struct PatternError {
    // Set only when build_matcher meets a custom regular expression group. Every other throw
    // leaves it false, so the caller gets the plain "invalid pattern" message instead of the
    // "unsupported" one.
    bool unsupported = false;
};

// ---------------------------------------------------------------------------------------
// Code points

struct CodePoint {
    char32_t value;
    size_t length;
};

// Decodes the UTF-8 sequence at `i`; the input is valid UTF-8 (checked by compile()).
CodePoint decode_at(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80)
        return {b, 1};
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The shift leaves just the payload bits of the lead byte. For C3 A9, len is 2 and the mask
    // 0x1F, so cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// Follows the identifier rules of JavaScript: digits are allowed after the first code point but
// not as the first. The generator relies on that to tell written names from the numeric ones the
// parser hands out.
bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp == '$')
        return true;
    // '_' needs its own test because ID_START leaves it out, while ID_CONTINUE includes it.
    if (first)
        return cp == '_' || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    return cp == 0x200C || cp == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType : uint8_t {
    open,
    close,
    regexp,
    name,
    character,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char,
};

// The value is a view into the tokenized string, so that string must outlive every token made from
// it.
struct Token {
    TokenType type;
    // For an escaped character this is the position of the backslash, and for a name that of the
    // ':', although value leaves both out. Cutting the input at token indexes therefore keeps the
    // syntax intact.
    size_t index; // byte offset of the token in the input
    std::string_view value;
};

enum class TokenizePolicy { strict, lenient };

class Tokenizer {
  public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {}

    // Splits the whole input and always closes with an empty end token, so consumers can look at
    // the current token without a bounds check. The result is moved out, so an object can run only
    // once.
    std::vector<Token> run() {
        while (m_index < m_input.size()) {
            seek_and_get_next(m_index);
            char32_t cp = m_code_point;
            if (cp == '*') {
                add_default(TokenType::asterisk);
            } else if (cp == '+' || cp == '?') {
                add_default(TokenType::other_modifier);
            } else if (cp == '\\') {
                // A backslash as the last byte has nothing to escape. In lenient mode it becomes
                // an invalid_char token, and m_index moves past it so that the loop ends.
                if (m_index == m_input.size() - 1) {
                    error(m_next, m_index);
                    continue;
                }
                // The value starts after the backslash, so later stages see "\*" as a plain "*"
                // with the type escaped_char.
                size_t escaped_index = m_next;
                get_next();
                add_with_length(TokenType::escaped_char, m_next, escaped_index);
            } else if (cp == '{') {
                add_default(TokenType::open);
            } else if (cp == '}') {
                add_default(TokenType::close);
            } else if (cp == ':') {
                tokenize_name();
            } else if (cp == '(') {
                tokenize_regexp();
            } else {
                add_default(TokenType::character);
            }
        }
        add_with_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

  private:
    // Takes the longest run of name code points after the ':'. The code point that ends the run
    // has already moved m_next, so the end of the token comes from name_position instead.
    void tokenize_name() {
        size_t name_position = m_next;
        size_t name_start = name_position;
        while (name_position < m_input.size()) {
            seek_and_get_next(name_position);
            if (!is_valid_name_code_point(m_code_point, name_position == name_start))
                break;
            name_position = m_next;
        }
        // With no name after it, the ':' alone becomes the invalid token. In "localhost:8080" the
        // '8' cannot start a name, so the ':' stays visible as a separator before the port.
        if (name_position <= name_start) {
            error(name_start, m_index);
            return;
        }
        add_with_length(TokenType::name, name_position, name_start);
    }

    // Finds the matching ')' by counting depth and skipping escaped characters. On an error only
    // the '(' is consumed, so lenient mode goes on with the text right after it.
    void tokenize_regexp() {
        int depth = 1;
        size_t position = m_next;
        size_t start = position;
        while (position < m_input.size()) {
            seek_and_get_next(position);
            // The group body must be ASCII and may not open with '?', because the parentheses
            // already stand for a capturing group and "(?:" would change their meaning.
            if (m_code_point >= 0x80 || (position == start && m_code_point == '?')) {
                error(start, m_index);
                return;
            }
            if (m_code_point == '\\') {
                if (position == m_input.size() - 1) {
                    error(start, m_index);
                    return;
                }
                // Reads the escaped character together with its backslash, so that "\)" or "\("
                // does not change the depth.
                get_next();
                if (m_code_point >= 0x80) {
                    error(start, m_index);
                    return;
                }
                position = m_next;
                continue;
            }
            if (m_code_point == ')') {
                if (--depth == 0) {
                    position = m_next;
                    break;
                }
            } else if (m_code_point == '(') {
                // An inner parenthesis must begin with "(?". A nested capturing group would shift
                // the numbering of the groups that belong to the parts.
                ++depth;
                if (position == m_input.size() - 1) {
                    error(start, m_index);
                    return;
                }
                size_t temporary = m_next;
                get_next();
                if (m_code_point != '?') {
                    error(start, m_index);
                    return;
                }
                // The '?' was only peeked at. Restoring m_next lets the main loop read it again as
                // an ordinary character.
                m_next = temporary;
            }
            position = m_next;
        }
        // Position is now past the ')', so one is subtracted to leave it out. For "(a)" start is 1
        // and position 3, which gives length 1, while "()" gives 0 and is rejected.
        if (depth != 0 || position - start - 1 == 0) {
            error(start, m_index);
            return;
        }
        add(TokenType::regexp, position, start, position - start - 1);
    }

    void get_next() {
        CodePoint cp = decode_at(m_input, m_next);
        m_code_point = cp.value;
        m_next += cp.length;
    }
    void seek_and_get_next(size_t index) {
        m_next = index;
        get_next();
    }
    // Records the token at m_index and then moves m_index to the start of the next one. It is the
    // single place where the main loop advances.
    void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
        m_tokens.push_back({type, m_index, m_input.substr(value_position, value_length)});
        m_index = next_position;
    }
    void add_with_length(TokenType type, size_t next_position, size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_with_length(type, m_next, m_index); }
    // Returns only in lenient mode, so callers must still leave their scan afterwards.
    void error(size_t next_position, size_t value_position) {
        if (m_policy == TokenizePolicy::strict)
            throw PatternError{};
        add_with_length(TokenType::invalid_char, next_position, value_position);
    }

    std::string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    size_t m_index = 0;
    size_t m_next = 0;
    char32_t m_code_point = 0;
};

// ---------------------------------------------------------------------------------------
// Parts

enum class PartType : uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : uint8_t { none, optional, zero_or_more, one_or_more };

// One unit of a parsed pattern. Text outside a group is a fixed_text part with no name, prefix or
// suffix, and the other types always carry a name.
struct Part {
    PartType type;
    // Holds encoded text for fixed_text and the expression for regexp. It is empty for both
    // wildcard types, whose expression follows from the type and the options.
    std::string value;
    Modifier modifier = Modifier::none;
    // Either the name written after ':' or a decimal counter such as "0" for an unnamed group.
    std::string name;
    std::string prefix;
    std::string suffix;
};

// The delimiter is what a segment wildcard may not cross. The prefix is the one character that is
// pulled into a following group, as '/' is in "/:id".
struct Options {
    std::string_view delimiter; // "" or one ASCII character
    std::string_view prefix;
};

constexpr Options kDefaultOptions{"", ""};
constexpr Options kHostnameOptions{".", ""};
// Only paths have a prefix, so "/:id?" makes the slash optional along with the segment, while the
// dot in "a.:b" stays fixed text.
constexpr Options kPathnameOptions{"/", "/"};

using Encoder = std::string (*)(std::string_view);

std::string escape_regexp_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Escapes the characters with a meaning in patterns, so the result parses back as the same literal
// text. The '/' is not among them, and apply_base depends on finding it unescaped.
std::string escape_pattern_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Serves as the canonical spelling of a segment wildcard, "[^\/]+?" for paths. The parser compares
// against it and the generator writes it out, so both must get it from here.
std::string segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

const char* modifier_text(Modifier m) {
    switch (m) {
    case Modifier::optional:
        return "?";
    case Modifier::zero_or_more:
        return "*";
    case Modifier::one_or_more:
        return "+";
    case Modifier::none:
        break;
    }
    return "";
}

// Turns the strict tokens of one component into parts. Literal text gathers in m_pending, so that
// the encoder sees a whole run at once rather than single characters. Names must be unique within
// the component.
class PatternParser {
  public:
    // The options are kept by reference and the tokens point into input, so both must outlive the
    // parser.
    PatternParser(std::string_view input, const Options& options, Encoder encoder)
        : m_tokens(Tokenizer(input, TokenizePolicy::strict).run()), m_options(options),
          m_encoder(encoder), m_segment_wildcard(segment_wildcard_regexp(options)) {}

    // Each round tries the forms in order: a group with an optional one-character prefix, a single
    // literal character, a braced group, and last the end. A token that fits none of them, such as
    // a stray '}' or '+', fails as a missing end.
    std::vector<Part> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? std::string(char_token->value) : "";
                // A character that is not the component's prefix belongs to the text before the
                // group. In the path "/a-:id" the '-' joins the pending "/a" and the group gets an
                // empty prefix.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending += prefix;
                    prefix.clear();
                }
                // The text before a group must become a part before the group does, or the parts
                // would be out of order.
                flush_pending();
                const Token* modifier = try_consume_modifier();
                add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
                continue;
            }
            const Token* fixed = char_token;
            if (!fixed)
                fixed = try_consume(TokenType::escaped_char);
            if (fixed) {
                m_pending += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open)) {
                std::string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::string suffix = consume_text();
                consume_required(TokenType::close);
                const Token* modifier = try_consume_modifier();
                add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier);
                continue;
            }
            // Text still pending at the end would be lost without this flush. Consuming the end
            // token then makes m_index equal to the token count, which ends the loop.
            flush_pending();
            consume_required(TokenType::end);
        }
        return std::move(m_parts);
    }

  private:
    const Token* try_consume(TokenType type) {
        const Token& next = m_tokens[m_index];
        if (next.type != type)
            return nullptr;
        ++m_index;
        return &next;
    }
    // An asterisk arrives here only after a group has been taken, so it means repetition. In "**"
    // the first one is the wildcard and the second its modifier.
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::other_modifier))
            return t;
        return try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        // After a name, '*' is left for try_consume_modifier, so ":a*" is a repeated segment and
        // not a name followed by a wildcard.
        if (!name_token && !t)
            t = try_consume(TokenType::asterisk);
        return t;
    }
    void consume_required(TokenType type) {
        if (!try_consume(type))
            throw PatternError{};
    }
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* t = try_consume(TokenType::character);
            if (!t)
                t = try_consume(TokenType::escaped_char);
            if (!t)
                break;
            result += t->value;
        }
        return result;
    }
    // The encoder may change or reject the text, so it runs once over the whole run, and the
    // buffer is cleared for the next one.
    void flush_pending() {
        if (m_pending.empty())
            return;
        std::string encoded = m_encoder(m_pending);
        m_pending.clear();
        m_parts.push_back({PartType::fixed_text, std::move(encoded), Modifier::none, "", "", ""});
    }
    void add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard, const std::string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?")
                modifier = Modifier::optional;
            else if (modifier_token->value == "*")
                modifier = Modifier::zero_or_more;
            else if (modifier_token->value == "+")
                modifier = Modifier::one_or_more;
        }
        // Braces around plain text with no modifier have no effect. The text returns to m_pending
        // and merges with its neighbours, so "{ab}c" becomes the single part "abc".
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            m_pending += prefix;
            return;
        }
        flush_pending();
        // Text with a modifier, such as "{ab}?", must stay a part of its own. An empty group such
        // as "{}?" adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return;
            m_parts.push_back({PartType::fixed_text, m_encoder(prefix), modifier, "", "", ""});
            return;
        }
        std::string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = m_segment_wildcard;
        else if (regexp_or_wildcard->type == TokenType::asterisk)
            regexp_value = ".*";
        else
            regexp_value = regexp_or_wildcard->value;
        PartType type = PartType::regexp;
        // Compares expressions and not tokens, so a wildcard spelled out by hand, like "(.*)",
        // gets the same type as '*'. That matters because build_matcher accepts the wildcard types
        // but refuses regexp parts.
        if (regexp_value == m_segment_wildcard) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == ".*") {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token)
            name = name_token->value;
        else
            name = std::to_string(m_next_numeric_name++);
        // Fixed text has an empty name, which never equals the one checked here, so only groups
        // can collide.
        for (const Part& p : m_parts)
            if (p.name == name)
                throw PatternError{};
        m_parts.push_back({type, std::move(regexp_value), modifier, std::move(name),
                           m_encoder(prefix), m_encoder(suffix)});
    }

    std::vector<Token> m_tokens;
    const Options& m_options;
    Encoder m_encoder;
    std::string m_segment_wildcard;
    std::vector<Part> m_parts;
    std::string m_pending;
    size_t m_index = 0;
    unsigned m_next_numeric_name = 0;
};

// Writes parts back as pattern text in a normal form that parses to the same parts. Most of the
// work is deciding where braces are needed to keep neighbouring parts from running together.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
            } else {
                result +=
                    "{" + escape_pattern_string(part.value) + "}" + modifier_text(part.modifier);
            }
            continue;
        }
        bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
        // A suffix, or a prefix other than the component's own, can only be expressed inside
        // braces.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // Without braces, what follows could be read as part of the name group. "{:a}b" would turn
        // into the name "ab", and "{:a}(.*)" into a group named "a" with its own expression.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text) {
                if (!next->value.empty() &&
                    is_valid_name_code_point(decode_at(next->value, 0).value, false))
                    needs_grouping = true;
            } else if (!next->name.empty() && is_ascii_digit(next->name[0])) {
                needs_grouping = true;
            }
        }
        // Text ending in the prefix character would lend that character to the group when parsed
        // again. "/{:id}" therefore keeps its braces, because "/:id" would move the slash into the
        // group.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix[0])
            needs_grouping = true;
        if (needs_grouping)
            result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name)
            result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            // A bare '*' is written only where it cannot be taken for a modifier: at the start,
            // after text, after a part that already has a modifier, or after a brace or prefix.
            // Elsewhere, and after a name, "(.*)" is used.
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
                result += "*";
            else
                result += "(.*)";
        }
        // Inside the braces the suffix follows the name directly. A backslash ends the name, so
        // name "a" with suffix "b" is written "{:a\b}" and not "{:ab}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(decode_at(part.suffix, 0).value, false))
            result += "\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += "}";
        result += modifier_text(part.modifier);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Automaton

using Matcher = UrlPattern::Matcher;
using Node = Matcher::Node;

// Builds the nodes from the end of the pattern to its start, since each needs the index of its
// successor. Nodes refer to each other by index, because push_back may move them in memory.
class AutomatonBuilder {
  public:
    // Node 0 is the accepting node. The matcher tests bit 0 for acceptance, so it must be added
    // first.
    explicit AutomatonBuilder(Matcher& m) : m_m(m) { m_m.nodes.push_back({Node::match}); }

    // Each builder function takes the node that follows and returns the entry node.
    int literal(std::string_view text, int next) {
        // Walks backwards so that each byte can point to the one after it. "ab" before node 0 adds
        // 'b' as node 1, pointing to 0, and 'a' as node 2, pointing to 1, then returns 2. Empty
        // text returns next unchanged.
        for (size_t i = text.size(); i-- > 0;)
            next = add({Node::byte, static_cast<unsigned char>(text[i]), next, -1});
        return next;
    }
    // One character of a wildcard: any byte, or any byte but the delimiter.
    int wildcard_char(std::string_view delimiter, int next) {
        if (delimiter.empty())
            return add({Node::any_byte, 0, next, -1});
        // Comparing single bytes is enough even for UTF-8 text, since the delimiter is ASCII and
        // no byte of a longer sequence has an ASCII value.
        return add({Node::not_byte, static_cast<unsigned char>(delimiter[0]), next, -1});
    }
    template <class Body> int optional(Body body, int next) {
        int entry = body(next);
        return add({Node::split, 0, entry, next});
    }
    template <class Body> int star(Body body, int next) {
        // The split is added before the body so that the body has a node to return to. Its first
        // exit is unknown at that point and is filled in once the body exists.
        int loop = add({Node::split, 0, -1, next});
        int entry = body(loop);
        m_m.nodes[static_cast<size_t>(loop)].out = entry;
        return loop;
    }
    template <class Body> int plus(Body body, int next) {
        int loop = add({Node::split, 0, -1, next});
        int entry = body(loop);
        m_m.nodes[static_cast<size_t>(loop)].out = entry;
        // Builds the same loop as star but enters at the body, so the body must match once before
        // the split can leave.
        return entry;
    }

  private:
    int add(Node n) {
        m_m.nodes.push_back(n);
        return static_cast<int>(m_m.nodes.size() - 1);
    }
    Matcher& m_m;
};

// Builds the automaton of the regular expression the standard generates for `parts`.
Matcher build_matcher(const std::vector<Part>& parts, const Options& options) {
    Matcher m;
    AutomatonBuilder b(m);
    int next = 0;
    // Goes from the last part to the first, with next as the entry of everything already built,
    // starting at the accepting node.
    for (size_t i = parts.size(); i-- > 0;) {
        const Part& part = parts[i];
        // General expressions have no automaton here, so the whole pattern is refused as
        // unsupported.
        if (part.type == PartType::regexp)
            throw PatternError{true};
        if (part.type == PartType::fixed_text) {
            auto lit = [&](int n) { return b.literal(part.value, n); };
            switch (part.modifier) {
            case Modifier::none:
                next = lit(next);
                break;
            case Modifier::optional:
                next = b.optional(lit, next);
                break;
            case Modifier::zero_or_more:
                next = b.star(lit, next);
                break;
            case Modifier::one_or_more:
                next = b.plus(lit, next);
                break;
            }
            continue;
        }
        // The part's own expression: "[^<delimiter>]+?" or ".*".
        auto inner = [&](int n) {
            if (part.type == PartType::segment_wildcard) {
                auto one = [&](int k) { return b.wildcard_char(options.delimiter, k); };
                // The '?' of "+?" only prefers shorter matches. The automaton answers whether the
                // whole text matches, so greedy and lazy forms give the same nodes.
                return b.plus(one, n);
            }
            auto one = [&](int k) { return b.wildcard_char("", k); };
            return b.star(one, n);
        };
        if (part.prefix.empty() && part.suffix.empty()) {
            switch (part.modifier) {
            case Modifier::none:
                next = inner(next);
                break;
            case Modifier::optional:
                next = b.optional(inner, next);
                break;
            case Modifier::zero_or_more:
                next = b.star(inner, next);
                break;
            case Modifier::one_or_more:
                next = b.plus(inner, next);
                break;
            }
            continue;
        }
        // Prefix and suffix sit inside the optional group, so "/:id?" accepts an empty path but
        // not a lone "/".
        if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
            auto group = [&](int n) {
                return b.literal(part.prefix, inner(b.literal(part.suffix, n)));
            };
            next = part.modifier == Modifier::none ? group(next) : b.optional(group, next);
            continue;
        }
        // prefix inner (suffix prefix inner)* suffix, optional as a whole for "*".
        auto repeated = [&](int n) {
            // The suffix that ends the whole group gets its own nodes, separate from the copy
            // inside the loop. For "/:id+" on "/a/b", the leading part takes "/a" and one round of
            // the loop takes "/b".
            int tail = b.literal(part.suffix, n);
            auto again = [&](int k) {
                return b.literal(part.suffix, b.literal(part.prefix, inner(k)));
            };
            return b.literal(part.prefix, inner(b.star(again, tail)));
        };
        next = part.modifier == Modifier::one_or_more ? repeated(next) : b.optional(repeated, next);
    }
    m.start = next;
    // Patterns that need no automaton get a cheaper shape: a string comparison for no parts or one
    // plain text, and an unconditional match for a single wildcard.
    if (parts.empty()) {
        m.shape = Matcher::Shape::literal;
    } else if (parts.size() == 1 && parts[0].modifier == Modifier::none &&
               parts[0].prefix.empty() && parts[0].suffix.empty()) {
        if (parts[0].type == PartType::fixed_text) {
            m.shape = Matcher::Shape::literal;
            m.literal = parts[0].value;
        } else if (parts[0].type == PartType::full_wildcard) {
            m.shape = Matcher::Shape::anything;
        }
    }
    // Must come after the shape is set, since finish() does its work for the automaton shape
    // alone.
    m.finish();
    return m;
}

// ---------------------------------------------------------------------------------------
// Canonicalisation of component text (the encoding callbacks)

Url dummy_url() {
    Url u;
    u.scheme = "https";
    u.host = "dummy.invalid";
    u.path = "/";
    return u;
}

// Runs the text through the full URL parser as the scheme of a made-up address and takes back what
// the parser made of it. Text that does not parse there is rejected.
std::string canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return {};
    auto parsed = parse(std::string(value) + "://dummy.invalid/");
    if (!parsed)
        throw PatternError{};
    return parsed->scheme;
}

std::string canonicalize_userinfo(std::string_view value) {
    std::string out;
    detail::append_percent_encoded(out, value, detail::kUserinfoSet);
    return out;
}

std::string canonicalize_hostname(std::string_view value) {
    if (value.empty())
        return {};
    Url u = dummy_url();
    if (!detail::basic_parse(value, nullptr, u, detail::State::hostname))
        throw PatternError{};
    return u.host.value_or("");
}

// Checks characters only, not the structure of the address, because a pattern may supply just a
// piece of it, such as the text on one side of a wildcard.
std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (!is_hex_digit(c) && c != '[' && c != ']' && c != ':')
            throw PatternError{};
        out += ascii_lower(c);
    }
    return out;
}

std::string canonicalize_port_with(std::string_view value, std::optional<std::string_view> scheme) {
    if (value.empty())
        return {};
    // A record without a scheme, so that a pattern's port "443" stays "443"; the default
    // port of a pattern's own protocol is dropped when the pattern is compiled.
    Url u;
    if (scheme)
        u.scheme = *scheme;
    if (!detail::basic_parse(value, nullptr, u, detail::State::port))
        throw PatternError{};
    return u.port_text();
}

std::string canonicalize_port(std::string_view value) {
    return canonicalize_port_with(value, std::nullopt);
}

std::string canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return {};
    bool leading_slash = value[0] == '/';
    // Text without a leading slash may be the middle of a path. "/-" lets it be parsed as one, and
    // the '-' keeps a leading ".." from being taken for a parent segment. The same two characters
    // are removed from the result.
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url u = dummy_url();
    // The placeholder path is cleared first, otherwise its "/" would stay in front of the parsed
    // segments.
    u.path.clear();
    if (!detail::basic_parse(modified, nullptr, u, detail::State::path_start))
        throw PatternError{};
    std::string result = u.path;
    if (!leading_slash)
        result.erase(0, 2);
    return result;
}

std::string canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return {};
    Url u;
    u.opaque_path = true;
    if (!detail::basic_parse(value, nullptr, u, detail::State::opaque_path))
        throw PatternError{};
    return u.path;
}

std::string canonicalize_search(std::string_view value) {
    if (value.empty())
        return {};
    Url u = dummy_url();
    u.query.emplace();
    if (!detail::basic_parse(value, nullptr, u, detail::State::query))
        throw PatternError{};
    return u.query.value_or("");
}

std::string canonicalize_hash(std::string_view value) {
    if (value.empty())
        return {};
    Url u = dummy_url();
    u.fragment.emplace();
    if (!detail::basic_parse(value, nullptr, u, detail::State::fragment))
        throw PatternError{};
    return u.fragment.value_or("");
}

// ---------------------------------------------------------------------------------------
// Constructor strings

using Init = std::array<std::optional<std::string>, UrlPattern::kComponentCount>;

// Compiles a protocol early, while the constructor string is still being split. It throws as any
// other component would, so a custom group in the protocol already ends the work here.
Matcher compile_protocol_matcher(std::string_view text) {
    auto parts = PatternParser(text, kDefaultOptions, canonicalize_protocol).run();
    return build_matcher(parts, kDefaultOptions);
}

// One match is enough, so a protocol of "*" or "http{s}?" counts as special.
bool matches_special_scheme(const Matcher& protocol) {
    for (std::string_view s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.matches(s))
            return true;
    return false;
}

// Splits a full pattern string into raw component texts with a state machine over lenient tokens.
// m_component_start marks the first token of the current component, and a rewind returns there
// when a look ahead has settled which component it is.
class ConstructorStringParser {
  public:
    enum class St {
        init,
        protocol,
        authority,
        username,
        password,
        hostname,
        port,
        pathname,
        search,
        hash,
        done
    };

    explicit ConstructorStringParser(std::string_view input)
        : m_input(input), m_tokens(Tokenizer(input, TokenizePolicy::lenient).run()) {}

    Init run() {
        while (m_index < m_tokens.size()) {
            m_increment = 1;
            // The end in the init state means no protocol was found, so the string is relative. It
            // is read again from the start as a hash, search or path, depending on its first
            // character.
            if (m_tokens[m_index].type == TokenType::end) {
                if (m_state == St::init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(St::hash, 1);
                    else if (is_search_prefix())
                        change_state(St::search, 1);
                    else
                        change_state(St::pathname, 0);
                    m_index += m_increment;
                    continue;
                }
                if (m_state == St::authority) {
                    rewind();
                    m_state = St::hostname;
                    m_index += m_increment;
                    continue;
                }
                change_state(St::done, 0);
                break;
            }
            // Separators within braces belong to the group and do not end a component, so its
            // tokens are passed over until the '}'.
            if (m_group_depth > 0) {
                if (m_tokens[m_index].type == TokenType::close) {
                    --m_group_depth;
                } else {
                    m_index += m_increment;
                    continue;
                }
            }
            if (m_tokens[m_index].type == TokenType::open) {
                ++m_group_depth;
                m_index += m_increment;
                continue;
            }
            step();
            m_index += m_increment;
        }
        // A hostname without a port means no explicit port. Left unset, the port would later
        // become "*" and match every port.
        if (m_result[UrlPattern::hostname] && !m_result[UrlPattern::port])
            m_result[UrlPattern::port] = "";
        return std::move(m_result);
    }

  private:
    void step() {
        switch (m_state) {
        case St::init:
            // The init state only looks for the ':' and then rewinds, so that the protocol state
            // walks over the same tokens and finds it again.
            if (is_protocol_suffix()) {
                rewind();
                m_state = St::protocol;
            }
            break;
        case St::protocol:
            if (is_protocol_suffix()) {
                // Must happen before change_state, which moves the start of the component. The
                // flag is needed later too, for the default path.
                m_protocol_special =
                    matches_special_scheme(compile_protocol_matcher(make_component_string()));
                St next = St::pathname;
                int skip = 1;
                // Skips the three tokens of "://" or just the ':'. A special scheme goes on to an
                // authority even without slashes, while "data:x" goes straight to the path.
                if (next_is_authority_slashes()) {
                    next = St::authority;
                    skip = 3;
                } else if (m_protocol_special) {
                    next = St::authority;
                }
                change_state(next, skip);
            }
            break;
        case St::authority:
            // Scans ahead for '@' to learn whether there are credentials, and rewinds either way
            // because the text scanned still has to be stored.
            if (is_char(m_index, "@")) {
                rewind();
                m_state = St::username;
            } else if (is_char(m_index, "/") || is_search_prefix() || is_hash_prefix()) {
                rewind();
                m_state = St::hostname;
            }
            break;
        case St::username:
            // Only a separator token counts. In "user:pw@" the tokenizer reads ":pw" as a name, so
            // the ':' has to be escaped to start a password.
            if (is_char(m_index, ":"))
                change_state(St::password, 1);
            else if (is_char(m_index, "@"))
                change_state(St::hostname, 1);
            break;
        case St::password:
            if (is_char(m_index, "@"))
                change_state(St::hostname, 1);
            break;
        case St::hostname:
            // Colons between brackets belong to an IPv6 address. In "[::1]:80" only the last ':'
            // is seen at depth 0 and starts the port.
            if (is_char(m_index, "["))
                ++m_ipv6_depth;
            else if (is_char(m_index, "]"))
                --m_ipv6_depth;
            else if (is_char(m_index, ":") && m_ipv6_depth == 0)
                change_state(St::port, 1);
            else if (is_char(m_index, "/"))
                change_state(St::pathname, 0);
            else if (is_search_prefix())
                change_state(St::search, 1);
            else if (is_hash_prefix())
                change_state(St::hash, 1);
            break;
        case St::port:
            // The slash is part of the path, so it is not skipped, unlike the '?' and '#' that
            // introduce the other components.
            if (is_char(m_index, "/"))
                change_state(St::pathname, 0);
            else if (is_search_prefix())
                change_state(St::search, 1);
            else if (is_hash_prefix())
                change_state(St::hash, 1);
            break;
        case St::pathname:
            if (is_search_prefix())
                change_state(St::search, 1);
            else if (is_hash_prefix())
                change_state(St::hash, 1);
            break;
        case St::search:
            if (is_hash_prefix())
                change_state(St::hash, 1);
            break;
        case St::hash:
        case St::done:
            break;
        }
    }

    static std::optional<UrlPattern::Component> component_of(St s) {
        switch (s) {
        case St::protocol:
            return UrlPattern::protocol;
        case St::username:
            return UrlPattern::username;
        case St::password:
            return UrlPattern::password;
        case St::hostname:
            return UrlPattern::hostname;
        case St::port:
            return UrlPattern::port;
        case St::pathname:
            return UrlPattern::pathname;
        case St::search:
            return UrlPattern::search;
        case St::hash:
            return UrlPattern::hash;
        default:
            return std::nullopt;
        }
    }

    // Stores the text of the component being left, fills in those jumped over and starts the next
    // one skip tokens further on. Setting m_increment to 0 keeps the main loop from advancing
    // again.
    void change_state(St new_state, int skip) {
        if (auto c = component_of(m_state))
            m_result[*c] = make_component_string();
        auto in = [](St s, std::initializer_list<St> set) {
            for (St x : set)
                if (x == s)
                    return true;
            return false;
        };
        // A component jumped over is set to empty, so it does not turn into a wildcard. Those
        // after the last one written stay unset. Leaving init is exempt, because a relative string
        // such as "?q" should inherit its path from the base.
        if (m_state != St::init && new_state != St::done) {
            if (in(m_state, {St::protocol, St::authority, St::username, St::password}) &&
                in(new_state, {St::port, St::pathname, St::search, St::hash}) &&
                !m_result[UrlPattern::hostname])
                m_result[UrlPattern::hostname] = "";
            if (in(m_state, {St::protocol, St::authority, St::username, St::password, St::hostname,
                             St::port}) &&
                in(new_state, {St::search, St::hash}) && !m_result[UrlPattern::pathname])
                m_result[UrlPattern::pathname] = m_protocol_special ? "/" : "";
            if (in(m_state, {St::protocol, St::authority, St::username, St::password, St::hostname,
                             St::port, St::pathname}) &&
                new_state == St::hash && !m_result[UrlPattern::search])
                m_result[UrlPattern::search] = "";
        }
        m_state = new_state;
        m_index += static_cast<size_t>(skip);
        m_component_start = m_index;
        m_increment = 0;
    }

    void rewind() {
        m_index = m_component_start;
        m_increment = 0;
    }

    // The last token is the end token with an empty value, so looking past the end compares
    // unequal to any separator.
    const Token& safe_token(size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }

    bool is_char(size_t index, std::string_view value) const {
        const Token& t = safe_token(index);
        // Accepts invalid_char because a ':' with no name after it has that type. Names, groups
        // and modifiers are refused even when their text is the same.
        if (t.value != value)
            return false;
        return t.type == TokenType::character || t.type == TokenType::escaped_char ||
               t.type == TokenType::invalid_char;
    }

    bool is_protocol_suffix() const { return is_char(m_index, ":"); }
    bool next_is_authority_slashes() const {
        return is_char(m_index + 1, "/") && is_char(m_index + 2, "/");
    }
    bool is_search_prefix() const {
        if (is_char(m_index, "?"))
            return true;
        if (m_tokens[m_index].value != "?")
            return false;
        if (m_index == 0)
            return true;
        // After a name, a group, a '}' or a '*', the '?' is a modifier, as in "/:id?". After
        // anything else, as in "/foo?x", it starts the search.
        TokenType previous = safe_token(m_index - 1).type;
        return previous != TokenType::name && previous != TokenType::regexp &&
               previous != TokenType::close && previous != TokenType::asterisk;
    }
    bool is_hash_prefix() const { return is_char(m_index, "#"); }

    std::string make_component_string() const {
        // Cuts the original text by byte offset, so escapes and braces survive for the strict
        // parse of that component.
        size_t end = m_tokens[m_index].index;
        size_t start = safe_token(m_component_start).index;
        return std::string(m_input.substr(start, end - start));
    }

    std::string_view m_input;
    std::vector<Token> m_tokens;
    Init m_result;
    size_t m_component_start = 0;
    size_t m_index = 0;
    size_t m_increment = 1;
    int m_group_depth = 0;
    int m_ipv6_depth = 0;
    bool m_protocol_special = false;
    St m_state = St::init;
};

// "Process a URLPatternInit" for a pattern: fill components from the base URL, and join a
// relative path with the base's directory.
void apply_base(Init& init, const Url& base) {
    using C = UrlPattern::Component;
    auto has = [&](C c) { return init[c].has_value(); };
    // The tests below need to know what the pattern itself wrote, and init changes as the base
    // fills it in.
    Init given = init;
    if (!has(C::protocol))
        init[C::protocol] = escape_pattern_string(base.scheme);
    // A base component is inherited only if the pattern gave neither it nor any component tested
    // before it. "/x" takes scheme, host and port from the base but not its search or hash. Base
    // text is escaped because it is literal.
    if (!given[C::protocol] && !given[C::hostname])
        init[C::hostname] = escape_pattern_string(base.hostname());
    if (!given[C::protocol] && !given[C::hostname] && !given[C::port])
        init[C::port] = escape_pattern_string(base.port_text());
    if (!given[C::protocol] && !given[C::hostname] && !given[C::port] && !given[C::pathname])
        init[C::pathname] = escape_pattern_string(base.pathname());
    if (!given[C::protocol] && !given[C::hostname] && !given[C::port] && !given[C::pathname] &&
        !given[C::search])
        init[C::search] = escape_pattern_string(base.query.value_or(""));
    if (!given[C::protocol] && !given[C::hostname] && !given[C::port] && !given[C::pathname] &&
        !given[C::search] && !given[C::hash])
        init[C::hash] = escape_pattern_string(base.fragment.value_or(""));
    if (given[C::pathname] && !base.opaque_path) {
        const std::string& p = *given[C::pathname];
        // A path also counts as absolute when its first slash is escaped or stands right after an
        // opening brace.
        bool absolute =
            !p.empty() &&
            (p[0] == '/' || (p.size() >= 2 && (p[0] == '\\' || p[0] == '{') && p[1] == '/'));
        if (!absolute) {
            // Keeps the base path up to and including its last slash. With the base path "/a/b",
            // the pattern "c" becomes "/a/c".
            std::string base_path = escape_pattern_string(base.pathname());
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos)
                init[C::pathname] = base_path.substr(0, slash + 1) + p;
        }
    }
}

// A bracket at the start, even escaped or within a brace, selects the IPv6 encoder, since the
// pieces between groups would not parse as hostnames.
bool is_ipv6_hostname_pattern(std::string_view s) {
    if (s.size() < 2)
        return false;
    return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

} // namespace

// Computes for every node the set of consuming or accepting nodes reachable through splits alone,
// as a 64-bit mask. Automata with more nodes get no table, and matches() then takes the slower
// path.
void UrlPattern::Matcher::finish() {
    if (shape != Shape::automaton || nodes.size() > 64)
        return;
    closure.assign(nodes.size(), 0);
    std::vector<int> stack;
    for (size_t i = 0; i < nodes.size(); ++i) {
        uint64_t seen = 0;
        uint64_t& reach = closure[i];
        stack.assign(1, static_cast<int>(i));
        while (!stack.empty()) {
            int s = stack.back();
            stack.pop_back();
            // Negative indexes are unused exits. The seen test also ends cycles made only of
            // splits, which arise when a repeated body can match nothing, as in "**".
            if (s < 0 || (seen >> s & 1))
                continue;
            seen |= uint64_t{1} << s;
            const Node& node = nodes[static_cast<size_t>(s)];
            if (node.kind == Node::split) {
                stack.push_back(node.out);
                stack.push_back(node.out1);
            } else {
                // Splits are left out of the mask because they read no input. Node 0 is kept, so
                // acceptance can be read from the same mask.
                reach |= uint64_t{1} << s;
            }
        }
    }
}

namespace {

// The accepting node and splits consume nothing, so a node 0 reached before the end of the text
// drops out at the next byte.
bool consumes(const Node& node, unsigned char c) {
    return (node.kind == Node::byte && node.c == c) || node.kind == Node::any_byte ||
           (node.kind == Node::not_byte && node.c != c);
}

} // namespace

// The whole text must match, with no backtracking: all live nodes advance together, one byte at a
// time. The work is bounded by text length times node count.
bool UrlPattern::Matcher::matches(std::string_view text) const {
    if (shape == Shape::literal)
        return text == literal;
    if (shape == Shape::anything)
        return true;
    if (!closure.empty()) {
        // Thompson simulation with the live nodes as one bit mask; no allocation.
        uint64_t current = closure[static_cast<size_t>(start)];
        // For "a{b}?" the nodes are 0 match, 1 'b', 2 split and 3 'a', with start 3. On "ab" the
        // mask goes from 8 to 3 after 'a' and to 1 after 'b', and bit 0 accepts.
        for (char ch : text) {
            auto c = static_cast<unsigned char>(ch);
            uint64_t next = 0;
            // Clearing the lowest set bit each round visits live nodes only, and the loop test
            // keeps the bit count from being called on zero, where its result is undefined.
            for (uint64_t live = current; live != 0; live &= live - 1) {
                int s = __builtin_ctzll(live);
                const Node& node = nodes[static_cast<size_t>(s)];
                if (consumes(node, c))
                    next |= closure[static_cast<size_t>(node.out)];
            }
            current = next;
            if (current == 0)
                return false;
        }
        return (current & 1) != 0; // node 0 accepts
    }
    // The same simulation over index lists, for larger automata.
    const size_t n = nodes.size();
    std::vector<int> current, next, stack;
    // A node is in the current set when its mark equals the generation, so raising the generation
    // empties the set without touching the vector. It goes up before the first use, because marks
    // start at 0.
    std::vector<size_t> mark(n, 0);
    size_t generation = 0;
    auto add = [&](std::vector<int>& set, int start_node) {
        stack.push_back(start_node);
        // Follows splits until consuming or accepting nodes are reached. The shared stack is empty
        // again after each call.
        while (!stack.empty()) {
            int s = stack.back();
            stack.pop_back();
            if (s < 0 || mark[static_cast<size_t>(s)] == generation)
                continue;
            mark[static_cast<size_t>(s)] = generation;
            const Node& node = nodes[static_cast<size_t>(s)];
            if (node.kind == Node::split) {
                stack.push_back(node.out1);
                stack.push_back(node.out);
            } else {
                set.push_back(s);
            }
        }
    };
    ++generation;
    add(current, start);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        ++generation;
        next.clear();
        for (int s : current) {
            const Node& node = nodes[static_cast<size_t>(s)];
            if (consumes(node, c))
                add(next, node.out);
        }
        current.swap(next);
        if (current.empty())
            return false;
    }
    for (int s : current)
        if (nodes[static_cast<size_t>(s)].kind == Node::match)
            return true;
    return false;
}

struct PatternCompiler {
    static Result<UrlPattern> compile(std::string_view text, const std::string_view* base_text,
                                      PatternDefaults defaults) {
        try {
            return compile_or_throw(text, base_text, defaults);
        } catch (const PatternError& e) {
            return fail(e.unsupported ? messages::unsupported_url_pattern()
                                      : messages::invalid_url_pattern());
        }
    }

    static UrlPattern compile_or_throw(std::string_view text, const std::string_view* base_text,
                                       PatternDefaults defaults) {
        // The decoder assumes well-formed input, so this check has to come before any tokenizing.
        if (!is_valid_utf8(text))
            throw PatternError{};
        Init init = ConstructorStringParser(text).run();
        if (base_text) {
            auto base = parse(*base_text);
            if (!base)
                throw PatternError{};
            // A relative pattern can be completed only from a base. Without one, a string in which
            // no protocol was found, such as "/foo", is rejected.
            apply_base(init, *base);
        } else if (!init[UrlPattern::protocol]) {
            throw PatternError{};
        }
        // The protocol, search and hash are written without their ':', '?' and '#'.
        if (init[UrlPattern::protocol] && init[UrlPattern::protocol]->ends_with(':'))
            init[UrlPattern::protocol]->pop_back();
        // In this mode a path of "/" or nothing, and an empty search or hash, match anything. The
        // values are replaced before the general fill because the constructor parser may have set
        // them to empty on purpose.
        if (defaults == PatternDefaults::any_path) {
            for (UrlPattern::Component c : {UrlPattern::search, UrlPattern::hash})
                if (!init[c] || init[c]->empty())
                    init[c] = "*";
            auto& path = init[UrlPattern::pathname];
            if (!path || path->empty() || *path == "/")
                path = "*";
        }
        // From here on every component has a value, which the dereferences below depend on.
        for (auto& component : init)
            if (!component)
                component = "*";
        // Compares the texts, so protocol "https" with port "443" gives an empty port, while a
        // protocol pattern covering several schemes keeps its port as written.
        if (auto port = detail::default_port(*init[UrlPattern::protocol]);
            port && *init[UrlPattern::port] == std::to_string(*port))
            init[UrlPattern::port] = "";

        UrlPattern pattern;
        auto compile_part = [&](UrlPattern::Component c, const Options& options, Encoder encoder) {
            // The text and the matcher come from the same parts, so the reported pattern is the
            // normalized form of what is matched.
            auto parts = PatternParser(*init[c], options, encoder).run();
            pattern.m_parts[c].text = generate_pattern_string(parts, options);
            pattern.m_parts[c].matcher = build_matcher(parts, options);
        };
        // The protocol has to be compiled before the path, whose options and encoder depend on its
        // matcher.
        compile_part(UrlPattern::protocol, kDefaultOptions, canonicalize_protocol);
        compile_part(UrlPattern::username, kDefaultOptions, canonicalize_userinfo);
        compile_part(UrlPattern::password, kDefaultOptions, canonicalize_userinfo);
        if (is_ipv6_hostname_pattern(*init[UrlPattern::hostname]))
            compile_part(UrlPattern::hostname, kHostnameOptions, canonicalize_ipv6_hostname);
        else
            compile_part(UrlPattern::hostname, kHostnameOptions, canonicalize_hostname);
        compile_part(UrlPattern::port, kDefaultOptions, canonicalize_port);
        // Paths of special schemes are split at '/', so ":id" stops at a slash. Other paths are
        // treated as opaque text without a delimiter, where it can run across slashes.
        if (matches_special_scheme(pattern.m_parts[UrlPattern::protocol].matcher))
            compile_part(UrlPattern::pathname, kPathnameOptions, canonicalize_pathname);
        else
            compile_part(UrlPattern::pathname, kDefaultOptions, canonicalize_opaque_pathname);
        compile_part(UrlPattern::search, kDefaultOptions, canonicalize_search);
        compile_part(UrlPattern::hash, kDefaultOptions, canonicalize_hash);
        return pattern;
    }
};

Result<UrlPattern> UrlPattern::compile(std::string_view text, PatternDefaults defaults) {
    return PatternCompiler::compile(text, nullptr, defaults);
}

Result<UrlPattern> UrlPattern::compile(std::string_view text, std::string_view base_url,
                                       PatternDefaults defaults) {
    return PatternCompiler::compile(text, &base_url, defaults);
}

// Every component must match, and the first that does not ends the test. An absent host, query or
// fragment is matched as empty text, so it cannot be told apart from one that is present but
// empty.
bool UrlPattern::test(const Url& url) const {
    std::string_view host = url.host ? std::string_view(*url.host) : std::string_view();
    // Being a std::string, it lets both branches of the conditional expressions below refer to an
    // existing string, so the query and fragment are not copied.
    static const std::string kEmpty;
    return m_parts[protocol].matcher.matches(url.scheme) &&
           m_parts[username].matcher.matches(url.username) &&
           m_parts[password].matcher.matches(url.password) &&
           m_parts[hostname].matcher.matches(host) &&
           m_parts[port].matcher.matches(url.port_text()) &&
           m_parts[pathname].matcher.matches(url.path) &&
           m_parts[search].matcher.matches(url.query ? *url.query : kEmpty) &&
           m_parts[hash].matcher.matches(url.fragment ? *url.fragment : kEmpty);
}

} // namespace velto::url

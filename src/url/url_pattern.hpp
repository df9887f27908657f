#pragma once
// URL patterns in the constructor-string form of the WHATWG URL Pattern Standard, e.g.
// "https://*.velto.example" or "velto-app://localhost/*".
//
// Supported: fixed text, named groups (":name"), wildcards ("*"), groups ("{...}") and the
// modifiers "?", "*" and "+", with the standard's canonicalisation of every component.
// Not supported: custom regular-expression groups ("(...)"), which compile to an error, and
// the ignoreCase option. Matching runs a small automaton over each component, in time
// linear in the component's length, so a page-chosen URL cannot make it slow.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "url/url.hpp"

namespace velto::url {

// How a pattern fills in the components its text leaves out.
enum class PatternDefaults {
    // As the standard: components after the last one given become "*".
    standard,
    // For origin rules: in addition, a missing or empty query or fragment and a missing,
    // empty or "/" path become "*", so the rule admits any path, query and fragment.
    any_path,
};

class UrlPattern {
  public:
    enum Component : uint8_t {
        protocol,
        username,
        password,
        hostname,
        port,
        pathname,
        search,
        hash
    };
    static constexpr size_t kComponentCount = 8;

    // Compiles a constructor string. Fails with messages::invalid_url_pattern() when the
    // text is not a valid pattern, or messages::unsupported_url_pattern() when it uses a
    // regular-expression group.
    static Result<UrlPattern> compile(std::string_view text,
                                      PatternDefaults defaults = PatternDefaults::standard);
    // The same, resolving a relative constructor string against `base_url`; fails as
    // above, and with messages::invalid_url_pattern() when `base_url` does not parse.
    static Result<UrlPattern> compile(std::string_view text, std::string_view base_url,
                                      PatternDefaults defaults = PatternDefaults::standard);

    // True when every component of `url` matches.
    bool test(const Url& url) const;

    // The component's normalised pattern string, as the standard generates it (the
    // value of URLPattern's getters).
    const std::string& pattern_text(Component c) const { return m_parts[c].text; }

    // One compiled component: a Thompson automaton over the component's bytes.
    struct Matcher {
        struct Node {
            enum Kind : uint8_t { match, byte, any_byte, not_byte, split };
            Kind kind = match;
            unsigned char c = 0;
            int out = -1;
            int out1 = -1;
        };
        std::vector<Node> nodes; // nodes[0] is the accepting node
        int start = 0;
        // Shortcuts for the common shapes: a fixed text, or "*" alone.
        enum class Shape : uint8_t { automaton, literal, anything };
        Shape shape = Shape::automaton;
        std::string literal;
        // For automata of up to 64 nodes: per node, the set of consuming (or accepting)
        // nodes reachable from it without input, as a bit mask.
        std::vector<uint64_t> closure;
        bool matches(std::string_view text) const;
        void finish();
    };

  private:
    struct Compiled {
        std::string text;
        Matcher matcher;
    };
    std::array<Compiled, kComponentCount> m_parts;

    friend struct PatternCompiler;
};

} // namespace velto::url

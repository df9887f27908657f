// Cost of parsing the addresses the shell sees on every page call, as ratios against two
// baselines measured in the same run: copying and scanning the text once (the least any
// parser must do), and GLib's RFC 3986 parser g_uri_parse (which does no IDNA, IPv4 or
// WHATWG path handling, so it is a floor for a real parser, not an equal).

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

struct Input {
    const char* name;
    const char* text;
    const char* base; // nullptr for an absolute address
};

// The panel page, a sign-on address, an app page, a relative reference and an IDN host.
const Input kInputs[] = {
    {"panel", "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11", nullptr},
    {"signon", "https://globe.velto.example/api/sso/session?ticket=Zm9vYmFy&next=%2Fapp#top",
     nullptr},
    {"app_page", "velto-app://localhost/index.html", nullptr},
    {"relative", "../api/auth/refresh?device=1",
     "https://web.velto.example/app/work?standalone=1&sv=9.11.0.11"},
    {"idn", "https://fa\xC3\x9F.velto.example/app/work", nullptr},
};

void copy_and_scan(benchmark::State& state, const Input& in) {
    for (auto _ : state) {
        std::string copy(in.text);
        if (in.base)
            copy.insert(0, in.base);
        size_t slashes = 0;
        for (char c : copy)
            slashes += c == '/';
        benchmark::DoNotOptimize(slashes);
        benchmark::DoNotOptimize(copy.data());
    }
}

void glib_parse(benchmark::State& state, const Input& in) {
    GUri* base = in.base ? g_uri_parse(in.base, G_URI_FLAGS_NONE, nullptr) : nullptr;
    for (auto _ : state) {
        GUri* uri = base ? g_uri_parse_relative(base, in.text, G_URI_FLAGS_NONE, nullptr)
                         : g_uri_parse(in.text, G_URI_FLAGS_NONE, nullptr);
        benchmark::DoNotOptimize(uri);
        if (uri)
            g_uri_unref(uri);
    }
    if (base)
        g_uri_unref(base);
}

void velto_parse(benchmark::State& state, const Input& in) {
    std::optional<velto::url::Url> base;
    if (in.base)
        base = velto::url::parse(in.base).value();
    for (auto _ : state) {
        auto url = velto::url::parse(in.text, base ? &*base : nullptr);
        benchmark::DoNotOptimize(url);
    }
}

// One access decision for a remote caller: parse the reported address and test it
// against the table's three origin rules, the wildcard rule last as the worst case.
void access_check(benchmark::State& state) {
    using velto::url::PatternDefaults;
    using velto::url::UrlPattern;
    const UrlPattern rules[] = {
        UrlPattern::compile("https://web.velto.example", PatternDefaults::any_path).value(),
        UrlPattern::compile("https://globe.velto.example", PatternDefaults::any_path).value(),
        UrlPattern::compile("https://*.velto.example", PatternDefaults::any_path).value(),
    };
    const char* href = "https://shop.velto.example/app/work?standalone=1&sv=9.11.0.11";
    for (auto _ : state) {
        auto url = velto::url::parse(href);
        bool admitted = false;
        for (const auto& rule : rules)
            admitted = admitted || rule.test(*url);
        benchmark::DoNotOptimize(admitted);
    }
}

// Prints the console table as usual and keeps each run's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_ns[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = m_ns.find(name);
        return it == m_ns.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> m_ns;
};

} // namespace

int main(int argc, char** argv) {
    for (const auto& in : kInputs) {
        benchmark::RegisterBenchmark((std::string("copy_scan/") + in.name).c_str(), copy_and_scan,
                                     in);
        benchmark::RegisterBenchmark((std::string("g_uri_parse/") + in.name).c_str(), glib_parse,
                                     in);
        benchmark::RegisterBenchmark((std::string("url_parse/") + in.name).c_str(), velto_parse,
                                     in);
    }
    benchmark::RegisterBenchmark("access_check/three_rules", access_check);
    benchmark::RegisterBenchmark("g_uri_parse/access_href", glib_parse,
                                 Input{"access_href",
                                       "https://shop.velto.example/app/work?standalone=1&"
                                       "sv=9.11.0.11",
                                       nullptr});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nratios (lower is faster; measured in this run):\n");
    for (const auto& in : kInputs) {
        double ours = reporter.time(std::string("url_parse/") + in.name);
        double scan = reporter.time(std::string("copy_scan/") + in.name);
        double glib = reporter.time(std::string("g_uri_parse/") + in.name);
        if (ours > 0 && scan > 0 && glib > 0)
            std::printf("  %-9s url::parse = %5.1f x copy+scan, %4.2f x g_uri_parse\n", in.name,
                        ours / scan, ours / glib);
    }
    double check = reporter.time("access_check/three_rules");
    double glib = reporter.time("g_uri_parse/access_href");
    if (check > 0 && glib > 0)
        std::printf("  access check (parse + 3 rules) = %4.2f x g_uri_parse of the same href\n",
                    check / glib);
    return 0;
}

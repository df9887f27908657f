#include "remote/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "common/ascii_text.hpp"
#include "common/child_process.hpp"
#include "common/utf8.hpp"

namespace velto::remote {
namespace {

std::optional<std::string> self_executable() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::string parent_dir(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::vector<std::string> engine_candidates(const std::optional<std::string>& self_exe) {
    std::vector<std::string> out;
    if (self_exe) {
        std::string dir = parent_dir(*self_exe);
        if (!dir.empty())
            out.push_back((dir == "/" ? "" : dir) + "/engine/" + std::string(kEngineName));
    }
    out.push_back("/opt/velto-remote-desktop/" + std::string(kEngineName));
    out.push_back("/usr/bin/" + std::string(kEngineName));
    return out;
}

std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        struct stat st;
        if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return c;
    }
    return std::nullopt;
}

std::optional<std::string> remote_engine_path() {
    return first_regular_file(engine_candidates(self_executable()));
}

Result<std::string> run_engine(const std::string& engine, std::string_view argument) {
    SpawnOptions o{{engine, std::string(argument)}};
    std::string dir = parent_dir(engine);
    if (!dir.empty())
        o.env.emplace_back("APPDIR", dir);
    o.err = Stdio::Null;
    // The engine answers at once; the bound only keeps a hung engine from
    // holding a worker for ever.
    auto r = run_and_capture(std::move(o), std::chrono::seconds(30));
    if (!r)
        return r.error();
    return std::string(trim(lossy_utf8(r->out)));
}

nlohmann::json parse_engine_info(std::string_view output) {
    std::string_view line = "{}";
    std::string_view rest = output;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view l = rest.substr(0, nl);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        std::string_view lead = l;
        while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t' ||
                                 lead.front() == '\v' || lead.front() == '\f'))
            lead.remove_prefix(1);
        if (!lead.empty() && lead.front() == '{') {
            line = l;
            break;
        }
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    nlohmann::json info = nlohmann::json::parse(line, nullptr, false);
    if (!info.is_object())
        info = nlohmann::json::object();
    info["installed"] = true;
    auto service = info.find("service");
    if (service == info.end() || !(service->is_boolean() && service->get<bool>()))
        info["id"] = nullptr;
    return info;
}

bool password_acceptable(std::string_view password) {
    if (password.size() > 128)
        return false;
    size_t chars = 0;
    for (char c : password) {
        if (c == '"' || c == '\'')
            return false;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++chars;
    }
    return chars >= 8;
}

} // namespace velto::remote

/*
 * Cuts a path text into typed components and builds the name, parent, comparison and normalizing
 * helpers on that one list. The components are views into the caller's text, so the text must
 * outlive them and any view returned from here; functions that assemble a new path return their
 * own string. The extension and stem helpers work on a single name and do no splitting.
 */
#include "file_manager/paths.hpp"

namespace velto::file_manager {

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    size_t i = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute) {
        out.push_back({ComponentKind::root, path.substr(0, 1)});
        i = 1;
    }
    // The bound is inclusive so that the segment after the last "/" is visited too: "a//b/" yields
    // "a", "", "b", "", and the empty ones are dropped. After the final segment i becomes size +
    // 1, which ends the loop.
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view segment = path.substr(i, end - i);
        if (segment.empty()) {
            // "//" or a trailing "/": nothing
        } else if (segment == ".") {
            // Only a "." at offset 0 of a relative path is kept: "./a" gives current, a, while
            // "a/./b" gives a, b.
            if (!absolute && i == 0)
                out.push_back({ComponentKind::current, segment});
        } else if (segment == "..") {
            out.push_back({ComponentKind::parent, segment});
        } else {
            out.push_back({ComponentKind::normal, segment});
        }
        i = end + 1;
    }
    return out;
}

std::optional<std::string_view> file_name(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || parts.back().kind != ComponentKind::normal)
        return std::nullopt;
    return parts.back().text;
}

std::optional<std::string_view> parent_path(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || parts.back().kind == ComponentKind::root)
        return std::nullopt;
    // An empty view means "the parent is the starting folder", which callers must tell apart from
    // nullopt, "there is no parent".
    if (parts.size() == 1)
        return std::string_view{};
    const Component& before = parts[parts.size() - 2];
    // The text up to the end of the component before the last one; the views
    // point into `path`, so the offset is their distance.
    size_t end = static_cast<size_t>(before.text.data() - path.data()) + before.text.size();
    // For "a//b/" the component before the last is "a", ending at 1, so the result is "a" without
    // the doubled slash. For "/notes.txt" it is the root, whose text is one byte long, giving "/".
    return path.substr(0, end);
}

std::string join_path(std::string_view dir, std::string_view name) {
    if (!name.empty() && name[0] == '/')
        return std::string(name);
    if (dir.empty())
        return std::string(name);
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir);
    // back() is defined here because an empty dir has already returned.
    if (out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

std::string with_file_name(std::string_view path, std::string_view name) {
    // A last component that is a name implies parent_path has a value, so the dereference holds.
    // Otherwise the name is appended: "a/.." with "b" gives "a/../b".
    if (file_name(path))
        return join_path(*parent_path(path), name);
    return join_path(path, name);
}

namespace {

bool same_component(const Component& a, const Component& b) {
    return a.kind == b.kind && (a.kind != ComponentKind::normal || a.text == b.text);
}

} // namespace

bool same_path(std::string_view a, std::string_view b) {
    auto pa = components(a), pb = components(b);
    if (pa.size() != pb.size())
        return false;
    for (size_t i = 0; i < pa.size(); ++i)
        if (!same_component(pa[i], pb[i]))
            return false;
    return true;
}

// Whole components are compared, so "/ab" does not start with "/a", and a relative "a" does not
// match "/a". An empty prefix matches every path.
bool path_starts_with(std::string_view path, std::string_view prefix) {
    auto pp = components(path), pre = components(prefix);
    if (pre.size() > pp.size())
        return false;
    for (size_t i = 0; i < pre.size(); ++i)
        if (!same_component(pp[i], pre[i]))
            return false;
    return true;
}

std::optional<std::string_view> extension_of(std::string_view name) {
    if (name == "..")
        return std::nullopt;
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
    if (!extension_of(name))
        return name;
    return name.substr(0, name.rfind('.'));
}

std::string normalize_lexically(std::string_view path) {
    std::vector<std::string_view> kept;
    bool absolute = false;
    for (const Component& c : components(path)) {
        switch (c.kind) {
        case ComponentKind::root:
            absolute = true;
            break;
        case ComponentKind::current:
            break;
        case ComponentKind::parent:
            // A ".." can cancel only a real name, not an earlier kept "..". "a/../../b" pushes a,
            // pops it, then keeps ".." and b, giving "../b"; "/../a" gives "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(c.text);
            break;
        case ComponentKind::normal:
            kept.push_back(c.text);
            break;
        }
    }
    if (!absolute && kept.empty())
        return ".";
    std::string out;
    if (absolute)
        out.push_back('/');
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out.push_back('/');
        out.append(kept[i]);
    }
    return out;
}

} // namespace velto::file_manager

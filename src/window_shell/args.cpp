#include "window_shell/args.hpp"

#include <limits>

namespace velto::ws {

using nlohmann::json;

namespace arg_text {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += command;
    out += "`: ";
    out += cause;
    return out;
}

std::string missing_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

std::string describe(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return value.get<bool>() ? "the boolean true" : "the boolean false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        // Shortest round-trip form: 12.5, 42.0, 4294967296, -1, 1e+300.
        return "the number " + value.dump();
    case json::value_t::string:
        return "a string";
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "an unreadable value";
    }
}

} // namespace arg_text

namespace {

enum class Need { required, optional };

// The value under `key`: nullptr when absent (missing or null) and optional.
Result<const json*> lookup(const CallArgs& args, std::string_view command, std::string_view key,
                           Need need) {
    const json* body = args.json();
    if (!body)
        return fail(arg_text::invalid_args(key, command, arg_text::bytes_payload(command, key)));
    const json* found = nullptr;
    if (body->is_object()) {
        auto it = body->find(key);
        if (it != body->end())
            found = &*it;
    }
    if (found && found->is_null() && need == Need::optional)
        return nullptr;
    if (!found) {
        if (need == Need::optional)
            return nullptr;
        return fail(arg_text::invalid_args(key, command, arg_text::missing_key(command, key)));
    }
    return found;
}

Error type_mismatch(std::string_view command, std::string_view key, std::string_view expected,
                    const json& value) {
    return Error(arg_text::invalid_args(key, command,
                                        "expected " + std::string(expected) + ", found " +
                                            arg_text::describe(value)));
}

template <class T>
Result<T> to_unsigned(const json& v, std::string_view command, std::string_view key) {
    constexpr uint64_t max = std::numeric_limits<T>::max();
    static const std::string expected = "an integer from 0 to " + std::to_string(max);
    uint64_t n = 0;
    if (v.is_number_unsigned())
        n = v.get<uint64_t>();
    else if (v.is_number_integer() && v.get<int64_t>() >= 0)
        n = static_cast<uint64_t>(v.get<int64_t>()); // "-0", or a value built in code
    else
        return type_mismatch(command, key, expected, v);
    if (n > max)
        return type_mismatch(command, key, expected, v);
    return static_cast<T>(n);
}

template <class T>
Result<std::optional<T>> optional_unsigned(const CallArgs& args, std::string_view command,
                                           std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::optional));
    if (!v)
        return std::optional<T>();
    T n = VELTO_TRY(to_unsigned<T>(*v, command, key));
    return std::optional<T>(n);
}

// Any JSON number; integers are converted.
Result<double> to_number(const json& v, std::string_view command, std::string_view key) {
    if (!v.is_number())
        return type_mismatch(command, key, "a number", v);
    return v.get<double>();
}

} // namespace

Result<std::reference_wrapper<const std::string>>
read_text_ref(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    if (!v->is_string())
        return type_mismatch(command, key, "a string", *v);
    return std::cref(v->get_ref<const std::string&>());
}

Result<std::string> read_text(const CallArgs& args, std::string_view command,
                              std::string_view key) {
    return std::string(VELTO_TRY(read_text_ref(args, command, key)).get());
}

Result<std::optional<std::string>>
read_optional_text(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::optional));
    if (!v)
        return std::optional<std::string>();
    if (!v->is_string())
        return type_mismatch(command, key, "a string", *v);
    return std::optional<std::string>(v->get<std::string>());
}

Result<uint32_t> read_u32(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    return to_unsigned<uint32_t>(*v, command, key);
}

Result<uint16_t> read_u16(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    return to_unsigned<uint16_t>(*v, command, key);
}

Result<uint64_t> read_u64(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    return to_unsigned<uint64_t>(*v, command, key);
}

Result<std::optional<uint16_t>> read_optional_u16(const CallArgs& args, std::string_view command,
                                                  std::string_view key) {
    return optional_unsigned<uint16_t>(args, command, key);
}

Result<std::optional<uint64_t>> read_optional_u64(const CallArgs& args, std::string_view command,
                                                  std::string_view key) {
    return optional_unsigned<uint64_t>(args, command, key);
}

Result<std::optional<size_t>> read_optional_usize(const CallArgs& args, std::string_view command,
                                                  std::string_view key) {
    return optional_unsigned<size_t>(args, command, key);
}

Result<double> read_f64(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    return to_number(*v, command, key);
}

Result<std::optional<double>> read_optional_f64(const CallArgs& args, std::string_view command,
                                                std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::optional));
    if (!v)
        return std::optional<double>();
    return std::optional<double>(VELTO_TRY(to_number(*v, command, key)));
}

Result<std::optional<float>> read_optional_f32(const CallArgs& args, std::string_view command,
                                               std::string_view key) {
    auto d = VELTO_TRY(read_optional_f64(args, command, key));
    if (!d)
        return std::optional<float>();
    return std::optional<float>(static_cast<float>(*d));
}

Result<bool> read_flag(const CallArgs& args, std::string_view command, std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    if (!v->is_boolean())
        return type_mismatch(command, key, "true or false", *v);
    return v->get<bool>();
}

Result<std::optional<bool>> read_optional_flag(const CallArgs& args, std::string_view command,
                                               std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::optional));
    if (!v)
        return std::optional<bool>();
    if (!v->is_boolean())
        return type_mismatch(command, key, "true or false", *v);
    return std::optional<bool>(v->get<bool>());
}

Result<std::vector<std::string>> read_texts(const CallArgs& args, std::string_view command,
                                            std::string_view key) {
    const json* v = VELTO_TRY(lookup(args, command, key, Need::required));
    if (!v->is_array())
        return type_mismatch(command, key, "an array of strings", *v);
    std::vector<std::string> out;
    out.reserve(v->size());
    for (size_t i = 0; i < v->size(); ++i) {
        const json& item = (*v)[i];
        if (!item.is_string())
            return type_mismatch(command, key, "a string at index " + std::to_string(i), item);
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace velto::ws

#include "file_manager/text.hpp"

#include <unicode/ustring.h>

#include <cstdint>
#include <vector>

#include "common/ascii_text.hpp"

namespace velto::file_manager {

namespace {

// UTF-16 buffers on the stack for names up to this many code units (a file name
// is at most 255 bytes), so that the usual non-ASCII name needs no allocation.
constexpr int32_t kStackUnits = 512;

// ICU lower-casing of non-ASCII `utf8` appended to `out`; false (nothing
// appended) when ICU fails.
bool append_icu_lower(std::string& out, std::string_view utf8) {
    UChar wide_stack[kStackUnits];
    std::vector<UChar> wide_heap;
    UChar* wide = wide_stack;
    int32_t wide_cap = kStackUnits;
    UErrorCode err = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8WithSub(wide, wide_cap, &wide_len, utf8.data(), static_cast<int32_t>(utf8.size()),
                         0xFFFD, nullptr, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
        wide_heap.resize(static_cast<size_t>(wide_len) + 1);
        wide = wide_heap.data();
        wide_cap = static_cast<int32_t>(wide_heap.size());
        err = U_ZERO_ERROR;
        u_strFromUTF8WithSub(wide, wide_cap, &wide_len, utf8.data(),
                             static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &err);
    }
    if (U_FAILURE(err))
        return false;

    // Lower-casing can lengthen the text (İ becomes i + U+0307); ask for the size
    // first when the first guess is too small.
    UChar lower_stack[kStackUnits];
    std::vector<UChar> lower_heap;
    UChar* lower = lower_stack;
    int32_t lower_cap = kStackUnits;
    if (wide_len + 8 > kStackUnits) {
        lower_heap.resize(static_cast<size_t>(wide_len) + 8);
        lower = lower_heap.data();
        lower_cap = static_cast<int32_t>(lower_heap.size());
    }
    err = U_ZERO_ERROR;
    int32_t lower_len = u_strToLower(lower, lower_cap, wide, wide_len, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        lower_heap.resize(static_cast<size_t>(lower_len) + 1);
        lower = lower_heap.data();
        lower_cap = static_cast<int32_t>(lower_heap.size());
        err = U_ZERO_ERROR;
        lower_len = u_strToLower(lower, lower_cap, wide, wide_len, "", &err);
    }
    if (U_FAILURE(err))
        return false;

    int32_t out_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &out_len, lower, lower_len, &err);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(out_len) + 1);
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data() + at, out_len + 1, &out_len, lower, lower_len, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) {
        out.resize(at);
        return false;
    }
    out.resize(at + static_cast<size_t>(out_len));
    return true;
}

} // namespace

void append_lower_case(std::string& out, std::string_view utf8) {
    const size_t at = out.size();
    bool ascii = true;
    for (unsigned char c : utf8) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        out.append(utf8);
        for (size_t i = at; i < out.size(); ++i)
            out[i] = ascii_lower(out[i]);
        return;
    }
    if (!append_icu_lower(out, utf8))
        out.append(utf8);
}

std::string lower_case(std::string_view utf8) {
    std::string out;
    append_lower_case(out, utf8);
    return out;
}

} // namespace velto::file_manager

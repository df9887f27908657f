#pragma once
// The one writer of JSON string literals for text that is put together by hand:
// replies streamed without building a document, and texts whose member order is
// fixed by a format.

#include <string>
#include <string_view>

namespace velto {

// Appends `utf8` as a JSON string literal, in exactly the form nlohmann::json's
// dump() writes it: quote, backslash and the control characters escaped (\b \f \n
// \r \t, the others as \u00xx with lower-case hex), every other byte as it is.
// Bytes are not checked: give it valid UTF-8 (lossy_utf8 makes any text so).
void append_json_string(std::string& out, std::string_view utf8);

} // namespace velto

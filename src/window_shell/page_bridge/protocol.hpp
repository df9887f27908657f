#pragma once
// What the page bridge module and the shell say to each other; included by both.
//
// A call is one user message kCallMessage whose parameter is a byte string:
// the invoke key, LF, the calling frame's address, LF, the page API's detail
// text. The shell answers with one user message kReplyMessage whose parameter
// is the reply text as a byte string.

#include <glib.h>

#include <string_view>

namespace velto::ws::page_bridge {

inline constexpr const char* kCallMessage = "velto-call";
inline constexpr const char* kReplyMessage = "velto-reply";
// The property on the page's window that carries the post function until the
// page API takes it.
inline constexpr const char* kPostProperty = "__veltoDesktopPost";
// The module's file name in its folder.
inline constexpr const char* kModuleName = "velto-page-bridge.so";

// A reply's text as its message parameter (a floating reference). The page
// bridge writes a call's parameter straight into the buffer it owns.
inline GVariant* text_parameter(std::string_view text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

} // namespace velto::ws::page_bridge

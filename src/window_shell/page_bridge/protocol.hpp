#pragma once
// What the page API, the page bridge module and the shell say to each other:
// the one description of the page-call format. Included by the module and the
// shell; scripts/page_api.js writes and reads the page's side of it.
//
// The page's side. The module puts one function on the top frame's window,
// window.__veltoDesktopPost(detail, onReply) (kPostProperty); the page API
// takes it, and removes it, at document start. `detail` is a JSON text made by the page API:
//   [id, document, command, args, is_bytes]
// id: the call's number in its document, counting from 1 (at most 2^53 - 1,
// the largest integer a page's Number holds exactly); document: the calling
// document's random id (16 hex digits); command: the name as the page gave it;
// args: the arguments as the page gave them ({} for undefined or null), or,
// when is_bytes is true, a byte body (an ArrayBuffer or a view of one) in
// standard base64. onReply gets the reply text below as a string.
//
// The call. One user message kCallMessage from the web process to the shell,
// whose parameter is a byte string ("ay"):
//   key LF href LF detail
// key: the per-run invoke key (Z85, 20 characters, so no LF), handed to the
// module when its process starts, which no page script can read; href: the
// calling document's location.href at the moment of the call (a serialised
// URL, so no LF), by whose origin the shell judges the caller; detail: the
// page's text as it stands. The shell reads everything after the second LF as
// the detail.
//
// The reply. The shell answers every call of that name itself, once, with one
// user message kReplyMessage whose parameter is a byte string:
//   <id>:1<JSON value>   success, the command's value
//   <id>:0<JSON string>  failure, the failure text
// where <id> is the call's id in decimal, empty when the detail gave none
// that could be read. A call that cannot be read, or comes without the invoke
// key, is answered as a failure "malformed call: <reason>". A reply that
// never arrives (the call's window went away) calls no onReply.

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

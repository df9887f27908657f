// The page bridge: a module that WebKit loads into every web process of the
// app's web context. In the top frame of each document it puts the post
// function on the window, which the page API takes (and removes) at document
// start, before any page script runs. The function sends each call to the
// shell as one call message and hands the shell's reply message to the call's
// onReply; protocol.hpp describes both.
//
// The invoke key comes with the process's start, so no page script can read
// it. The address sent is the document's location.href, not the frame's:
// while a document runs its pagehide handlers the frame already names the
// address it is going to, and a page that navigates to the platform must not
// pass for it. The getter is taken, with the document's own location object,
// before any page script runs, inside a closure no page script can enter;
// location and its href are unforgeable, so nothing the page does later
// changes what they read.
//
// No GTK and nothing of ours is linked here: the module is loaded into a
// process that is not ours to configure.

#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "protocol.hpp"

namespace {

using velto::ws::page_bridge::kCallMessage;
using velto::ws::page_bridge::kPostProperty;

std::string g_invoke_key;

// What one document's post function needs; dropped with the function.
struct Binding {
    GWeakRef page;
};

void free_binding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

// Makes the post function of one document around the native send function.
constexpr const char* kMakePost = R"((function (send) {
  "use strict";
  const apply = Reflect.apply;
  const location = window.location;
  const own = Object.getOwnPropertyDescriptor;
  const href = (own(location, "href") || own(Location.prototype, "href")).get;
  return function (detail, onReply) { send(apply(href, location, []), detail, onReply); };
}))";

void reply_cb(GObject* source, GAsyncResult* result, gpointer data) {
    JSCValue* on_reply = JSC_VALUE(data);
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (error)
        g_error_free(error);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) {
        JSCContext* context = jsc_value_get_context(on_reply);
        GBytes* bytes = g_variant_get_data_as_bytes(params);
        JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        JSCValue* ignored = jsc_value_function_call(on_reply, JSC_TYPE_VALUE, text, G_TYPE_NONE);
        if (ignored)
            g_object_unref(ignored);
        g_object_unref(text);
        // A page handler that throws must not leave its exception for the next caller.
        jsc_context_clear_exception(context);
    }
    if (reply)
        g_object_unref(reply);
    g_object_unref(on_reply);
}

// The call's message parameter (protocol.hpp), written once into the buffer
// that the parameter then owns: a download piece's detail is megabytes long,
// and each copy of it costs the page time.
GVariant* call_parameter(const char* href, const char* detail) {
    const size_t href_size = std::strlen(href), detail_size = std::strlen(detail);
    const size_t size = g_invoke_key.size() + 1 + href_size + 1 + detail_size;
    auto* bytes = static_cast<char*>(g_malloc(size));
    char* at = bytes;
    std::memcpy(at, g_invoke_key.data(), g_invoke_key.size());
    at += g_invoke_key.size();
    *at++ = '\n';
    std::memcpy(at, href, href_size);
    at += href_size;
    *at++ = '\n';
    std::memcpy(at, detail, detail_size);
    return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, TRUE, g_free, bytes);
}

void send_cb(JSCValue* href, JSCValue* detail, JSCValue* on_reply, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    if (!jsc_value_is_string(href) || !jsc_value_is_string(detail) ||
        !jsc_value_is_function(on_reply))
        return;
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    if (page) {
        char* address = jsc_value_to_string(href);
        char* text = jsc_value_to_string(detail);
        WebKitUserMessage* call =
            webkit_user_message_new(kCallMessage, call_parameter(address, text));
        g_free(text);
        g_free(address);
        webkit_web_page_send_message_to_view(page, call, nullptr, reply_cb, g_object_ref(on_reply));
    }
    if (page)
        g_object_unref(page);
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* binding = new Binding;
    g_weak_ref_init(&binding->page, page);
    JSCValue* send =
        jsc_value_new_function(context, "send", G_CALLBACK(send_cb), binding, free_binding,
                               G_TYPE_NONE, 3, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    JSCValue* make = jsc_context_evaluate(context, kMakePost, -1);
    JSCValue* post = make && jsc_value_is_function(make)
                         ? jsc_value_function_call(make, JSC_TYPE_VALUE, send, G_TYPE_NONE)
                         : nullptr;
    if (post && jsc_value_is_function(post)) {
        JSCValue* global = jsc_context_get_global_object(context);
        jsc_value_object_define_property_data(global, kPostProperty,
                                              JSC_VALUE_PROPERTY_CONFIGURABLE, post);
        g_object_unref(global);
    }
    jsc_context_clear_exception(context);
    if (post)
        g_object_unref(post);
    if (make)
        g_object_unref(make);
    g_object_unref(send);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    // Without the key the shell would drop every call: offer none.
    if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_STRING))
        return;
    g_invoke_key = g_variant_get_string(data, nullptr);
    if (g_invoke_key.empty())
        return;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(window_object_cleared_cb), nullptr);
}

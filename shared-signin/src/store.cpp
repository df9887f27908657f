/*
 * Keeps the shared record's text in the desktop secret store through libsecret, with asynchronous
 * calls made to look blocking. Loading, storing and removing follow one pattern: create a
 * BoundedLoop, open a service connection, search for the matching items, then work on the list.
 * One time budget and one cancellable cover all steps of an operation, so a slow early step leaves
 * less for the later ones. Several items may match: loading picks the most recently modified,
 * while storing and removing go through the whole list.
 */
#include "shared_signin/store.hpp"

#include <libsecret/secret.h>

#include <functional>
#include <memory>

namespace velto::signin {
namespace {

// Serves both as the schema name and as the value of the "service" attribute in
// shared_record_ids().
constexpr char kServiceName[] = "ir.velto.desktop.signin";
constexpr char kUserName[] = "shared";
constexpr char kTarget[] = "default";
constexpr char kLabel[] = "Velto shared sign-in";
constexpr char kNoAnswer[] = "the secret store did not answer in time";
constexpr char kLocked[] = "the secret store is locked";
constexpr char kNotUtf8[] = "the stored secret is not valid UTF-8";
// After a cancellation the operation normally ends at once; this is how long it
// may take before it is given up for good.
constexpr std::chrono::milliseconds kCancelGrace{2000};

// Without SECRET_SCHEMA_DONT_MATCH_NAME libsecret would also match its own
// "xdg:schema" attribute, and items written by the other apps would not be found.
const SecretSchema kSchema = {
    .name = kServiceName,
    .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    .reserved = 0,
    .reserved1 = nullptr,
    .reserved2 = nullptr,
    .reserved3 = nullptr,
    .reserved4 = nullptr,
    .reserved5 = nullptr,
    .reserved6 = nullptr,
    .reserved7 = nullptr,
};

template <class T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const {
        if (p)
            F(p);
    }
};
// secret_value_unref() takes an untyped pointer, so this wrapper supplies the exact signature that
// Deleter's F parameter demands.
void unref_value(SecretValue* v) {
    secret_value_unref(v);
}
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
using HashPtr = std::unique_ptr<GHashTable, Deleter<GHashTable, g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Deleter<SecretValue, unref_value>>;
// Owns one GObject reference. Copying is deleted because two copies would release the same
// reference twice; a move leaves the source null, and its destructor then does nothing.
template <class T> struct ObjectPtr {
    T* p = nullptr;
    ObjectPtr() = default;
    explicit ObjectPtr(T* o) : p(o) {}
    ObjectPtr(const ObjectPtr&) = delete;
    ObjectPtr& operator=(const ObjectPtr&) = delete;
    ObjectPtr(ObjectPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~ObjectPtr() {
        if (p)
            g_object_unref(p);
    }
    T* get() const { return p; }
};

// The items of a search, released together.
struct ItemList {
    GList* list = nullptr;
    ItemList() = default;
    explicit ItemList(GList* l) : list(l) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

// Runs libsecret's asynchronous calls on a main context of this call's own, so
// that every step is bounded in time and a locked collection cannot hang the
// caller: when the budget is spent the call is cancelled (which also dismisses a
// pending unlock prompt).
class BoundedLoop {
  public:
    // The deadline is fixed here, not in run(), so successive calls share the budget. Pushing the
    // context as thread default makes asynchronous calls started on this thread deliver their
    // callbacks to it; the destructor has to run on the same thread to pop it.
    explicit BoundedLoop(std::chrono::milliseconds budget)
        : m_ctx(g_main_context_new()), m_cancel(g_cancellable_new()),
          m_deadline(std::chrono::steady_clock::now() + budget) {
        g_main_context_push_thread_default(m_ctx);
    }
    ~BoundedLoop() {
        g_main_context_pop_thread_default(m_ctx);
        g_object_unref(m_cancel);
        g_main_context_unref(m_ctx);
    }
    BoundedLoop(const BoundedLoop&) = delete;
    BoundedLoop& operator=(const BoundedLoop&) = delete;

    GCancellable* cancellable() const { return m_cancel; }

    // Starts one call through `start(callback, user_data)` and waits for it. The
    // result, or nothing when time ran out.
    ObjectPtr<GAsyncResult> run(const std::function<void(GAsyncReadyCallback, gpointer)>& start) {
        // Owned by the call once started: if the call is given up, its late
        // completion must still find it.
        auto* pending = new Pending;
        start(&done_cb, pending);
        auto cancel_deadline = m_deadline;
        // An earlier call may have used up the budget and still succeeded. The cancellable stays
        // cancelled, so a further call starts directly in the grace period.
        bool cancelled = g_cancellable_is_cancelled(m_cancel);
        if (cancelled)
            cancel_deadline = std::chrono::steady_clock::now() + kCancelGrace;
        while (!pending->result) {
            auto now = std::chrono::steady_clock::now();
            // This point is passed in up to two stages. With a 5000 ms budget, the call is
            // cancelled at 5000 ms and the loop goes on waiting, since a cancelled call normally
            // still completes and its finish function reports the error. If nothing has come by
            // about 7000 ms, the call is abandoned and the caller gets an empty result.
            if (now >= cancel_deadline) {
                if (cancelled) {
                    pending->abandoned = true; // freed by done_cb, if it ever runs
                    return ObjectPtr<GAsyncResult>();
                }
                g_cancellable_cancel(m_cancel);
                cancelled = true;
                cancel_deadline = now + kCancelGrace;
                continue;
            }
            // Rounding up keeps a remainder such as 0.4 ms from becoming a zero timeout, which
            // would make the loop spin until the deadline.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(cancel_deadline - now).count();
            GSource* wake = g_timeout_source_new(static_cast<guint>(ms));
            g_source_set_callback(
                wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            // The iteration below blocks until some source is ready; this timer guarantees one by
            // the deadline. It is made anew each round, because other events may end the iteration
            // early.
            g_source_attach(wake, m_ctx);
            g_main_context_iteration(m_ctx, TRUE);
            g_source_destroy(wake);
            g_source_unref(wake);
        }
        // Takes over the reference that done_cb added, so it is not referenced again here.
        ObjectPtr<GAsyncResult> r(pending->result);
        delete pending;
        return r;
    }

  private:
    struct Pending {
        GAsyncResult* result = nullptr;
        bool abandoned = false;
    };
    static void done_cb(GObject*, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // run() has already returned without a result, so nobody else will free the Pending.
        if (p->abandoned) {
            delete p;
            return;
        }
        // The result is borrowed for the length of the callback; the extra reference keeps it
        // alive until the finish function has used it.
        p->result = G_ASYNC_RESULT(g_object_ref(res));
    }

    GMainContext* m_ctx;
    GCancellable* m_cancel;
    std::chrono::steady_clock::time_point m_deadline;
};

Error store_error(const GError* e) {
    // A finish function may fail without setting an error, hence the fallback text.
    return Error(e && e->message ? e->message : "secret store failure");
}

// The table has no free functions and stores bare pointers into `ids` and the constants, so `ids`
// must outlive it and its strings must not change meanwhile.
HashPtr attributes_for(const StoreIds& ids) {
    HashPtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attrs.get(), const_cast<char*>("service"),
                        const_cast<char*>(ids.service.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("username"),
                        const_cast<char*>(ids.user.c_str()));
    g_hash_table_insert(attrs.get(), const_cast<char*>("target"), const_cast<char*>(kTarget));
    return attrs;
}

// A connection of this operation's own (not libsecret's process-wide one), so
// that nothing of it outlives the operation's main context.
Result<ObjectPtr<SecretService>> open_service(BoundedLoop& loop) {
    auto res = loop.run([&](GAsyncReadyCallback cb, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                            loop.cancellable(), cb, data);
    });
    if (!res.get())
        return fail(kNoAnswer);
    GError* err = nullptr;
    SecretService* s = secret_service_open_finish(res.get(), &err);
    // Owns the error from here on, so each return path frees it; a null pointer is fine.
    // store_error() still reads it through `err`, before `e` is destroyed.
    ErrorPtr e(err);
    if (!s)
        return store_error(err);
    return ObjectPtr<SecretService>(s);
}

// Every item with the three attributes, unlocked where the store allows it.
Result<std::unique_ptr<ItemList>> search(BoundedLoop& loop, SecretService* service,
                                         const StoreIds& ids, bool load_secrets) {
    HashPtr attrs = attributes_for(ids);
    // SECRET_SEARCH_ALL is needed because the search would otherwise stop at one match, and
    // duplicates would be missed. Secrets are loaded just for reading; storing and removing do
    // without them.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    auto res = loop.run([&](GAsyncReadyCallback cb, gpointer data) {
        secret_service_search(service, &kSchema, attrs.get(), static_cast<SecretSearchFlags>(flags),
                              loop.cancellable(), cb, data);
    });
    if (!res.get())
        return fail(kNoAnswer);
    GError* err = nullptr;
    GList* items = secret_service_search_finish(service, res.get(), &err);
    ErrorPtr e(err);
    if (err) {
        g_list_free_full(items, g_object_unref);
        return store_error(err);
    }
    auto list = std::make_unique<ItemList>(items);
    // Unlocking can be refused or dismissed without an error from the search, so the state is
    // checked again. One locked item fails the whole operation, even if others are readable.
    for (GList* l = list->list; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return fail(kLocked);
    return list;
}

} // namespace

StoreIds shared_record_ids() {
    return StoreIds{kServiceName, kUserName};
}

Result<std::optional<std::string>> load_shared_secret(const StoreIds& ids,
                                                      std::chrono::milliseconds limit) {
    // Declared first so that it is destroyed last: the items and the service are released while
    // their main context still exists. The other two operations keep the same order.
    BoundedLoop loop(limit);
    auto service = VELTO_TRY(open_service(loop));
    auto items = VELTO_TRY(search(loop, service.get(), ids, true));
    // Several apps may have created an item each; the one written last counts.
    SecretItem* newest = nullptr;
    for (GList* l = items->list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        // The strict comparison keeps the earlier item on a tie: with times 100, 200 and 200, the
        // second one is chosen.
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest))
            newest = item;
    }
    if (!newest)
        return std::optional<std::string>();
    ValuePtr value(secret_item_get_secret(newest));
    if (!value)
        return fail(kLocked);
    gsize len = 0;
    const gchar* bytes = secret_value_get(value.get(), &len);
    // The length is passed explicitly, so the whole secret is checked, and a NUL byte inside it
    // counts as invalid too.
    if (!g_utf8_validate(bytes, static_cast<gssize>(len), nullptr))
        return fail(kNotUtf8);
    return std::optional<std::string>(std::string(bytes, len));
}

Result<std::optional<SharedRecord>> load_shared_record(const StoreIds& ids,
                                                       std::chrono::milliseconds limit) {
    auto text = VELTO_TRY(load_shared_secret(ids, limit));
    if (!text)
        return std::optional<SharedRecord>();
    // Text that is not a valid record gives an empty optional, just as a missing item does. Errors
    // are kept for the store itself, such as a timeout, a lock or text that is not UTF-8.
    return parse_shared_record(*text);
}

Result<std::monostate> store_shared_record(const StoreIds& ids, std::string_view text,
                                           std::chrono::milliseconds limit) {
    BoundedLoop loop(limit);
    auto service = VELTO_TRY(open_service(loop));
    auto items = VELTO_TRY(search(loop, service.get(), ids, false));
    ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
    // A new item is created just when the search found none; otherwise the existing ones are
    // overwritten in place and no further duplicate appears.
    if (!items->list) {
        HashPtr attrs = attributes_for(ids);
        auto res = loop.run([&](GAsyncReadyCallback cb, gpointer data) {
            secret_service_store(service.get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                 kLabel, value.get(), loop.cancellable(), cb, data);
        });
        if (!res.get())
            return fail(kNoAnswer);
        GError* err = nullptr;
        gboolean ok = secret_service_store_finish(service.get(), res.get(), &err);
        ErrorPtr e(err);
        if (!ok)
            return store_error(err);
        return std::monostate{};
    }
    // Each duplicate gets the same text, so it does not matter which one a later load finds
    // newest. The updates are separate calls: if the second of three fails, the first keeps the
    // new text and the third the old.
    for (GList* l = items->list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        auto res = loop.run([&](GAsyncReadyCallback cb, gpointer data) {
            secret_item_set_secret(item, value.get(), loop.cancellable(), cb, data);
        });
        if (!res.get())
            return fail(kNoAnswer);
        GError* err = nullptr;
        gboolean ok = secret_item_set_secret_finish(item, res.get(), &err);
        ErrorPtr e(err);
        if (!ok)
            return store_error(err);
    }
    return std::monostate{};
}

// Succeeds when nothing matches, so removing twice is harmless. A failure part way leaves the
// items already deleted gone and the remaining ones in place.
Result<std::monostate> remove_shared_record(const StoreIds& ids, std::chrono::milliseconds limit) {
    BoundedLoop loop(limit);
    auto service = VELTO_TRY(open_service(loop));
    auto items = VELTO_TRY(search(loop, service.get(), ids, false));
    for (GList* l = items->list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        auto res = loop.run([&](GAsyncReadyCallback cb, gpointer data) {
            secret_item_delete(item, loop.cancellable(), cb, data);
        });
        if (!res.get())
            return fail(kNoAnswer);
        GError* err = nullptr;
        gboolean ok = secret_item_delete_finish(item, res.get(), &err);
        ErrorPtr e(err);
        // An item that another app deleted in the meantime is gone all the same.
        if (!ok && !g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
            !g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
            return store_error(err);
    }
    return std::monostate{};
}

} // namespace velto::signin

#pragma once
// Events to pages, queued per web view and flushed in order, many per script.
//
// Pages subscribe through the built-in events group; each subscription belongs
// to the document that made it (a random id the page API draws per document).
// An event goes only to web views whose current document listens for its name,
// is queued there in emit order, and leaves in batches: one script of the form
// `__veltoDesktopDeliver({"d":<document>,"e":[[<name>,<payload>],...]})` per
// flush, at most kBatchBytes of events each, at most kMaxInFlight scripts per
// web view at a time. The page drops a batch addressed to another document.
//
// No queue holds more than kQueueBytes, or one event when it was empty. Producers
// on other threads block until every listening view has room (the bounded
// hand-off that slows a fast terminal to the page's pace). The event-loop thread
// never blocks: its emit (a page's own, a command's) fails at once and queues
// nothing when a listening view is full.
//
// Thread-safe. Knows nothing of GTK: the application supplies `wake`, which must
// arrange for flush work on the event loop, and runs the scripts.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"

namespace velto::ws {

class EventHub {
  public:
    static constexpr size_t kBatchBytes = 64 * 1024;   // one script's worth of events
    static constexpr size_t kQueueBytes = 1024 * 1024; // per web view, before producers wait
    static constexpr int kMaxInFlight = 2;             // scripts evaluating per web view

    // `wake` is called (from any thread, without the hub's lock) when a web view
    // has events to flush and no flush is pending for it.
    explicit EventHub(std::function<void(const std::string& label)> wake);

    // The thread that must never block (the event-loop thread).
    void set_loop_thread(std::thread::id id);

    // Adds and removes web views. Removing wakes producers waiting for that view.
    void add_view(const std::string& label);
    void remove_view(const std::string& label);
    // A new document committed in the view: its subscriptions and queued events go.
    void reset_view(const std::string& label);

    // Subscriptions of `document` in `label`. A subscription from a document that
    // the view has since left is ignored; one from a newer document replaces the
    // view's current document. Listener ids are the page's own.
    void listen(const std::string& label, const std::string& document, uint64_t id,
                const std::string& event);
    void unlisten(const std::string& label, const std::string& document, uint64_t id);

    // Queues event `name` with a serialised JSON payload for every web view that
    // listens (or only for `target`, a web-view label). The payload must be
    // valid JSON; `validate` checks that (pages' payloads were already parsed).
    // Fails on a payload that is not JSON, once the hub is shut down, and on the
    // event loop with "the event queue of `<label>` is full; ..." when a
    // listening view has no room (nothing is queued then, for any view).
    Result<void> emit(std::string_view name, std::string payload_json,
                      const std::string* target = nullptr, bool validate = true);

    // On the event loop: the next batch for `label`, or nothing when its queue is
    // empty or kMaxInFlight batches are out. The caller runs the script and calls
    // batch_done() when it has finished.
    std::optional<std::string> take_batch(const std::string& label);
    void batch_done(const std::string& label);

    // Ends every wait; later emits fail.
    void shutdown();

    // For tests and benchmarks.
    size_t queued_bytes(const std::string& label) const;

  private:
    struct View {
        std::string document;                       // current document, "" before any
        std::vector<std::string> retired;           // documents the view has left
        std::map<uint64_t, std::string> listeners;  // id -> event name
        std::unordered_map<std::string, int> names; // event name -> listener count
        std::deque<std::string> queue;              // items "[<name>,<payload>]"
        size_t bytes = 0;
        int in_flight = 0;
        bool wake_pending = false;
    };
    void clear_view(View& view);
    // The first of `labels` whose queue has no room for `size` more bytes, or null.
    const std::string* first_full(const std::vector<std::string>& labels, size_t size) const;

    std::function<void(const std::string&)> m_wake;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::unordered_map<std::string, View> m_views;
    std::thread::id m_loop_thread;
    bool m_shut_down = false;
};

} // namespace velto::ws

#include "window_shell/event_hub.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "window_shell/messages.hpp"

namespace velto::ws {
namespace {

// How many left documents a view remembers, so that a late subscription from
// one of them (a message still in flight from a process that was swapped out)
// cannot take the view back.
constexpr size_t kRetiredDocuments = 16;

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

EventHub::EventHub(std::function<void(const std::string& label)> wake) : m_wake(std::move(wake)) {}

void EventHub::set_loop_thread(std::thread::id id) {
    std::lock_guard lock(m_mutex);
    m_loop_thread = id;
}

void EventHub::add_view(const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_views.try_emplace(label);
}

void EventHub::remove_view(const std::string& label) {
    {
        std::lock_guard lock(m_mutex);
        m_views.erase(label);
    }
    m_room.notify_all();
}

void EventHub::clear_view(View& view) {
    view.listeners.clear();
    view.names.clear();
    view.queue.clear();
    view.bytes = 0;
    m_room.notify_all();
}

void EventHub::reset_view(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_views.find(label);
    if (it == m_views.end())
        return;
    View& view = it->second;
    if (!view.document.empty()) {
        view.retired.push_back(std::move(view.document));
        if (view.retired.size() > kRetiredDocuments)
            view.retired.erase(view.retired.begin());
    }
    view.document.clear();
    clear_view(view);
}

void EventHub::listen(const std::string& label, const std::string& document, uint64_t id,
                      const std::string& event) {
    std::lock_guard lock(m_mutex);
    auto it = m_views.find(label);
    if (it == m_views.end())
        return;
    View& view = it->second;
    if (std::find(view.retired.begin(), view.retired.end(), document) != view.retired.end())
        return;
    if (view.document != document) {
        if (!view.document.empty()) {
            view.retired.push_back(std::move(view.document));
            if (view.retired.size() > kRetiredDocuments)
                view.retired.erase(view.retired.begin());
        }
        view.document = document;
        clear_view(view);
    }
    auto [slot, fresh] = view.listeners.try_emplace(id, event);
    if (!fresh) {
        if (slot->second == event)
            return;
        if (--view.names[slot->second] <= 0)
            view.names.erase(slot->second);
        slot->second = event;
    }
    ++view.names[event];
}

void EventHub::unlisten(const std::string& label, const std::string& document, uint64_t id) {
    std::lock_guard lock(m_mutex);
    auto it = m_views.find(label);
    if (it == m_views.end() || it->second.document != document)
        return;
    View& view = it->second;
    auto l = view.listeners.find(id);
    if (l == view.listeners.end())
        return;
    if (--view.names[l->second] <= 0)
        view.names.erase(l->second);
    view.listeners.erase(l);
}

const std::string* EventHub::first_full(const std::vector<std::string>& labels, size_t size) const {
    for (const auto& label : labels) {
        auto it = m_views.find(label);
        if (it == m_views.end())
            continue;
        const View& v = it->second;
        // An empty queue takes any one event, so that no event is too large ever to pass.
        if (v.bytes != 0 && v.bytes + size > kQueueBytes)
            return &label;
    }
    return nullptr;
}

Result<void> EventHub::emit(std::string_view name, std::string payload_json,
                            const std::string* target, bool validate) {
    if (validate && !nlohmann::json::accept(payload_json))
        return fail("event payload is not valid JSON");
    std::string item;
    item.reserve(payload_json.size() + name.size() + 8);
    item += '[';
    item += json_string(name);
    item += ',';
    item += payload_json;
    item += ']';
    const std::string key(name);

    std::vector<std::string> wake;
    {
        std::unique_lock lock(m_mutex);
        if (m_shut_down)
            return fail(std::string(messages::kShuttingDown));
        auto listening = [&] {
            std::vector<std::string> labels;
            for (const auto& [label, view] : m_views)
                if ((!target || label == *target) && view.names.contains(key))
                    labels.push_back(label);
            return labels;
        };
        std::vector<std::string> labels = listening();
        if (labels.empty())
            return {};
        if (std::this_thread::get_id() != m_loop_thread) {
            m_room.wait(lock, [&] {
                if (m_shut_down)
                    return true;
                labels = listening();
                return first_full(labels, item.size()) == nullptr;
            });
            if (m_shut_down)
                return fail(std::string(messages::kShuttingDown));
        } else if (const std::string* full = first_full(labels, item.size())) {
            // The loop cannot wait for its own flushes, and the payload is already
            // here: the caller hears at once, and no view gets the event.
            return fail(messages::event_queue_full(*full));
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            View& view = m_views[labels[i]];
            view.bytes += item.size();
            if (i + 1 == labels.size())
                view.queue.push_back(std::move(item));
            else
                view.queue.push_back(item);
            if (!view.wake_pending && view.in_flight < kMaxInFlight) {
                view.wake_pending = true;
                wake.push_back(labels[i]);
            }
        }
    }
    for (const auto& label : wake)
        m_wake(label);
    return {};
}

std::optional<std::string> EventHub::take_batch(const std::string& label) {
    std::string script;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return std::nullopt;
        View& view = it->second;
        view.wake_pending = false;
        if (view.queue.empty() || view.in_flight >= kMaxInFlight)
            return std::nullopt;
        script.reserve(std::min(view.bytes, kBatchBytes) + 64);
        script += "__veltoDesktopDeliver({\"d\":";
        script += json_string(view.document);
        script += ",\"e\":[";
        size_t taken = 0;
        bool first = true;
        while (!view.queue.empty() && (first || taken + view.queue.front().size() <= kBatchBytes)) {
            std::string& item = view.queue.front();
            if (!first)
                script += ',';
            script += item;
            taken += item.size();
            view.queue.pop_front();
            first = false;
        }
        script += "]})";
        view.bytes -= taken;
        ++view.in_flight;
    }
    m_room.notify_all();
    return script;
}

void EventHub::batch_done(const std::string& label) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_views.find(label);
        if (it == m_views.end())
            return;
        View& view = it->second;
        if (view.in_flight > 0)
            --view.in_flight;
        if (!view.queue.empty() && !view.wake_pending) {
            view.wake_pending = true;
            wake = true;
        }
    }
    if (wake)
        m_wake(label);
}

void EventHub::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
    }
    m_room.notify_all();
}

size_t EventHub::queued_bytes(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_views.find(label);
    return it == m_views.end() ? 0 : it->second.bytes;
}

} // namespace velto::ws

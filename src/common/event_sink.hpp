#pragma once
// Where a service sends events for the pages, without knowing of windows.
// The window shell implements it; tests use a recording sink.

#include <string>
#include <string_view>

#include "result.hpp"

namespace velto {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Queues `payload_json` (a serialised JSON value) as event `name` for every
    // page of the app. May block while the pages' queue is full, so that a fast
    // producer is slowed to the pages' pace; never blocks on the event-loop thread.
    // Fails when the app is shutting down.
    virtual Result<void> emit(std::string_view name, std::string payload_json) = 0;
};

} // namespace velto

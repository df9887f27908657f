#pragma once
// Managed state kept by type: one object per type for the whole run. Commands
// find theirs by type; registering a type twice keeps the first object.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velto::ws {

class StateRegistry {
  public:
    // Registers `value` as the state of type T. Returns false, dropping `value`,
    // when a T is already registered.
    template <class T> bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        return m_states.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The registered T, or nullptr. The object lives until the application ends,
    // so the pointer stays valid on any thread.
    template <class T> T* get() const {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : static_cast<T*>(it->second.get());
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

} // namespace velto::ws

#pragma once
// State behind one mutex that remembers when a holder failed while holding it.
// A guard unwound by an exception marks the state poisoned; later lockers get
// the failure text their command gives for it ("busy" or "state poisoned"),
// and the state is never repaired.

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "result.hpp"

namespace velto {

template <class T> class Guarded {
  public:
    class Guard {
      public:
        Guard(Guarded& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        Guard(Guard&& o) noexcept
            : m_owner(std::exchange(o.m_owner, nullptr)), m_lock(std::move(o.m_lock)),
              m_exceptions(o.m_exceptions) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

      private:
        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}

    // Locks the state, or fails with `poisoned_text` when a holder failed before.
    Result<Guard> lock(std::string_view poisoned_text) {
        Guard g(*this);
        if (m_poisoned)
            return fail(std::string(poisoned_text));
        return g;
    }

    bool poisoned() const { return m_poisoned; }

  private:
    std::mutex m_mutex;
    bool m_poisoned = false; // written and read under m_mutex
    T m_value;
};

} // namespace velto

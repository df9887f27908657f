#pragma once
// Turns a terminal's output, read in chunks, into text without splitting a
// UTF-8 sequence across two events.

#include <string>
#include <string_view>

namespace velto::terminal {

class Utf8Carry {
  public:
    // Takes the bytes of one read and returns the text to send now:
    // - everything held plus `bytes` when that is valid UTF-8;
    // - all but an incomplete sequence at the very end, which is held back
    //   (at most 3 bytes) for the next read;
    // - everything, each invalid sequence as U+FFFD, when anything is invalid;
    //   nothing is held back then.
    // The result may be empty (a read of only the first byte of a sequence).
    std::string take(std::string_view bytes);

    // Bytes held back for the next read; dropped when the output ends.
    std::string_view held() const { return m_held; }

  private:
    std::string m_held;
};

} // namespace velto::terminal

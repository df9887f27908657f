#pragma once
// Whether a locale value or language tag names the Persian language.

#include <string_view>

namespace velto::signin {

// Trims Unicode white space, keeps what precedes the first '-', '.', '@' or '_',
// lower-cases ASCII letters and compares with the Persian tags
// ("fa", "fas", "per", "pes", "prs").
bool is_persian(std::string_view value);

} // namespace velto::signin

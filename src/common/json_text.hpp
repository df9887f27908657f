#pragma once
// A reply already written as JSON text. A command whose reply grows with the
// data (a listing of 100,000 entries) writes it straight from its entries and
// returns it as this type; the dispatcher sends it as it stands, without
// building a document. `text` must be one valid JSON value.

#include <string>

namespace velto {

struct JsonText {
    std::string text;
};

} // namespace velto

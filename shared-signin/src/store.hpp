#pragma once
// The shared record's item in the desktop secret store (the freedesktop Secret
// Service on the session bus).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "shared_signin/record.hpp"

namespace velto::signin {

struct StoreIds {
    std::string service;
    std::string user;
};

// ("ir.velto.desktop.signin", "shared"): every app of the platform finds the
// record by these, with the attribute target = "default".
StoreIds shared_record_ids();

// How long one store operation may take before it is cancelled and fails. A
// locked collection can wait on an unlock prompt that nobody answers; this bounds
// it while leaving a person time to type a password.
inline constexpr std::chrono::milliseconds kStoreTimeout{15000};

// The record; nothing when there is no item or its text is not a valid record.
// Failures (bus or service unreachable, collection still locked, a secret that is
// not valid UTF-8, no answer within `limit`) carry the store's own text.
Result<std::optional<SharedRecord>>
load_shared_record(const StoreIds& ids, std::chrono::milliseconds limit = kStoreTimeout);

// The stored text as it is, without the record rules (same failures as above).
Result<std::optional<std::string>>
load_shared_secret(const StoreIds& ids, std::chrono::milliseconds limit = kStoreTimeout);

// Replaces the secret of every item with these attributes, or creates one in the
// default collection when there is none.
Result<std::monostate> store_shared_record(const StoreIds& ids, std::string_view text,
                                           std::chrono::milliseconds limit = kStoreTimeout);

// Deletes every item with these attributes; no item is success too.
Result<std::monostate> remove_shared_record(const StoreIds& ids,
                                            std::chrono::milliseconds limit = kStoreTimeout);

} // namespace velto::signin

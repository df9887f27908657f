// UTS #46 through ICU's processor, which takes the options the URL standard names.
//
// libidn2 was tried first and does not fit: its lookup always applies the IDNA2008
// validity rules on top of the UTS #46 mapping, so it refuses what the standard accepts:
// symbols such as U+2603 ("https://%e2%98%83" must give "https://xn--n3h/"), labels with
// a leading or trailing hyphen or "--" in the third and fourth place (CheckHyphens cannot
// be switched off), and labels over 63 bytes (VerifyDnsLength cannot be switched off).
// ICU reports those checks as separate error bits, which are ignored below, and the
// web engine uses the same processor, so a host compares as the engine will load it.

#include "url/idna.hpp"

#include <unicode/uidna.h>

namespace velto::url::detail {
namespace {

const UIDNA* processor() {
    static const UIDNA* p = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return p;
}

// Errors UTS #46 records only under CheckHyphens or VerifyDnsLength, both off for URLs.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

} // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = processor();
    if (!idna)
        return std::nullopt;
    // Punycode output of a UTF-8 label is rarely longer than the label plus "xn--".
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t n =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
            return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::nullopt;
}

} // namespace velto::url::detail

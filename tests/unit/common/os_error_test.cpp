/*
 * Checks that system error numbers turn into fixed English text, with the number or the name
 * attached, including a number the system does not know.
 */
#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

#include "common/os_error.hpp"

namespace velto {
namespace {

TEST(OsError, TextIsEnglishWhateverTheLocale) {
    // Takes the locale from the environment, so that a translated message would show up below.
    std::setlocale(LC_ALL, "");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EPIPE), "Broken pipe (os error 32)");
    EXPECT_EQ(os_error_name_text(ENOENT), "ENOENT: No such file or directory");
    EXPECT_EQ(os_error_text(100000), "Unknown error 100000 (os error 100000)");
}

} // namespace
} // namespace velto

// The main function of the page-script test programs: they need the rig (pages on the platform
// stand-in, Xvfb) and GTK.
#include "page_harness.hpp"

#include "rig.hpp"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!velto::rig::inside()) {
        std::fprintf(stderr, "%s: run it through tests/rig/run-in-rig\n", argv[0]);
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}

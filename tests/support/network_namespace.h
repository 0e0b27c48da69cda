#pragma once
// A test program linked with tarvelix_test_network_namespace enters a network
// namespace of its own before main, with only the loopback interface up.

namespace tarvelix::test_support {

// Whether that worked: only then may a test add links and routes.
bool in_own_network_namespace();

}  // namespace tarvelix::test_support

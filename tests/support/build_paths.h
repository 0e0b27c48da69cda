#pragma once
// Paths of this build that tests reach at run time: the checkout, the build
// folder and the helper programs and libraries built beside the tests. A test
// target defines the ones it uses with tarvelix_build_paths() in its
// CMakeLists.txt, in a small generated source, so that the tests' own sources
// do not depend on where the checkout lies.

namespace tarvelix::test_support::build_paths {

extern const char* const source_dir;
extern const char* const binary_dir;
// The platform tests' shared library (it lacks the DNS export).
extern const char* const test_library;
// The IP Helper stand-in that exports the DNS setting.
extern const char* const test_dns_library;
extern const char* const fake_ung_sdk;
// The USB SDK stand-in that lacks some exports.
extern const char* const fake_ung_sdk_gaps;
extern const char* const logstore_crash_child;
extern const char* const test_vpncmgr;
extern const char* const test_netsh;
// Where the shell page's build puts its files.
extern const char* const shell_page_build_dir;
// The files generated for the shell page's build (its list of query commands).
extern const char* const shell_page_generated_dir;

}  // namespace tarvelix::test_support::build_paths

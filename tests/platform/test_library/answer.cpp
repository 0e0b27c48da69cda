// A small shared library that the dynamic loader tests open.
extern "C" int tarvelix_test_answer() { return 42; }

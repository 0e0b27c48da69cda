#pragma once
// The fake SDK library's own control calls, exported beside the SDK's, so
// that a test which loads the same file reaches the very instance the host
// loaded. Export names are the SDK's exact names.

#include <cstddef>

extern "C" {

// Back to the start: no calls counted, every export answers true, no hangs.
void fake_ung_reset();
// How often `export_name` was called since the reset.
int fake_ung_call_count(const char* export_name);
// The calls since the reset in order, names separated by ','. Writes at most
// `size` bytes with the NUL; returns the length of the whole text.
std::size_t fake_ung_call_log(char* out, std::size_t size);
// What `export_name` answers from now on (its BOOL).
void fake_ung_set_result(const char* export_name, int result);
// The calls of `export_name` block from now on until fake_ung_release().
void fake_ung_hang(const char* export_name);
// 1 when `count` calls of `export_name` block within `timeout_ms`, else 0.
int fake_ung_await_hanging(const char* export_name, int count, int timeout_ms);
// The name of the thread that made the last call (as the system keeps it:
// its first 15 bytes); "" before any call.
std::size_t fake_ung_last_thread_name(char* out, std::size_t size);
// Lets every blocked call go on and stops further hangs.
void fake_ung_release();
}

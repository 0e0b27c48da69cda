#pragma once
// Whether a file's first bytes are those of an x86 program (ELF or PE,
// 32- or 64-bit), whose code the x86 filter makes more compressible: it
// turns the relative targets of calls and jumps into absolute ones, which
// repeat wherever the same function is called. The same turn breaks up a
// copy of code, whose calls get other absolute targets at another place:
// a file that is mostly copies of the program at its start codes smaller
// unfiltered.

#include <string_view>

namespace tarvelix::archive {

bool is_x86_program(std::string_view start);

// Whether the x86 filter makes the whole `file` smaller: an x86 program
// with at most a quarter of its calls and jumps in long stretches seen
// before in it.
bool x86_filter_pays(std::string_view file);

}  // namespace tarvelix::archive

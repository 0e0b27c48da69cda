#pragma once
// Whether a file's first bytes are those of an x86 program (ELF or PE,
// 32- or 64-bit), whose code the x86 filter makes more compressible: it
// turns the relative targets of calls and jumps into absolute ones, which
// repeat wherever the same function is called. 7-Zip filters the same
// files by their content, whatever their names.

#include <string_view>

namespace tarvelix::archive {

bool is_x86_program(std::string_view start);

}  // namespace tarvelix::archive

#pragma once
// The built-in shell page: the files the main window opens on before the web
// interface package is ready.

#include <span>
#include <string_view>

#include "shell/shell.h"

namespace tarvelix::shell_page {

// The main window's start page among the built-in files.
inline constexpr std::string_view kStartPage = "index.html";

// Serves a built-in file by path without its leading "/" ("index.html",
// "assets/main-<hash>.js"), decompressed, with the Content-Type of its kind;
// nullopt for any other path. For Shell::set_builtin_files.
shell::Shell::BuiltinFiles builtin_shell_files();

// "'sha256-<base64>'" of the page's two script files, for a content security
// policy that admits exactly them.
std::span<const std::string_view> builtin_script_digests();

}  // namespace tarvelix::shell_page

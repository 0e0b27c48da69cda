#pragma once

#include <memory>

#include "platform/environment.h"
#include "platform/user_locale.h"

namespace tarvelix::platform {

// The time locale that `environment` selects as setlocale(LC_TIME, "")
// does (LC_ALL, LC_TIME, then LANG; "C" when none is set or the named locale
// is not installed), its D_FMT and T_FMT written as Windows pictures.
std::shared_ptr<Locale> make_linux_locale(std::shared_ptr<const Environment> environment);

}  // namespace tarvelix::platform

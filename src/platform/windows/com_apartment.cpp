#include "platform/windows/com_apartment.h"

#include <optional>

#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {
namespace {

struct ThreadApartment {
  std::optional<ComMode> mode;
  int initialisations = 0;
};

thread_local ThreadApartment apartment;

}  // namespace

std::int32_t co_initialize_ex(ComMode mode) {
  if (apartment.mode && *apartment.mode != mode) return kRPC_E_CHANGED_MODE;
  const bool first = !apartment.mode.has_value();
  apartment.mode = mode;
  ++apartment.initialisations;
  return first ? kS_OK : kS_FALSE;
}

void co_uninitialize() {
  if (apartment.initialisations == 0) return;
  if (--apartment.initialisations == 0) apartment.mode.reset();
}

std::expected<ComApartment, std::string> init_com_apartment() {
  const std::int32_t result = co_initialize_ex(ComMode::single_threaded);
  if (result < 0) return std::unexpected("CoInitializeEx failed: " + hresult_text(result));
  return ComApartment(true);
}

}  // namespace tarvelix::platform

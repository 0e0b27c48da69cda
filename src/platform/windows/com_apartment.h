#pragma once
// The calling thread's COM apartment. Linux has no COM, so this is the
// stand-in that keeps COM's rules: initialising again in the same mode
// succeeds (S_FALSE) and must be balanced; another mode fails with
// RPC_E_CHANGED_MODE.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace tarvelix::platform {

enum class ComMode { single_threaded, multi_threaded };

inline constexpr std::int32_t kS_OK = 0;
inline constexpr std::int32_t kS_FALSE = 1;
inline constexpr std::int32_t kRPC_E_CHANGED_MODE = static_cast<std::int32_t>(0x80010106);

// CoInitializeEx and CoUninitialize of the stand-in.
std::int32_t co_initialize_ex(ComMode mode);
void co_uninitialize();

// One successful initialisation of this thread; uninitialises when it ends.
class ComApartment {
 public:
  ComApartment() = default;
  ComApartment(ComApartment&& other) noexcept : active_(std::exchange(other.active_, false)) {}
  ComApartment& operator=(ComApartment&&) = delete;
  ~ComApartment() {
    if (active_) co_uninitialize();
  }

 private:
  friend std::expected<ComApartment, std::string> init_com_apartment();
  explicit ComApartment(bool active) : active_(active) {}
  bool active_ = false;
};

// Initialises a single-threaded apartment; error "CoInitializeEx failed: "
// + the HRESULT's text.
std::expected<ComApartment, std::string> init_com_apartment();

}  // namespace tarvelix::platform

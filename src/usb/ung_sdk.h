#pragma once
// The USB Network Gate SDK as the host calls it: the value types and the
// exports it looks up by name. Written from what the host relies on; the
// vendor library is a 64-bit Windows DLL, and the test fake is built from
// these same declarations.
//
// Header-only and free of the rest of the program, so that the fake library
// can include it alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tarvelix::usb::sdk {

// Windows BOOL: non-zero is true.
using Bool = std::int32_t;
// Enumeration and device handles: opaque 64-bit values.
using Handle = std::uint64_t;

// An OLE Automation string: UTF-16 units preceded by their length in bytes
// (32 bits) and followed by a NUL unit; the pointer is to the first unit. A
// null pointer is the empty text.
using Bstr = char16_t*;

using VarType = std::uint16_t;
inline constexpr VarType kVtEmpty = 0;
inline constexpr VarType kVtI4 = 3;
inline constexpr VarType kVtBstr = 8;
inline constexpr VarType kVtUi2 = 18;

// Mirrors the OLE VARIANT layout on 64-bit Windows: the type tag, three
// reserved words, then a 16-byte value (two pointers wide, for the record
// form the host never uses).
struct Variant {
  VarType vt = kVtEmpty;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  union Value {
    std::int32_t i4;
    std::uint16_t ui2;
    Bstr bstr;
    void* record[2];
  } value{.record = {nullptr, nullptr}};
};
static_assert(sizeof(Variant) == 24);
static_assert(offsetof(Variant, value) == 8);

// The two string calls both sides share (SysAllocStringLen and
// SysFreeString on Windows). `units` of length 0 gives a zero-length
// string, not null.
inline Bstr bstr_alloc(std::u16string_view units) {
  const auto bytes = static_cast<std::uint32_t>(units.size() * sizeof(char16_t));
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
  if (bytes != 0) std::memcpy(text, units.data(), bytes);
  text[units.size()] = u'\0';
  return text;
}

inline void bstr_free(Bstr text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

// The units of `text` by its length prefix (a BSTR may hold NUL units).
inline std::u16string_view bstr_units(const char16_t* text) {
  if (!text) return {};
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof(std::uint32_t), sizeof bytes);
  return {text, bytes / sizeof(char16_t)};
}

// VariantClear: frees an owned string and leaves VT_EMPTY.
inline void variant_clear(Variant& variant) {
  if (variant.vt == kVtBstr) bstr_free(variant.value.bstr);
  variant = Variant{};
}

// One exported function: its exact name and its signature.
template <class Signature>
struct Export {
  std::string_view name;
};

// S = server enumeration handle, R = remote enumeration handle, d = device
// handle, i = device index; VARIANTs (keys, texts, out-values) by address.
inline constexpr Export<Bool(Handle* out_server)> kServerCreateEnumUsbDev{"ServerCreateEnumUsbDev"};
inline constexpr Export<Bool(Handle server)> kServerRemoveEnumUsbDev{"ServerRemoveEnumUsbDev"};
inline constexpr Export<Bool(Handle server, Handle hub, std::int32_t index, Handle* out_device)>
    kServerGetUsbDevFromHub{"ServerGetUsbDevFromHub"};
inline constexpr Export<Bool(Handle server, Handle device)> kServerUsbDevIsHub{"ServerUsbDevIsHub"};
inline constexpr Export<Bool(Handle server, Handle device, Variant* out_name)> kServerGetUsbDevName{
    "ServerGetUsbDevName"};
inline constexpr Export<Bool(Handle server, Handle device, Variant* key, Variant* out_value)>
    kServerGetUsbDevValueByName{"ServerGetUsbDevValueByName"};
inline constexpr Export<Bool(Handle server, Handle device)> kServerUsbDevIsShared{"ServerUsbDevIsShared"};
// Three empty-text VARIANTs in 3rd, 4th and 6th place, 0 in 5th, 7th and 8th.
inline constexpr Export<Bool(Handle server, Handle device, Variant* text3, Variant* text4, std::int32_t zero5,
                             Variant* text6, std::int32_t zero7, std::int32_t zero8)>
    kServerShareUsbDev{"ServerShareUsbDev"};
inline constexpr Export<Bool(Handle server, Handle device)> kServerUnshareUsbDev{"ServerUnshareUsbDev"};
inline constexpr Export<Bool(Variant* remote_ip, Handle* out_remote, std::uint32_t timeout_ms)>
    kClientEnumAvailRemoteDevOnServerTimeout{"ClientEnumAvailRemoteDevOnServerTimeout"};
inline constexpr Export<Bool(Handle remote)> kClientRemoveEnumOfRemoteDev{"ClientRemoveEnumOfRemoteDev"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, Variant* key, Variant* out_value)>
    kClientGetRemoteDevValueByName{"ClientGetRemoteDevValueByName"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, Variant* key, Variant* out_value)>
    kClientGetConnectedDevValueByName{"ClientGetConnectedDevValueByName"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, Variant* out_settings)> kClientGetRemoteDevNetSettings{
    "ClientGetRemoteDevNetSettings"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, std::int32_t* out_state, Variant* out_host)>
    kClientGetStateRemoteDev{"ClientGetStateRemoteDev"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, std::int32_t* out_state, Variant* out_host)>
    kClientGetStateSharedDevice{"ClientGetStateSharedDevice"};
inline constexpr Export<Bool(Handle remote, std::int32_t index)> kClientAddRemoteDev{"ClientAddRemoteDev"};
inline constexpr Export<Bool(Handle remote, std::int32_t index)> kClientRemoveRemoteDev{"ClientRemoveRemoteDev"};
inline constexpr Export<Bool(Handle remote, std::int32_t index, std::int32_t reconnect, Variant* password)>
    kClientStartRemoteDev{"ClientStartRemoteDev"};
inline constexpr Export<Bool(Handle remote, std::int32_t index)> kClientStopRemoteDev{"ClientStopRemoteDev"};

}  // namespace tarvelix::usb::sdk

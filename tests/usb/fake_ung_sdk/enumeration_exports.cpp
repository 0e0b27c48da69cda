// The fake's enumeration removals, which the unload calls. The gaps variant
// (FAKE_UNG_GAPS) stands for an SDK the loader cannot serve: it lacks
// ClientRemoveEnumOfRemoteDev, and its ServerRemoveEnumUsbDev resolves to a
// null address without any error from the loader.

#include "fake_state.h"

using tarvelix::usb::sdk::Bool;
using tarvelix::usb::sdk::Handle;

extern "C" {

#ifndef FAKE_UNG_GAPS
Bool ClientRemoveEnumOfRemoteDev(Handle) { return fake_ung::enter("ClientRemoveEnumOfRemoteDev"); }
Bool ServerRemoveEnumUsbDev(Handle) { return fake_ung::enter("ServerRemoveEnumUsbDev"); }
#else
// An indirect function whose resolver finds nothing.
using RemoveEnum = Bool(Handle);
static RemoveEnum* resolve_to_null() { return nullptr; }
Bool ServerRemoveEnumUsbDev(Handle) __attribute__((ifunc("resolve_to_null")));
#endif
}

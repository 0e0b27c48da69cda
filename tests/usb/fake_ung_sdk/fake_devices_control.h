#pragma once
// The fake SDK's device model, set by the test: the local hub tree and the
// remote servers by address. Exported beside the SDK's calls, like the
// other control calls.
//
// The script is one JSON object, at first the content of the file named by
// the environment variable FAKE_UNG_SCRIPT, when set:
//   {"serverHandle": 4096,                 what ServerCreateEnumUsbDev writes
//    "local": [DEVICE, ...],               the root hub's devices in index order
//    "localEveryIndex": 50000,             past the root hub's list, a device at
//                                          every index: handle 50000 + index
//    "servers": {"127.0.0.1": {"handle": 7, "devices": [REMOTE, ...],
//                              "everyIndex": REMOTE}}}   past the list, at every index
// DEVICE: {"handle": 11, "hub": true, "name": VALUE, "values": {"KEY": VALUE},
//          "shared": false, "children": [DEVICE, ...]}
// REMOTE: {"status": VALUE (default {"i4": 0}), "state": 0, "stateOk": true,
//          "host": VALUE, "serverState": 0, "serverOk": true, "serverHost": VALUE,
//          "net": VALUE, "values": {"KEY": VALUE}, "connected": {"KEY": VALUE}}
// VALUE: a string (VT_BSTR), or {"i4": n} | {"ui2": n} | {"i2": n} |
//        {"units": [UTF-16 units]} (a VT_BSTR of those units), each with an
//        optional "ok": false (written, yet the call answers false). A key
//        that is absent answers false and writes nothing.

#include <cstddef>

extern "C" {

// Replaces the model (an empty object empties it); 1, or 0 for bad JSON.
int fake_ung_script(const char* json);
// The arguments of every call of `export_name` since the last script, in
// order, each as "(1,2,bstr:null)", separated by ';'; "" before any.
// Written as fake_ung_call_log does.
std::size_t fake_ung_arguments(const char* export_name, char* out, std::size_t size);
}

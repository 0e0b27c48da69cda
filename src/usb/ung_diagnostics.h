#pragma once
// The numbered debug records of the SDK workers: event
// "native.ung.diagnostic.<number>", module "app::usb_ung", empty fields, the
// whole information in the message. Written with the worker's log context.

#include <string_view>

namespace tarvelix::usb {

void write_ung_diagnostic(int number, std::string_view message);

}  // namespace tarvelix::usb

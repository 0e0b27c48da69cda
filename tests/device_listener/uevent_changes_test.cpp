// The mapping of kernel uevents onto device changes, and the Linux causes of
// a failed opening.

#include <sys/resource.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/device_events.h"
#include "platform/linux/kernel_uevents.h"
#include "platform/linux/uevent_changes.h"
#include "uevent_fixtures.h"

namespace tarvelix::test_support {
namespace {

using platform::device_change_of_uevent;
using platform::DeviceChange;

// message is a view with its own length because a uevent holds NUL bytes between its fields, and a
// C string would end at the first of them. An empty change means that the uevent is to be passed
// over.
struct Case {
  std::string_view what;
  std::string_view message;
  std::optional<DeviceChange> change;
};

// The action alone does not settle the outcome: "add" gives arrival for the USB device,
// tree_changed for the HID and network devices, and nothing for the interface, the module, the
// driver and the queue. One plugged keyboard sends several of these, so a mapping that took every
// add as an arrival would report the same device more than once.
TEST(UeventChanges, EachUeventMapsOntoItsDeviceChangeOrNone) {
  const Case cases[] = {
      {"a USB device arrives", kUsbDeviceAdd, DeviceChange::arrival},
      {"a USB device goes", kUsbDeviceRemove, DeviceChange::removal},
      {"its interface comes with it", kUsbInterfaceAdd, std::nullopt},
      {"a driver binds the interface", kUsbInterfaceBind, std::nullopt},
      {"a driver binds the device", kUsbDeviceBind, std::nullopt},
      {"the device changes", kUsbDeviceChange, std::nullopt},
      {"a device below it arrives", kHidDeviceAdd, DeviceChange::tree_changed},
      {"a module loads", kUsbhidModuleAdd, std::nullopt},
      {"a driver registers", kUsbhidDriverAdd, std::nullopt},
      {"a network device arrives", kNetDeviceAdd, DeviceChange::tree_changed},
      {"its queue comes with it", kNetQueueAdd, std::nullopt},
      {"its queue goes with it", kNetQueueRemove, std::nullopt},
      {"a network device goes", kNetDeviceRemove, DeviceChange::tree_changed},
      {"a network device is renamed", kNetDeviceMove, std::nullopt},
  };
  for (const auto& [what, message, change] : cases) {
    EXPECT_EQ(device_change_of_uevent(message), change) << what;
  }
}

TEST(UeventChanges, AnythingButTheKernelsFormIsNone) {
  // The last two rows are views into this string, so it has to live as long as the table. The
  // header takes 45 bytes, so find('\0') + 1 keeps 46: a complete, terminated header with no field
  // after it, which maps to none. Dropping just the final NUL leaves every field readable, and
  // that still counts as an arrival.
  const std::string device_add(kUsbDeviceAdd);
  const Case cases[] = {
      {"empty", ""sv, std::nullopt},
      {"a header alone", "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2"sv, std::nullopt},
      {"udev's re-broadcast", "libudev\0\xfe\xed\xca\xfe\0\0\0\x28"sv, std::nullopt},
      {"a header at odds with ACTION",
       "add@/devices/usb1/1-2\0ACTION=remove\0DEVPATH=/devices/usb1/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv,
       std::nullopt},
      {"a header at odds with DEVPATH",
       "add@/devices/usb1/1-2\0ACTION=add\0DEVPATH=/devices/usb1/1-3\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv,
       std::nullopt},
      {"no ACTION", "add@/devices/usb1/1-2\0DEVPATH=/devices/usb1/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv,
       std::nullopt},
      {"no header", "ACTION=add\0DEVPATH=/devices/usb1/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv, std::nullopt},
      {"cut off after its header", std::string_view(device_add).substr(0, device_add.find('\0') + 1), std::nullopt},
      {"without the last terminator", std::string_view(device_add).substr(0, device_add.size() - 1),
       DeviceChange::arrival},
  };
  for (const auto& [what, message, change] : cases) {
    EXPECT_EQ(device_change_of_uevent(message), change) << what;
  }
}

// socket() is the first call; without a free descriptor it fails with
// EMFILE, which Windows calls out of memory.
TEST(KernelUevents, NoFreeDescriptorFailsRegisteringTheReceiver) {
  // One open with descriptors to spare first: the sanitizers' type checks of
  // the same objects then need no descriptor of their own in the window below.
  ASSERT_TRUE(platform::make_linux_device_events()->open().has_value());
  // The limit holds for the whole process, so the old value is kept to be put back; otherwise
  // later tests could open nothing.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit none = limit;
  // Only the soft limit drops to 0. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again. Descriptors that are already open keep working; only new
  // ones are refused.
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto opened = platform::make_linux_device_events()->open();
  // The limit is restored before the result is looked at, because a failing ASSERT leaves the test
  // at once and would skip the restoring.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), (platform::DeviceEventsFailure{platform::DeviceEventsStep::register_receiver,
                                                           platform::windows_errors::not_enough_memory}));
}

// An opening can succeed and still carry a notifications_error, so has_value() alone does not show
// that the whole setup worked. It is asserted first because the two checks below dereference the
// result.
TEST(KernelUevents, OpensWithItsBufferSet) {
  const auto opened = platform::make_linux_device_events()->open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_NE(opened->stream, nullptr);
  EXPECT_EQ(opened->notifications_error, std::nullopt);
}

}  // namespace
}  // namespace tarvelix::test_support

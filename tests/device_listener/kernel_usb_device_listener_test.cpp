// The listener over the kernel's own uevents, in the test's network
// namespace: the links made there are real devices with real queues. Each
// test runs in a process of its own (see CMakeLists.txt), because the
// listener then runs until the process ends.
//
// A link's last uevent is its device's removal, which counts: once the
// listener has told it and read everything queued, nothing is left to come.

#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/kernel_uevents.h"
#include "platform/linux/uevent_changes.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/host_harness.h"
#include "support/network_namespace.h"
#include "support/skip_or_fail.h"
#include "support/veth_pair.h"
#include "uevent_fixtures.h"
#include "uevent_sockets.h"
#include "usb/device_listener.h"

namespace tarvelix::test_support {
namespace {

class KernelUsbDeviceListener : public testing::Test {
 protected:
  void SetUp() override {
    if (!in_own_network_namespace()) TARVELIX_SKIP_OR_FAIL("no network namespace of the test's own");
    usb::start_usb_device_listener(host_.shell(), host_.platform().device_events);
    ASSERT_TRUE(eventually([] { return kernel_group_listener().has_value(); }));
  }

  // Makes and deletes a veth pair, waiting for its devices' events.
  void make_and_delete_veth_pair(std::size_t events_before) {
    {
      VethPair pair("lst0", "lst1");
      ASSERT_TRUE(pair.made());
      ASSERT_TRUE(eventually([&] { return host_.events("usb-change").size() >= events_before + 2; }));
    }
    ASSERT_TRUE(eventually([&] { return host_.events("usb-change").size() >= events_before + 4; }));
  }

  // The events once the listener has read every uevent queued for it.
  std::vector<Json> events_when_drained() {
    EXPECT_TRUE(eventually([] {
      const auto listener = kernel_group_listener();
      return listener && listener->queued_bytes == 0;
    }));
    EXPECT_EQ(kernel_group_listener().value_or(UeventSocketView{}).dropped, 0u);
    return host_.events("usb-change");
  }

  static HostOptions with_kernel_uevents() {
    HostOptions options;
    options.seed = [](platform::TestPlatform& platform) { platform.replace(platform::make_linux_device_events()); };
    return options;
  }

  Host host_{with_kernel_uevents()};
};

// Each link of the pair brings its device and one uevent per queue, added
// and removed: two devices in, two out.
TEST_F(KernelUsbDeviceListener, NetworkDevicesCountOnceTheirQueuesNotAtAll) {
  make_and_delete_veth_pair(0);
  EXPECT_EQ(events_when_drained(), std::vector<Json>(4, nullptr));
}

// A process can send to the listener's port, and as root to the kernel's
// group too; a USB arrival in the kernel's own form is refused either way.
TEST_F(KernelUsbDeviceListener, ForgedUeventsAreRefused) {
  ASSERT_EQ(platform::device_change_of_uevent(kUsbDeviceAdd), platform::DeviceChange::arrival);
  const auto listener = kernel_group_listener();
  ASSERT_TRUE(listener.has_value());
  UeventSender sender;
  ASSERT_TRUE(sender.send_to_port(listener->port, kUsbDeviceAdd));
  ASSERT_TRUE(sender.send_to_kernel_group(kUsbDeviceAdd));
  // Queued behind the forged ones: when their events are told, those were read.
  make_and_delete_veth_pair(0);
  EXPECT_EQ(events_when_drained(), std::vector<Json>(4, nullptr));
}

}  // namespace
}  // namespace tarvelix::test_support

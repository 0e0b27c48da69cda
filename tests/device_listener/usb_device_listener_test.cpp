// The listener as the page hears it, over stand-in device events: one
// "usb-change" per change, one listener per process, and its failure
// records. Each test ends its listener, so that the next one starts anew.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/standin/device_events_standin.h"
#include "shell/shell.h"
#include "support/eventually.h"
#include "support/host_harness.h"
#include "usb/device_listener.h"

namespace tarvelix::test_support {
namespace {

using platform::DeviceChange;
using platform::DeviceEventsFailure;
using platform::DeviceEventsStep;
using platform::WindowsError;

// The listener belongs to the process, not to this fixture, so one left running would make the
// next test's start() do nothing. TearDown therefore waits for its end, while events_ and host_
// still exist.
class UsbDeviceListener : public testing::Test {
 protected:
  void TearDown() override {
    // Some tests have ended the stream already, so this can be the second end() on the same
    // object.
    events_->end();
    EXPECT_TRUE(eventually([] { return !usb::usb_device_listener_running(); }));
  }

  void start() { usb::start_usb_device_listener(host_.shell(), events_); }
  // A timeout is not reported here: the events so far are returned, and the caller's comparison
  // fails and shows them. Events beyond count are returned too, so a surplus that has already
  // arrived also fails.
  std::vector<Json> changes_once(std::size_t count) {
    eventually([&] { return host_.events("usb-change").size() >= count; });
    return host_.events("usb-change");
  }
  // The records of `name`, as {level, module, message, fields}.
  std::vector<Json> records(const std::string& name) {
    // The page is declared ready and the store waited for before the rows are read; otherwise a
    // record might not be there yet.
    host_.call("telemetry_page_ready");
    EXPECT_TRUE(host_.wait_for_store());
    std::vector<Json> rows;
    for (const auto& row : host_.records(name, 1)) {
      // details_json is text, so it is parsed to compare values and not spacing or key order.
      rows.push_back({{"level", row["level"]},
                      {"module", row["module"]},
                      {"message", row["message"]},
                      {"fields", Json::parse(row["details_json"].get<std::string>())}});
    }
    return rows;
  }
  static Json error_record(const std::string& message) {
    return {{"level", "error"}, {"module", "app::usb"}, {"message", message}, {"fields", Json::object()}};
  }

  std::shared_ptr<platform::standin::DeviceEventsStandin> events_ =
      std::make_shared<platform::standin::DeviceEventsStandin>();
  Host host_;
};

TEST_F(UsbDeviceListener, EveryChangeIsOneEventWithoutData) {
  start();
  ASSERT_TRUE(usb::usb_device_listener_running());
  for (auto change :
       {DeviceChange::arrival, DeviceChange::tree_changed, DeviceChange::removal, DeviceChange::tree_changed}) {
    events_->push(change);
  }
  // Four pushes give four null payloads. The two tree_changed are not merged, and the kind of
  // change does not reach the page.
  EXPECT_EQ(changes_once(4), std::vector<Json>(4, nullptr));
}

TEST_F(UsbDeviceListener, ASecondStartWhileItRunsStartsNothing) {
  start();
  start();
  events_->push(DeviceChange::arrival);
  events_->end();
  // Waiting until the listener is gone makes the counts below final: one opening and one event,
  // although start() was called twice.
  ASSERT_TRUE(eventually([] { return !usb::usb_device_listener_running(); }));
  EXPECT_EQ(events_->opens(), 1);
  EXPECT_EQ(host_.events("usb-change"), std::vector<Json>{nullptr});
}

TEST_F(UsbDeviceListener, OnceItsStreamEndsALaterStartListensAgain) {
  start();
  events_->end();
  // Without this wait the next start() could find the old listener still running and start
  // nothing.
  ASSERT_TRUE(eventually([] { return !usb::usb_device_listener_running(); }));
  start();
  events_->push(DeviceChange::removal);
  EXPECT_EQ(changes_once(1), std::vector<Json>{nullptr});
  EXPECT_EQ(events_->opens(), 2);
}

TEST_F(UsbDeviceListener, AFailedOpeningIsRecordedAndEndsTheListener) {
  struct Case {
    DeviceEventsFailure failure;
    std::string name;
    std::string message;
  };
  // An unregistered receiver is recorded with the bare code, 1410. A receiver that could not be
  // created gets the system's text and the code as an HRESULT: 0x80070000 with 5 in its low bits
  // is 0x80070005.
  const Case cases[] = {
      {{DeviceEventsStep::register_receiver, WindowsError{1410}},
       "native.usb.failed.to.register.usb.listener.window.class",
       "failed to register USB listener window class: WIN32_ERROR(1410)"},
      {{DeviceEventsStep::create_receiver, WindowsError{5}},
       "native.usb.failed.to.create.usb.listener.window",
       "failed to create USB listener window: Access is denied. (0x80070005)"},
  };
  for (const auto& [failure, name, message] : cases) {
    // The failure is set before start(), which leads to the opening. Each round opens once and
    // leaves no listener, so the second round can start and the total is 2.
    events_->fail_open(failure);
    start();
    EXPECT_TRUE(eventually([] { return !usb::usb_device_listener_running(); })) << name;
    EXPECT_EQ(records(name), std::vector<Json>{error_record(message)});
  }
  EXPECT_EQ(events_->opens(), 2);
  EXPECT_EQ(host_.events("usb-change"), std::vector<Json>{});
}

// Unlike a failed opening, this failure leaves the listener running. Two changes pass and there is
// still one record, so it is not written again per change.
TEST_F(UsbDeviceListener, AFailedNotificationRegistrationIsRecordedOnceAndChangesStillArrive) {
  events_->fail_notifications(WindowsError{8});
  start();
  events_->push(DeviceChange::tree_changed);
  events_->push(DeviceChange::arrival);
  EXPECT_EQ(changes_once(2), std::vector<Json>(2, nullptr));
  EXPECT_EQ(records("native.usb.failed.to.register.usb.device.notifications"),
            std::vector<Json>{error_record("failed to register USB device notifications: Not enough memory resources "
                                           "are available to process this command. (0x80070008)")});
  EXPECT_TRUE(usb::usb_device_listener_running());
}

TEST_F(UsbDeviceListener, AChangeAfterTheShellWentIsDropped) {
  start();
  // The shell stops while the listener still runs, so both pushes find no page to tell. The test
  // asks only that the listener still ends when its stream does.
  host_.stop();
  events_->push(DeviceChange::arrival);
  events_->push(DeviceChange::removal);
  events_->end();
  EXPECT_TRUE(eventually([] { return !usb::usb_device_listener_running(); }));
}

}  // namespace
}  // namespace tarvelix::test_support

/*
 * Checks that a web view's load signals, which come in varying order, turn into one "Started" and
 * one "Finished" report per load, each with the right address. Each test feeds the tracker a
 * sequence of calls as a view might make them and compares the recorded reports. No web view is
 * involved.
 */
#include "shell/gtk/page_load_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tarvelix::shell::gtk {
namespace {

using ::testing::ElementsAre;

// The tracker's callback holds this, so a Recorder must stay where it was made.
struct Recorder {
  std::vector<std::string> seen;
  PageLoadTracker tracker{[this](const PageLoad& load) {
    seen.push_back((load.phase == PageLoadPhase::started ? "Started " : "Finished ") + load.url);
  }};
};

TEST(PageLoadTrackerTest, StartedCarriesTheNewAddressOnceItIsKnown) {
  Recorder host_load;  // the host's own load: the address changed before the start
  host_load.tracker.address_changed("a://localhost/1");
  host_load.tracker.started();
  host_load.tracker.committed("a://localhost/1");
  host_load.tracker.finished("a://localhost/1");
  EXPECT_THAT(host_load.seen, ElementsAre("Started a://localhost/1", "Finished a://localhost/1"));

  Recorder page_load;  // the page's own navigation: the address changes after the start
  // The new address is not known yet at this point, so the report has to wait for it. The commit
  // then repeats the address and must not cause a second "Started".
  page_load.tracker.started();
  page_load.tracker.address_changed("a://localhost/2");
  page_load.tracker.committed("a://localhost/2");
  page_load.tracker.finished("a://localhost/2");
  EXPECT_THAT(page_load.seen, ElementsAre("Started a://localhost/2", "Finished a://localhost/2"));
}

// A jump to a section changes the address without a started() call. Neither that change nor the
// finished() after it may be reported.
TEST(PageLoadTrackerTest, AddressChangesOutsideALoadAreNoLoads) {
  Recorder recorder;
  recorder.tracker.address_changed("a://localhost/1#section");
  recorder.tracker.finished("a://localhost/1#section");
  EXPECT_TRUE(recorder.seen.empty());
}

TEST(PageLoadTrackerTest, AFailedLoadReportsItsOwnAddress) {
  Recorder recorder;
  recorder.tracker.started();
  recorder.tracker.failed("a://localhost/missing");
  // The view is back at the previous address when it finishes, but both reports must name the
  // address that failed.
  recorder.tracker.finished("a://localhost/previous");
  EXPECT_THAT(recorder.seen, ElementsAre("Started a://localhost/missing", "Finished a://localhost/missing"));
}

TEST(PageLoadTrackerTest, ALoadCutShortFinishesBeforeTheNextStarts) {
  Recorder recorder;
  recorder.tracker.started();
  recorder.tracker.address_changed("a://localhost/1");
  // The first load never got its finished() call. Its "Finished" must still be reported, with its
  // own address, ahead of the second "Started".
  recorder.tracker.started();
  recorder.tracker.address_changed("a://localhost/2");
  recorder.tracker.finished("a://localhost/2");
  EXPECT_THAT(recorder.seen, ElementsAre("Started a://localhost/1", "Finished a://localhost/1",
                                         "Started a://localhost/2", "Finished a://localhost/2"));
}

}  // namespace
}  // namespace tarvelix::shell::gtk

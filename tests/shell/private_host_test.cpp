/*
 * Checks the mapping between the two spellings of a private page's address: the http form with the
 * scheme as a host name under localhost, and the form with the registered scheme itself. Addresses
 * that do not match exactly must come back unchanged in both directions. A separate check decides
 * which addresses count as the program's own pages.
 */
#include "shell/private_host.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvelix::shell {
namespace {

const std::vector<std::string> kSchemes{"app0123456789abcdef"};

TEST(PrivateHostTest, HostFormMapsToTheRegisteredSchemeAndBack) {
  const PrivateHosts hosts(kSchemes);
  struct Case {
    std::string host_form;
    std::string view_form;
  };
  // The last case has no slash before its query: "localhost?x=1" gains one on the way to the view
  // form.
  for (const Case& c : std::vector<Case>{
           {"http://app0123456789abcdef.localhost/", "app0123456789abcdef://localhost/"},
           {"http://app0123456789abcdef.localhost/a/b.html?x=1#top",
            "app0123456789abcdef://localhost/a/b.html?x=1#top"},
           {"http://app0123456789abcdef.localhost?x=1", "app0123456789abcdef://localhost/?x=1"},
       }) {
    EXPECT_EQ(hosts.to_view_url(c.host_form), c.view_form) << c.host_form;
    // The added slash stays on the way back, so that one case does not return to its first
    // spelling and has its own expected value.
    EXPECT_EQ(hosts.from_view_url(c.view_form), c.host_form.find("localhost?") == std::string::npos
                                                    ? c.host_form
                                                    : "http://app0123456789abcdef.localhost/?x=1");
  }
  // Host names are not case-sensitive.
  EXPECT_EQ(hosts.to_view_url("HTTP://App0123456789ABCDEF.LocalHost/x"), "app0123456789abcdef://localhost/x");
}

TEST(PrivateHostTest, OtherAddressesStayAsTheyAre) {
  const PrivateHosts hosts(kSchemes);
  // Near misses: a longer host name, a port, an unregistered name and https instead of http. The
  // last two have no host form at all.
  for (const std::string url :
       {"http://app0123456789abcdef.localhost.evil/", "http://app0123456789abcdef.localhost:81/",
        "http://other.localhost/", "https://app0123456789abcdef.localhost/", "builtin://localhost/index.html",
        "about:blank"}) {
    EXPECT_EQ(hosts.to_view_url(url), url);
    EXPECT_EQ(hosts.from_view_url(url), url);
  }
}

TEST(PrivateHostTest, OwnPagesAreThoseOfOurSchemesOnLocalhost) {
  const PrivateHosts hosts(kSchemes);
  // The path may be missing. The builtin scheme counts as own although it is not in the list given
  // to PrivateHosts.
  for (const std::string url :
       {"app0123456789abcdef://localhost/", "app0123456789abcdef://localhost", "builtin://localhost/index.html"}) {
    EXPECT_TRUE(hosts.is_own(url)) << url;
  }
  // The host must be exactly "localhost", without a port, and the scheme one of ours. The http
  // form is refused as well, because this check expects the view's spelling. An empty address is
  // nobody's page.
  for (const std::string url :
       {"app0123456789abcdef://other/", "app0123456789abcdef://localhost.evil/", "appffff://localhost/",
        "http://app0123456789abcdef.localhost/", "about:blank", "builtin://localhost:1/", ""}) {
    EXPECT_FALSE(hosts.is_own(url)) << url;
  }
}

}  // namespace
}  // namespace tarvelix::shell

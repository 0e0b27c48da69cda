#pragma once
// The one place where page addresses change form.
//
// The host's own code addresses the web interface the way a Windows web view
// reaches it: "http://<scheme>.localhost/<path>". WebKitGTK cannot answer
// plain http from the program, so the window loads the same page from the
// registered scheme instead: "<scheme>://localhost/<path>". Addresses going
// into the web view are turned into that form (to_view_url); addresses coming
// out of it (page loads) are turned back (from_view_url). Scheme requests keep
// the registered form, so that they route by scheme; a headless fetch of the
// host form is turned into it too, as the window would load it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::shell {

class PrivateHosts {
 public:
  // `schemes`: the registered private schemes; the built-in origin is always ours.
  explicit PrivateHosts(std::span<const std::string> schemes);

  // "http://<scheme>.localhost/p?q" -> "<scheme>://localhost/p?q"; anything
  // else unchanged.
  std::string to_view_url(std::string_view url) const;
  // "<scheme>://localhost/p?q" -> "http://<scheme>.localhost/p?q"; anything
  // else unchanged.
  std::string from_view_url(std::string_view url) const;
  // True for an address of a registered scheme or of the built-in files, in
  // the form the web view loads.
  bool is_own(std::string_view view_url) const;
  // The names the web view must answer: the private schemes and "builtin".
  const std::vector<std::string>& view_schemes() const { return view_schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::vector<std::string> view_schemes_;
};

}  // namespace tarvelix::shell

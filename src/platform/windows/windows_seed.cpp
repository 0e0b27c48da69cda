/*
 * Fills a file system with the folders and the hosts file that the rest of the program expects to
 * find. The folders come first, because the hosts file is written into one of them, and the first
 * failure ends the run with its error, leaving what was already created in place. A second run is
 * harmless: it goes over the folders again and leaves an existing hosts file alone.
 */
#include "platform/windows/windows_seed.h"

#include <string>

#include "platform/windows/windows_path.h"

namespace tarvelix::platform {

std::string_view default_hosts_file_text() {
  return "# hosts: host names that this machine resolves itself.\r\n"
         "#\r\n"
         "# Each entry is an IP address, then one or more host names, on a line of\r\n"
         "# its own, separated by at least one blank or tab. A '#' starts a comment\r\n"
         "# that runs to the end of the line.\r\n"
         "#\r\n"
         "# For example:\r\n"
         "#\r\n"
         "#      192.0.2.17     files.example.com      # a file server\r\n"
         "#      192.0.2.54     printer.example.com    # the office printer\r\n"
         "\r\n"
         "# The DNS client answers localhost itself:\r\n"
         "#\t127.0.0.1       localhost\r\n"
         "#\t::1             localhost\r\n";
}

std::expected<void, WindowsError> seed_windows_folders(FileSystem& files, std::string_view temp_folder) {
  const auto hosts_folder = parse_windows_path(hosts_file_path)->parent().text();
  // C:\Windows and the drivers folder are not in this list, so missing parents are left to
  // create_folders.
  for (const std::string_view folder : {std::string_view("C:\\ProgramData"), std::string_view("C:\\Program Files"),
                                        std::string_view("C:\\Windows\\System32"), std::string_view("C:\\Windows\\INF"),
                                        temp_folder, std::string_view(hosts_folder)}) {
    if (auto created = create_folders(files, folder); !created) return created;
  }
  // Without this test a hosts file edited by the user would be overwritten.
  if (exists(files, hosts_file_path)) return {};
  return files.write_file(hosts_file_path, default_hosts_file_text());
}

}  // namespace tarvelix::platform

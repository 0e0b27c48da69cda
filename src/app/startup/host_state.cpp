#include "app/startup/host_state.h"

#include "app/dispatcher.h"
#include "app/launch/launch_state.h"
#include "machine/market_notification.h"
#include "network/dns_settings_entry.h"
#include "network_quality/network_quality_state.h"
#include "platform/sockets/connect_waits.h"
#include "shell_page/builtin_files.h"
#include "usb/vh_pipe.h"
#include "vpn_client/vpn_client.h"
#include "web_runtime/scheme_serving.h"

namespace tarvelix::app {

std::shared_ptr<HostContext> manage_host_state(shell::Shell& app, std::shared_ptr<platform::Platform> host_platform,
                                               telemetry::Telemetry& telemetry, core::TaskRuntime& runtime,
                                               std::shared_ptr<web_runtime::WebRuntime> web) {
  auto context = std::make_shared<HostContext>(host_platform, telemetry, runtime, app.handle());
  auto probe = std::make_shared<network_quality::NetworkQualityState>();
  // A running measurement ends at once and answers its call.
  context->work.on_stop([probe] { (void)network_quality::cancel(*probe); });
  app.set_builtin_files(shell_page::builtin_shell_files());
  app.manage(context);
  // Looked up once for the whole run, as the host resolves it once.
  app.manage(
      std::make_shared<network::DnsSettingsEntry>(host_platform->dynamic_libraries, host_platform->ip_helper_library));
  app.manage(std::make_shared<vpn_client::VpnClient>(host_platform, telemetry, runtime));
  app.manage(usb::make_vh_pipe(*host_platform));
  // The port probes' connections, which wait together on one thread.
  app.manage(std::make_shared<platform::ConnectWaits>());
  app.manage(std::make_shared<machine::MarketNotifications>(host_platform->tray, telemetry));
  // Where the desktop does not deliver balloon clicks itself, they come as the
  // shell's input.
  if (host_platform->click_balloon) {
    app.on_notification_click(
        [click = host_platform->click_balloon](shell::Shell&, std::uint32_t icon_id) { click(icon_id); });
  }
  app.manage(std::move(host_platform));
  app.manage(std::make_shared<LaunchState>());
  app.manage(std::move(probe));
  app.manage(web);
  app.register_uri_scheme(web->scheme, web_runtime::make_scheme_handler(web));
  app.set_invoke_handler(invoke_handler);
  return context;
}

}  // namespace tarvelix::app

#include "app/app_config.h"

namespace tarvelix::app {

shell::AppConfig application_config() {
  shell::AppConfig config;
  config.product_name = "Tarvelix Technician";
  config.version = "2.0.1";
  config.identifier = "tarvelix";
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = config.product_name;
  main.width = 1366;
  main.height = 768;
  main.transparent = false;
  main.background_color = std::array<std::uint8_t, 4>{247, 248, 255, 255};
  config.windows.push_back(std::move(main));
  config.updater_endpoints.push_back("/web/version/checkUpdate");
  return config;
}

}  // namespace tarvelix::app

#include "app/app_config.h"

namespace tarvelix::app {

shell::AppConfig application_config() {
  shell::AppConfig config;
  config.product_name = "Tarvelix Technician";
  config.version = "2.0.1";
  config.identifier = "tarvelix";
  shell::WindowConfig main;
  main.label = "main";
  main.url = std::string(shell::kBuiltinOrigin) + "/index.html";
  main.title = config.product_name;
  config.windows.push_back(std::move(main));
  config.updater_endpoints.push_back("/web/version/checkUpdate");
  return config;
}

}  // namespace tarvelix::app

#include "app/startup/plugins.h"

#include "app/launch/launch_arguments.h"
#include "app/launch/program_file.h"
#include "core/build_secrets.h"

namespace tarvelix::app {
namespace {

shell::Plugin named(std::string name, core::Json options = nullptr) {
  return {std::move(name), std::move(options), {}, {}};
}

// Process exit is real: the page's exit ends the event loop with its code.
shell::Plugin process_plugin() {
  shell::Plugin plugin = named("process");
  plugin.command = [](shell::Shell& app, std::string_view command, const core::Json& args,
                      shell::Responder& responder) {
    if (command != "exit")
      return responder.reject(
          core::Json("plugin process: " + std::string(command) + " is not available on this platform"));
    const core::Json code = args.value("code", core::Json(0));
    responder.resolve(nullptr);
    app.exit(code.is_number_integer() ? code.get<int>() : 0);
  };
  return plugin;
}

shell::Plugin updater_plugin(const shell::AppConfig& config) {
  core::Json options = core::Json::object();
  options["endpoints"] = config.updater_endpoints;
  options["pubkey"] = core::build_secret("updater_public_key").value_or("");
  return named("updater", std::move(options));
}

}  // namespace

std::vector<shell::Plugin> early_plugins(const shell::AppConfig& config, shell::SecondStart own_start) {
  std::vector<shell::Plugin> plugins;
  plugins.push_back(named("dialog"));
  plugins.push_back(named("http"));
  plugins.push_back(named("process-spawn", true));
  plugins.push_back(named("os"));
  plugins.push_back(process_plugin());
  plugins.push_back(updater_plugin(config));
  plugins.push_back(shell::single_instance_plugin(std::move(own_start), on_second_instance));
  return plugins;
}

std::vector<shell::Plugin> late_plugins() {
  core::Json prevent_default = core::Json::object();
  prevent_default["shortcuts"] = core::Json::array();
  prevent_default["flags"] = 0x3FF;
  return {named("system-info"),
          named("clipboard"),
          named("upload"),
          named("fs"),
          named("shell"),
          named("network-scan"),
          named("prevent-default", std::move(prevent_default))};
}

void on_second_instance(shell::Shell& app, const shell::SecondStart& start) {
  std::vector<std::string> arguments = start.arguments;
  if (!arguments.empty()) arguments.front() = resolved_program_path(arguments.front(), start.working_directory);
  handle_launch_arguments(app, arguments, /*first_start=*/false);
}

}  // namespace tarvelix::app

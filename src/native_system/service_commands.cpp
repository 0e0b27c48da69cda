#include "native_system/service_commands.h"

#include <chrono>
#include <utility>

#include "native_system/service_operations.h"
#include "native_system/service_records.h"
#include "telemetry/native_worker.h"

namespace tarvelix::native_system {
namespace {

// Runs `operation` on a worker, given the platform's service manager and
// clock and the telemetry.
template <class Operation>
auto on_worker(std::string_view command, std::shared_ptr<platform::Platform> platform,
               telemetry::Telemetry& telemetry, Operation operation) {
  return telemetry::run_worker(command, [platform = std::move(platform), &telemetry, operation = std::move(operation)] {
    return operation(*platform->service_manager, *platform->clock, telemetry);
  });
}

// The operation, then its timing record whatever its outcome.
template <class Operation>
ServiceAnswer timed(std::string_view command, std::string_view verb, std::string name,
                    std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry,
                    Operation operation) {
  return on_worker(command, std::move(platform), telemetry,
                   [verb, name = std::move(name), operation = std::move(operation)](
                       platform::ServiceManager& manager, platform::Clock& clock, telemetry::Telemetry& records) {
                     const auto begun = clock.steady_now();
                     auto answer = operation(manager, clock, records, name);
                     const auto elapsed =
                         std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - begun);
                     write_service_timing_record(records, verb, name, answer.code, elapsed.count());
                     return answer;
                   });
}

}  // namespace

ServiceAnswer native_service_query(std::string name, std::shared_ptr<platform::Platform> platform,
                                   telemetry::Telemetry& telemetry) {
  return on_worker("native_service_query", std::move(platform), telemetry,
                   [name = std::move(name)](platform::ServiceManager& manager, platform::Clock&,
                                            telemetry::Telemetry& records) {
                     auto answer = query_service(manager, name);
                     observe_service_answer(records, "query.name.code.elapsed.ms", name, answer);
                     return answer;
                   });
}

std::expected<std::map<std::string, NativeCommandOutput>, std::string> native_service_query_many(
    std::vector<std::string> names, std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry) {
  return on_worker("native_service_query_many", std::move(platform), telemetry,
                   [names = std::move(names)](platform::ServiceManager& manager, platform::Clock&,
                                              telemetry::Telemetry& records) {
                     auto answers = query_services(manager, names);
                     for (const auto& [name, answer] : answers) {
                       observe_service_answer(records, "query.many.count.elapsed.ms", name, answer);
                     }
                     return answers;
                   });
}

ServiceAnswer native_service_config(std::string name, std::shared_ptr<platform::Platform> platform,
                                    telemetry::Telemetry& telemetry) {
  return timed("native_service_config", "config", std::move(name), std::move(platform), telemetry,
               [](auto& manager, auto&, auto&, const std::string& service) {
                 return query_service_config(manager, service);
               });
}

ServiceAnswer native_service_start(std::string name, std::shared_ptr<platform::Platform> platform,
                                   telemetry::Telemetry& telemetry) {
  return timed("native_service_start", "start", std::move(name), std::move(platform), telemetry,
               [](auto& manager, auto& clock, auto& records, const std::string& service) {
                 return start_service(manager, clock, records, service);
               });
}

ServiceAnswer native_service_stop(std::string name, std::shared_ptr<platform::Platform> platform,
                                  telemetry::Telemetry& telemetry) {
  return timed("native_service_stop", "stop", std::move(name), std::move(platform), telemetry,
               [](auto& manager, auto&, auto&, const std::string& service) { return stop_service(manager, service); });
}

ServiceAnswer native_service_create(std::string name, std::string bin_path, std::string display_name,
                                    std::shared_ptr<platform::Platform> platform, telemetry::Telemetry& telemetry) {
  return timed("native_service_create", "create", std::move(name), std::move(platform), telemetry,
               [bin_path = std::move(bin_path), display_name = std::move(display_name)](
                   auto& manager, auto&, auto&, const std::string& service) {
                 return create_service(manager, service, bin_path, display_name);
               });
}

ServiceAnswer native_service_delete(std::string name, std::shared_ptr<platform::Platform> platform,
                                    telemetry::Telemetry& telemetry) {
  return timed("native_service_delete", "delete", std::move(name), std::move(platform), telemetry,
               [](auto& manager, auto&, auto&, const std::string& service) {
                 return delete_service(manager, service);
               });
}

}  // namespace tarvelix::native_system

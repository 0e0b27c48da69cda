/*
 * Looks variables up in a map fixed at construction, without touching the process environment;
 * get() leaves the choice of match to VariableMatch.
 */
#include "platform/testing/memory_environment.h"
#include "platform/environment.h"
#include "platform/windows/variable_match.h"

namespace tarvelix::platform {
namespace {

class MemoryEnvironment final : public Environment {
 public:
  explicit MemoryEnvironment(std::map<std::string, std::string> variables) : variables_(std::move(variables)) {}

  std::optional<std::string> get(std::string_view name) const override {
    VariableMatch match(name);
    // Offers every entry, in the map's key order, instead of calling find(), because the matching
    // rule belongs to VariableMatch and not to the map.
    for (const auto& [variable, value] : variables_) match.consider(variable, value);
    return match.value();
  }

 private:
  const std::map<std::string, std::string> variables_;
};

}  // namespace

std::shared_ptr<Environment> make_memory_environment(std::map<std::string, std::string> variables) {
  return std::make_shared<MemoryEnvironment>(std::move(variables));
}

}  // namespace tarvelix::platform

#include "platform/standin/processes_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tarvelix::platform::standin {
namespace {

using core::Json;

constexpr std::array<std::pair<ProcessAccess, std::string_view>, 3> access_names{{
    {ProcessAccess::full, "full"},
    {ProcessAccess::no_terminate, "no_terminate"},
    {ProcessAccess::none, "none"},
}};

template <class T>
using Result = std::expected<T, std::string>;

Json process_to_json(const StandinProcess& process) {
  Json json{{"pid", process.entry.pid},
            {"parentPid", process.entry.parent_pid},
            {"imageName", process.entry.image_name}};
  if (process.access != ProcessAccess::full) {
    json["access"] = std::ranges::find(access_names, process.access, &std::pair<ProcessAccess, std::string_view>::first)->second;
  }
  return json;
}

Json program_to_json(const ScriptedProgram& program) {
  Json json = Json::object();
  if (program.hangs) {
    json["hangs"] = true;
  } else if (program.answer.signal) {
    json["signal"] = *program.answer.signal;
  } else {
    json["exitCode"] = program.answer.exit_code.value_or(0);
  }
  if (!program.answer.stdout_text.empty()) json["stdout"] = program.answer.stdout_text;
  if (!program.answer.stderr_text.empty()) json["stderr"] = program.answer.stderr_text;
  return json;
}

Result<std::uint32_t> u32_member(const Json& json, const char* name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_number_unsigned() ||
      found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(name) + " must be an unsigned 32-bit number");
  }
  return found->get<std::uint32_t>();
}

Result<std::string> text_member(const Json& json, const char* name, bool required) {
  const auto found = json.find(name);
  if (found == json.end() && !required) return std::string();
  if (found == json.end() || !found->is_string()) {
    return std::unexpected(std::string(name) + " must be a text");
  }
  return found->get<std::string>();
}

Result<ProcessAccess> access_from_json(const Json& json) {
  const auto found = json.find("access");
  if (found == json.end()) return ProcessAccess::full;
  const auto name = found->is_string() ? found->get<std::string>() : std::string();
  const auto known = std::ranges::find(access_names, name, &std::pair<ProcessAccess, std::string_view>::second);
  if (known == access_names.end()) {
    return std::unexpected(std::string("access must be \"full\", \"no_terminate\" or \"none\""));
  }
  return known->first;
}

Result<void> load_process(ProcessTable& table, const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  const auto pid = u32_member(json, "pid");
  if (!pid) return std::unexpected(pid.error());
  const auto parent_pid = u32_member(json, "parentPid");
  if (!parent_pid) return std::unexpected(parent_pid.error());
  auto image_name = text_member(json, "imageName", true);
  if (!image_name) return std::unexpected(image_name.error());
  const auto access = access_from_json(json);
  if (!access) return std::unexpected(access.error());
  if (!table.start(*pid, *parent_pid, *std::move(image_name), *access)) {
    return std::unexpected("pid " + std::to_string(*pid) + " is listed twice");
  }
  return {};
}

Result<int> int_member(const Json& json, const char* name) {
  const auto& value = json.at(name);
  if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
      value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return std::unexpected(std::string(name) + " must be a 32-bit integer");
  }
  return value.get<int>();
}

Result<ScriptedProgram> program_from_json(const std::string& path, const Json& json) {
  if (!json.is_object()) return std::unexpected(std::string("must be an object"));
  ScriptedProgram program{.path = path};
  const auto outcomes = json.count("exitCode") + json.count("signal") + json.count("hangs");
  if (outcomes != 1) {
    return std::unexpected(std::string("needs exactly one of exitCode, signal and hangs"));
  }
  if (json.contains("hangs")) {
    if (json["hangs"] != true) return std::unexpected(std::string("hangs must be true"));
    program.hangs = true;
  } else {
    const char* name = json.contains("signal") ? "signal" : "exitCode";
    const auto number = int_member(json, name);
    if (!number) return std::unexpected(number.error());
    (json.contains("signal") ? program.answer.signal : program.answer.exit_code) = *number;
  }
  auto stdout_text = text_member(json, "stdout", false);
  if (!stdout_text) return std::unexpected(stdout_text.error());
  auto stderr_text = text_member(json, "stderr", false);
  if (!stderr_text) return std::unexpected(stderr_text.error());
  program.answer.stdout_text = *std::move(stdout_text);
  program.answer.stderr_text = *std::move(stderr_text);
  return program;
}

}  // namespace

Json processes_to_json(const ProcessTable& table) {
  Json processes = Json::array();
  for (const auto& process : table.processes()) processes.push_back(process_to_json(process));
  Json programs = Json::object();
  for (const auto& [key, program] : table.programs()) {
    programs[program.path] = program_to_json(program);
  }
  return Json{{"processes", std::move(processes)}, {"programs", std::move(programs)}};
}

std::expected<ProcessTable, std::string> processes_from_json(const Json& section) {
  if (section.is_null()) return ProcessTable();
  if (!section.is_object()) {
    return std::unexpected(std::string("processes must be an object"));
  }
  auto table = ProcessTable::empty();
  const auto processes = section.find("processes");
  if (processes != section.end()) {
    if (!processes->is_array()) return std::unexpected(std::string("processes must be a list"));
    for (std::size_t i = 0; i < processes->size(); ++i) {
      if (auto loaded = load_process(table, (*processes)[i]); !loaded) {
        return std::unexpected("process " + std::to_string(i) + ": " + loaded.error());
      }
    }
  }
  const auto programs = section.find("programs");
  if (programs != section.end()) {
    if (!programs->is_object()) return std::unexpected(std::string("programs must be an object"));
    for (const auto& [path, json] : programs->items()) {
      auto program = program_from_json(path, json);
      if (program && table.programs().contains(ProcessTable::program_key(path))) {
        program = std::unexpected(std::string("is listed twice"));
      } else if (program && !table.script(*program)) {
        program = std::unexpected(std::string("is not a drive path (C:\\...)"));
      }
      if (!program) return std::unexpected("program \"" + path + "\": " + program.error());
    }
  }
  return table;
}

}  // namespace tarvelix::platform::standin

#include "platform/standin/processes_json.h"

#include <array>
#include <utility>

#include "platform/standin/json_members.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;

constexpr std::array<std::pair<ProcessAccess, std::string_view>, 3> access_names{{
    {ProcessAccess::full, "full"},
    {ProcessAccess::no_terminate, "no_terminate"},
    {ProcessAccess::none, "none"},
}};

Json process_to_json(const StandinProcess& process) {
  Json json{
      {"pid", process.entry.pid}, {"parentPid", process.entry.parent_pid}, {"imageName", process.entry.image_name}};
  if (process.access != ProcessAccess::full) {
    json["access"] = name_of(process.access, access_names);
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

const decode::RecordDecoder<StandinProcess>& process_decoder() {
  using P = StandinProcess;
  static const auto decoder =
      decode::RecordDecoder<P>("ListedProcess")
          .stored_form()
          .required("pid", nested(&P::entry, &ProcessEntry::pid), u32)
          .required("parentPid", nested(&P::entry, &ProcessEntry::parent_pid), u32)
          .required("imageName", nested(&P::entry, &ProcessEntry::image_name), text)
          .defaulted("access", &P::access, [](const Json& v) { return named_value(v, access_names); });
  return decoder;
}

Result<void> load_process(ProcessTable& table, const Json& json) {
  auto process = process_decoder()(json);
  if (!process) return std::unexpected(process.error());
  auto& entry = process->entry;
  if (!table.start(entry.pid, entry.parent_pid, std::move(entry.image_name), process->access)) {
    return std::unexpected("pid " + std::to_string(entry.pid) + " is listed twice");
  }
  return {};
}

Result<bool> hangs(const Json& value) {
  auto hangs = decode::boolean(value);
  if (hangs && !*hangs) return std::unexpected(decode::invalid_value(value, "`true`"));
  return hangs;
}

const decode::RecordDecoder<ScriptedProgram>& program_decoder() {
  static const auto decoder =
      decode::RecordDecoder<ScriptedProgram>("ScriptedProgram")
          .stored_form()
          .defaulted("exitCode", nested(&ScriptedProgram::answer, &RunResult::exit_code), decode::integer<int>)
          .defaulted("signal", nested(&ScriptedProgram::answer, &RunResult::signal), decode::integer<int>)
          .defaulted("hangs", &ScriptedProgram::hangs, hangs)
          .defaulted("stdout", nested(&ScriptedProgram::answer, &RunResult::stdout_text), text)
          .defaulted("stderr", nested(&ScriptedProgram::answer, &RunResult::stderr_text), text);
  return decoder;
}

Result<ScriptedProgram> program_from_json(const std::string& path, const Json& json) {
  auto program = program_decoder()(json);
  if (!program) return program;
  // The record shows which were given: a given "hangs" is true, a given number never null.
  if (program->answer.exit_code.has_value() + program->answer.signal.has_value() + program->hangs != 1) {
    return std::unexpected(std::string("needs exactly one of `exitCode`, `signal` and `hangs`"));
  }
  program->path = path;
  return program;
}

Result<void> load_processes(const Json& value, ProcessTable& table) {
  if (!value.is_array()) return std::unexpected(decode::invalid_type(value, "a sequence"));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto loaded = load_process(table, value[i]); !loaded) {
      return std::unexpected("process " + std::to_string(i) + ": " + loaded.error());
    }
  }
  return {};
}

Result<void> load_programs(const Json& value, ProcessTable& table) {
  if (!value.is_object()) return std::unexpected(decode::invalid_type(value, "a map of programs by path"));
  for (const auto& [path, json] : value.items()) {
    auto program = program_from_json(path, json);
    if (program && table.programs().contains(ProcessTable::program_key(path))) {
      program = std::unexpected(std::string("is listed twice"));
    } else if (program && !table.script(*program)) {
      program = std::unexpected(std::string("is not a drive path (C:\\...)"));
    }
    if (!program) return std::unexpected("program \"" + path + "\": " + program.error());
  }
  return {};
}

const decode::RecordDecoder<ProcessTable>& section_decoder() {
  static const auto decoder = decode::RecordDecoder<ProcessTable>("Processes")
                                  .stored_form()
                                  .starting_with(ProcessTable::empty())
                                  .defaulted("processes", load_processes)
                                  .defaulted("programs", load_programs);
  return decoder;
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
  return section_decoder()(section);
}

}  // namespace tarvelix::platform::standin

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

constexpr auto process_fields = core::fields(
    core::field("pid", nested(&StandinProcess::entry, &ProcessEntry::pid), u32, core::required),
    core::field("parentPid", nested(&StandinProcess::entry, &ProcessEntry::parent_pid), u32, core::required),
    core::field("imageName", nested(&StandinProcess::entry, &ProcessEntry::image_name), text, core::required),
    core::field("access", &StandinProcess::access, named(access_names), core::omissible));

const decode::RecordDecoder<StandinProcess>& process_decoder() {
  static const auto decoder = stored_decoder<StandinProcess>("ListedProcess", process_fields, false);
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

constexpr auto program_fields = core::fields(
    core::field("exitCode", nested(&ScriptedProgram::answer, &RunResult::exit_code), decode::integer<int>,
                core::omissible),
    core::field("signal", nested(&ScriptedProgram::answer, &RunResult::signal), decode::integer<int>, core::omissible),
    core::field("hangs", &ScriptedProgram::hangs, hangs, core::omissible),
    core::field("stdout", nested(&ScriptedProgram::answer, &RunResult::stdout_text), text, core::omissible),
    core::field("stderr", nested(&ScriptedProgram::answer, &RunResult::stderr_text), text, core::omissible));

const decode::RecordDecoder<ScriptedProgram>& program_decoder() {
  static const auto decoder = stored_decoder<ScriptedProgram>("ScriptedProgram", program_fields, false);
  return decoder;
}

Result<ScriptedProgram> program_from_json(const std::string& path, const Json& json) {
  auto program = program_decoder()(json);
  if (!program) return program;
  // The record shows which were given: hangs is true only when given, a given number is never null.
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

Json processes_of(const ProcessTable& table) {
  Json processes = Json::array();
  for (const auto& process : table.processes()) processes.push_back(core::record_json(process, process_fields));
  return processes;
}

// A program as it is written: with its one answer, which is the exit code 0
// when it was scripted with none.
ScriptedProgram with_one_answer(ScriptedProgram program) {
  auto& answer = program.answer;
  if (program.hangs) {
    answer.exit_code = answer.signal = std::nullopt;
  } else if (answer.signal) {
    answer.exit_code = std::nullopt;
  } else {
    answer.exit_code = answer.exit_code.value_or(0);
  }
  return program;
}

Json programs_of(const ProcessTable& table) {
  Json programs = Json::object();
  for (const auto& [key, program] : table.programs()) {
    programs[program.path] = core::record_json(with_one_answer(program), program_fields);
  }
  return programs;
}

// Loading fills the table through its own calls, which refuse what it cannot hold.
constexpr auto section_fields = core::fields(
    core::field("processes", core::whole_record, core::codec(load_processes, processes_of), core::defaulted),
    core::field("programs", core::whole_record, core::codec(load_programs, programs_of), core::defaulted));

const decode::RecordDecoder<ProcessTable>& section_decoder() {
  static const auto decoder =
      stored_decoder<ProcessTable>("Processes", section_fields, false).starting_with(ProcessTable::empty());
  return decoder;
}

}  // namespace

Json processes_to_json(const ProcessTable& table) { return core::record_json(table, section_fields); }

std::expected<ProcessTable, std::string> processes_from_json(const Json& section) {
  if (section.is_null()) return ProcessTable();
  return section_decoder()(section);
}

}  // namespace tarvelix::platform::standin

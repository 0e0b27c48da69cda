#pragma once
// The stand-in processes' form in the machine file:
//   { "processes": [
//       { "pid": 0, "parentPid": 0, "imageName": "[System Process]" },
//       { "pid": 4, "parentPid": 0, "imageName": "System", "access": "none" } ],
//     "programs": {
//       "C:\\Windows\\System32\\tool.exe": { "exitCode": 0, "stdout": "done\r\n" },
//       "C:\\Tools\\crash.exe": { "signal": 11, "stderr": "..." },
//       "C:\\Tools\\stuck.exe": { "hangs": true } } }
// "access" is "full" (left out), "no_terminate" or "none". A program has
// exactly one of "exitCode", "signal" and "hangs"; "stdout" and "stderr" are
// empty when left out. The table keeps its order; start times are given
// afresh on loading. No section at all is Windows' own two processes.

#include <expected>
#include <string>

#include "core/json.h"
#include "platform/standin/process_table.h"

namespace tarvelix::platform::standin {

core::Json processes_to_json(const ProcessTable& table);

// The error names the entry at fault.
std::expected<ProcessTable, std::string> processes_from_json(const core::Json& section);

}  // namespace tarvelix::platform::standin

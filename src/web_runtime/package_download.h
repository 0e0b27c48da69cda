#pragma once
// The package stage of a refresh run: download into "3" with the SHA-256
// computed as the bytes arrive, verification, extraction into "1" and
// activation.

#include <stop_token>

#include "shell/shell.h"
#include "telemetry/telemetry.h"
#include "web_runtime/file_io.h"
#include "web_runtime/web_runtime.h"
#include "web_runtime/web_version.h"

namespace tarvelix::web_runtime {

// Reports "downloading" states per chunk; its start-up phases go to
// `telemetry`; `stop` ends the transfer. Errors besides those of the HTTP
// client, the file system, extraction and activation: "web package sha256
// mismatch" and the size limit's text.
Outcome download_web_package(telemetry::Telemetry& telemetry, const shell::ShellHandle& app, WebRuntime& runtime,
                             const WebVersion& published, const std::stop_token& stop);

}  // namespace tarvelix::web_runtime

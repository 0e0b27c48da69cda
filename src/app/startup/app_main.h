#pragma once

namespace tarvelix::app {

// The process entry: start-up in order, then the event loop. Returns the
// process's exit code (101 for a fatal start-up failure).
int app_main(int argc, char** argv);

}  // namespace tarvelix::app

// Process entry of the host.

#include "app/startup/app_main.h"

int main(int argc, char** argv) { return tarvelix::app::app_main(argc, argv); }

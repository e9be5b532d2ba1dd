#pragma once
// vestrel demo: a whole run against the embedded simulator (a generated account on 127.0.0.1, a login through
// its form), and a check of the account afterwards. Builds without the simulator (Windows) say where to find
// one instead.

#include "cli/client.h"
#include "cli/options.h"

namespace vestrel::cli {

int demo_command(RunSettings settings, Console& console, const ClientHooks& hooks);

} // namespace vestrel::cli

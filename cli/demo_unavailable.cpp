// vestrel demo where the build holds no simulator (it serves over cpp-httplib, built for Linux only).
#include "cli/demo.h"

#include <string>

namespace vestrel::cli {

int demo_command(RunSettings, Console& console, const ClientHooks&) {
    console.write_err("vestrel demo: the embedded simulator is part of the Linux build only; run nimbara-sim "
                      "and \"vestrel run --service http://127.0.0.1:PORT\" instead" +
                      std::string(console.line_end()));
    return exit_unavailable;
}

} // namespace vestrel::cli

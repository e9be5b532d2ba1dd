#pragma once
// What the stages of the slimming run share beyond engine/slimming.h: the token's pattern and the texts of
// log lines. For the engine's own files only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vestrel::slimming_detail {

// The token as the home page writes it: "bdstoken":"VALUE", the shortest value up to the next quote.
inline constexpr std::string_view token_pattern = "\"bdstoken\":\"(.*?)\"";

// How much of a service's answer a log line shows.
inline constexpr std::size_t logged_answer_bytes = 300;

// A request without its own time-out still ends within this many seconds in all.
inline constexpr int default_deadline_seconds = 60;

// An answer cut to logged_answer_bytes (at the start of a UTF-8 sequence), "..." after a cut.
std::string cut_answer(const std::string& answer);

// A path as a log line shows it: control bytes (a NUL among them) written as \xNN.
std::string printable_path(const std::string& path);

} // namespace vestrel::slimming_detail

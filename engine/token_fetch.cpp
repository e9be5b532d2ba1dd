// The token fetch: the home page, and the anti-forgery token it carries.
#include "engine/slimming.h"

#include "engine/slimming_internal.h"
#include "script/regex_object.h"

namespace vestrel {

using namespace slimming_detail;

void SlimmingRun::fetch_token() {
    RegexObject regex;
    const HttpResponse page =
        send(home_page_url(options_.origin), HttpMethod::get, {}, &state_.login_cookies);
    regex.execute(token_pattern, page.text);
    std::string token = regex.submatch_text(1, 1);
    state_.page_token = token;
    state_.token_state.store(token.empty() ? TokenState::missing : TokenState::stored);
}

} // namespace vestrel

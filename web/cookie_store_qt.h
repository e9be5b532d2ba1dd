#pragma once
// The login browser's cookie store on Linux: the cookies of one Qt WebEngine profile (off the record, so they
// live in memory only). Qt reports the profile's cookies, HttpOnly ones included, through signals; the store
// keeps a mirror of them and answers reads from it, with the WinINet-like contract of CookieStore.
//
// Window thread only. Chromium applies a change on its own thread and reports it later, so a read first waits
// for the changes asked so far to come back (the round trip of a marker cookie), and a write until the mirror
// shows it; each wait is bounded, and user input is held meanwhile while other events go on. The profile's
// store comes alive with its first page: make the browser's page before using the store.

#include "web/cookie_store.h"

#include <memory>

class QWebEngineProfile;

namespace vestrel {

std::unique_ptr<CookieStore> make_qt_cookie_store(QWebEngineProfile& profile);

} // namespace vestrel

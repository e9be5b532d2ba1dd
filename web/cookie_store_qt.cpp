/*
 * Mirrors a Qt WebEngine profile's cookie store in memory, so that synchronous get and set calls
 * can answer from it. The constructor subscribes to the store's added and removed signals, which
 * keep cookies_ current, and then asks for every cookie to be loaded. Each read or write calls
 * settle. It sets a marker cookie on a host of its own with a rising number, then runs a local
 * event loop until the added signal reports that number back. Writes also wait, within bounds,
 * until the mirror shows the change.
 */
#include "web/cookie_store_qt.h"

#include "text/ascii_text.h"
#include "web/cookies.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkCookie>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vestrel {

namespace {

// The marker cookie's own host, one no page can reach; it never enters the mirror.
const char* const sync_origin = "http://cookie-sync.vestrel.invalid";
// Compared with the reported domain of the marker, which is set without a domain attribute and so
// carries no leading dot.
const char* const sync_host = "cookie-sync.vestrel.invalid";
const char* const sync_name = "vestrel-sync";
// Bound on waiting for the marker to come back; after it, settle returns even without
// confirmation.
constexpr int sync_timeout_ms = 3000;
// Extra time allowed after the marker is confirmed while the awaited change is still not seen in
// the mirror.
constexpr int change_grace_ms = 1000;

// One mirrored cookie; name, domain and path together identify it, as erase matches them.
struct MirroredCookie {
    std::string name;
    std::string value;
    std::string domain; // as Chromium reports it: lower case, a leading "." for a domain cookie
    std::string path;
    bool http_only = false;
};

std::string to_text(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string to_text(const QString& text) {
    return to_text(text.toUtf8());
}

// A cookie without a path is mirrored with "/", the same default set_cookie gives before storing
// one.
MirroredCookie mirrored(const QNetworkCookie& cookie) {
    return {to_text(cookie.name()), to_text(cookie.value()), ascii::lower(to_text(cookie.domain())),
            cookie.path().isEmpty() ? std::string("/") : to_text(cookie.path()), cookie.isHttpOnly()};
}

// Example: domain ".h.example" matches host "h.example" and "a.h.example" but not "xh.example",
// since the dot is part of the suffix; a domain without a leading dot must equal the host exactly.
bool domain_matches(const std::string& host, const std::string& domain) {
    if (domain.empty() || domain.front() != '.')
        return host == domain;
    const std::string bare = domain.substr(1);
    return host == bare || host.ends_with(domain);
}

std::string request_path(const std::string& url) {
    std::size_t scheme = url.find("://");
    std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

class QtCookieStore final : public CookieStore {
public:
    explicit QtCookieStore(QWebEngineProfile& profile) : store_(profile.cookieStore()) {
        QObject::connect(store_, &QWebEngineCookieStore::cookieAdded, &context_,
                         [this](const QNetworkCookie& cookie) { added(cookie); });
        QObject::connect(store_, &QWebEngineCookieStore::cookieRemoved, &context_,
                         [this](const QNetworkCookie& cookie) { removed(cookie); });
        // The cookies already held are reported through cookieAdded, which fills the mirror.
        store_->loadAllCookies();
    }

    // Joins with "; " the name=value pairs of each mirrored cookie whose domain covers the URL's
    // host and whose path starts the URL's path. HttpOnly cookies are skipped unless asked for,
    // and nullopt is returned when nothing matches. The order is the mirror's, where a re-added
    // cookie moves to the end.
    std::optional<std::string> get_cookies(const std::string& url, bool include_http_only) override {
        settle();
        const std::string host = url_domain(url, false, false);
        const std::string path = request_path(url);
        std::string out;
        // Secure cookies count too: the store is addressed as "http://host" whatever the service's scheme.
        for (const MirroredCookie& c : cookies_) {
            if ((c.http_only && !include_http_only) || !domain_matches(host, c.domain) ||
                !path.starts_with(c.path))
                continue;
            if (!out.empty())
                out += "; ";
            out += c.name + "=" + c.value;
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

    // Fails on an empty host or name, on a parse that yields anything but one cookie, or on a
    // domain that does not cover the host. An expiry in the past deletes instead of setting.
    // Returns whether the mirror then holds that name with the new value for the host.
    bool set_cookie(const std::string& url, const std::string& name, const std::string& data,
                    bool http_only) override {
        const std::string host = url_domain(url, false, false);
        if (host.empty() || name.empty())
            return false;
        const QList<QNetworkCookie> parsed =
            QNetworkCookie::parseCookies(QByteArray::fromStdString(name + "=" + data));
        if (parsed.size() != 1)
            return false;
        QNetworkCookie cookie = parsed.front();
        if (!cookie.domain().isEmpty()) {
            // A domain must cover the host that sets it, as the browser requires.
            std::string domain = ascii::lower(to_text(cookie.domain()));
            // Example: host "a.h.example" accepts ".h.example" and "a.h.example" but not
            // "b.h.example"; the dot is dropped first so both forms compare alike.
            if (domain.front() == '.')
                domain.erase(0, 1);
            if (!(host == domain || host.ends_with("." + domain)))
                return false;
        }
        const QUrl origin(QString::fromStdString(url));
        if (cookie.expirationDate().isValid() && cookie.expirationDate() <= QDateTime::currentDateTimeUtc()) {
            // Deletion: every cookie of that name the URL would receive, host-only and domain alike.
            store_->deleteCookie(QNetworkCookie(cookie.name()), origin);
            // Waits until no cookie of that name covers the host, or until the grace time runs
            // out; true is returned either way.
            settle([&] { return !holds(host, name, nullptr); });
            return true;
        }
        // The flag can only be added here; data that already says HttpOnly keeps it.
        if (http_only)
            cookie.setHttpOnly(true);
        if (cookie.path().isEmpty())
            cookie.setPath(QStringLiteral("/"));
        store_->setCookie(cookie, origin);
        const std::string value = to_text(cookie.value());
        settle([&] { return holds(host, name, &value); });
        // settle returns once its bounds pass even if the cookie never shows up, so the mirror is
        // checked again rather than assumed.
        return holds(host, name, &value);
    }

private:
    // The marker never enters the mirror. Its number only raises confirmed_, taking the larger so
    // that a late older marker cannot lower it. The "0" prefix makes an empty or non-numeric value
    // read as 0 instead of throwing. A cookie with the same name, domain and path replaces the old
    // entry.
    void added(const QNetworkCookie& cookie) {
        MirroredCookie c = mirrored(cookie);
        if (c.domain == sync_host) {
            if (c.name == sync_name) {
                confirmed_ = std::max<std::uint64_t>(confirmed_, std::stoull("0" + c.value));
            }
            return;
        }
        erase(c);
        cookies_.push_back(std::move(c));
    }

    void removed(const QNetworkCookie& cookie) {
        MirroredCookie c = mirrored(cookie);
        if (c.domain != sync_host)
            erase(c);
    }

    void erase(const MirroredCookie& c) {
        std::erase_if(cookies_, [&](const MirroredCookie& m) {
            return m.name == c.name && m.domain == c.domain && m.path == c.path;
        });
    }

    // Waits, handling events but not the user's input, until Chromium has reported the marker set to a new
    // value and then until `done` holds (a change asked before the marker may still be reported after it:
    // deletions are), each wait bounded.
    void settle(const std::function<bool()>& done = {}) {
        // Each call takes a new number, so a marker from an earlier call reported now cannot end
        // this wait.
        const std::uint64_t mine = ++requested_;
        QNetworkCookie marker(sync_name, QByteArray::number(static_cast<qulonglong>(mine)));
        marker.setPath(QStringLiteral("/"));
        store_->setCookie(marker, QUrl(QString::fromLatin1(sync_origin)));
        const QDeadlineTimer marker_deadline(sync_timeout_ms);
        QDeadlineTimer change_deadline(QDeadlineTimer::Forever);
        // Until the marker is confirmed, only the marker deadline ends the wait. After that, done
        // ends it, or else a grace deadline started at the first check after confirmation.
        auto finished = [&] {
            if (confirmed_ < mine)
                return marker_deadline.hasExpired();
            if (!done || done())
                return true;
            if (change_deadline.isForever())
                change_deadline = QDeadlineTimer(change_grace_ms);
            return change_deadline.hasExpired();
        };
        if (finished())
            return;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (finished())
                loop.quit();
        });
        // Polled every 2 ms; the store's signals are delivered while loop.exec runs, and a poll
        // sees their effect within that time.
        poll.start(2);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    // Whether a mirrored cookie of that name covers the host, with that value when value is given;
    // the path is not compared.
    bool holds(const std::string& host, const std::string& name, const std::string* value) const {
        for (const MirroredCookie& c : cookies_)
            if (c.name == name && (value == nullptr || c.value == *value) && domain_matches(host, c.domain))
                return true;
        return false;
    }

    QWebEngineCookieStore* store_;
    // Destroying it disconnects the store's signals, so the lambdas capturing this do not outlive
    // the object.
    QObject context_; // the connections' lifetime
    std::vector<MirroredCookie> cookies_;
    // requested_ is the last marker number sent and confirmed_ the highest reported back; settle
    // waits for confirmed_ to reach its own number.
    std::uint64_t requested_ = 0;
    std::uint64_t confirmed_ = 0;
};

} // namespace

std::unique_ptr<CookieStore> make_qt_cookie_store(QWebEngineProfile& profile) {
    return std::make_unique<QtCookieStore>(profile);
}

} // namespace vestrel

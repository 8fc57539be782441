#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace korvel {

// Posts a JSON body and reports the HTTP status, through libcurl. TLS peers and host names are
// verified; redirects are not followed.
struct CurlJSONPoster {
    struct Request {
        std::string url;
        std::string body;
        // Only HTTPS unless this is set (a loopback server in tests).
        bool allowPlainHTTP = false;
        std::chrono::milliseconds timeout{30000};
        // Checked while the request runs; true abandons it.
        const std::atomic<bool>* abandon = nullptr;
    };

    struct Result {
        std::optional<long> status; // none: no answer (connection, TLS, time-out, abandoned)
        std::string error;

        bool succeeded() const { return status && *status >= 200 && *status < 300; }
    };

    static Result post(const Request& request);
};

} // namespace korvel

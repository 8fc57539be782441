/*
 * Sends one JSON body to a URL with libcurl's easy interface, creating a fresh transfer per call,
 * and returns either the HTTP status or an error text. The response body is read and thrown away,
 * redirects are not followed and TLS peer and host checks are on. A caller may pass an atomic flag
 * in the request; the progress callback polls it during the transfer and aborts the transfer once
 * it reads true.
 */
#include "KorvelObservability/CurlJSONPoster.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace korvel {

namespace {

// call_once makes the library's global setup happen once per process even when several threads
// post at the same time.
void curlPosterGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Claiming every byte as consumed lets the transfer complete; returning less would make curl fail
// it.
std::size_t curlPosterDiscardBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A nonzero return aborts the transfer with an error; a null flag never aborts.
int curlPosterProgress(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* flag = static_cast<const std::atomic<bool>*>(abandon);
    return flag != nullptr && flag->load() ? 1 : 0;
}

struct CurlPosterHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct CurlPosterListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

CurlJSONPoster::Result CurlJSONPoster::post(const Request& request) {
    curlPosterGlobalInit();
    // The owner cleans up the transfer on each return path below.
    std::unique_ptr<CURL, CurlPosterHandleDeleter> handle(curl_easy_init());
    if (!handle) return {std::nullopt, "cannot create a transfer"};
    CURL* curl = handle.get();

    std::unique_ptr<curl_slist, CurlPosterListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    // Each append returns the list's head, which is released and then taken back so the list stays
    // owned by one pointer.
    headers.reset(curl_slist_append(headers.release(), "Accept: application/json"));
    // curl would otherwise send "Expect: 100-continue" for larger bodies and wait for an answer.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    // Zeroed so an empty buffer after a failure means curl left no detail and the generic code
    // text is used instead.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allowPlainHTTP ? "http,https" : "https");
    // A 3xx answer is therefore reported as the status itself.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals are not safe in a process with other threads; time-outs use the threaded resolver.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl reads the body from the request's own storage, which stays alive until
    // curl_easy_perform returns; the explicit size lets the body hold any bytes, NUL included.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvel-analytics/1");
    // The same limit bounds the connect phase and the whole transfer; with curl a value of 0 means
    // no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlPosterDiscardBody);
    // Progress must be switched on, or curl never calls curlPosterProgress and the abandon flag is
    // not polled.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curlPosterProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.abandon));

    // Blocks until the transfer completes, fails, times out or is abandoned.
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        return {std::nullopt, errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code)};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Any answer, 4xx and 5xx included, returns its status with an empty error text; judging it is
    // left to the caller.
    return {status, {}};
}

} // namespace korvel

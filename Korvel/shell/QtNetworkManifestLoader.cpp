/*
 * Loads a manifest with Qt Network and hands the answer to an awaiting coroutine. load creates the
 * manager on first use, sends a GET and suspends on a checked continuation. Handlers on the reply
 * abort it once its size passes the cap, and the finished handler turns it into a ManifestResponse
 * or a LoadError. makeManifestLoader wraps one shared loader in a function whose coroutine frames
 * keep it alive until each request ends.
 */
#include "Korvel/shell/QtNetworkManifestLoader.h"

#include "concurrency/CheckedContinuation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <string>
#include <utility>

namespace korvel {

struct QtNetworkManifestLoader::Network {
    QNetworkAccessManager manager;

    // Requests still open end here as load errors, before the manager takes their replies away.
    ~Network() {
        for (auto* reply : manager.findChildren<QNetworkReply*>()) reply->abort();
    }
};

namespace {

using ManifestResponse = ExternalDownloadUpdaterService::ManifestResponse;

// Qt reports an HTTP 4xx or 5xx answer as a content or server error; such an answer is still a
// response, which the check judges by its status.
bool manifestReplyErrorIsHTTPStatus(QNetworkReply::NetworkError error) {
    const auto code = static_cast<int>(error);
    // Qt's content errors are 201...299 and its server errors are 401...499. Protocol errors
    // (301...399) and network errors stay load errors even when a status is present.
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

void finishManifestReply(QNetworkReply& reply, const CheckedContinuation<ManifestResponse>& continuation,
                         bool tooLarge) {
    // A small answer may arrive whole before its progress is reported.
    if (tooLarge || reply.bytesAvailable() > QtNetworkManifestLoader::maximumBodyBytes) {
        // The size check comes first because the abort that set tooLarge also leaves an
        // operation-canceled error, which would otherwise be reported instead.
        continuation.resumeThrowing(QtNetworkManifestLoader::LoadError(
            "the answer is larger than " + std::to_string(QtNetworkManifestLoader::maximumBodyBytes) +
            " bytes, too large for a manifest"));
        return;
    }
    const auto error = reply.error();
    const auto status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404, for example, arrives as a content error with status 404 and is passed on as a
    // response with httpStatusCode 404.
    if (error != QNetworkReply::NoError && !(status.isValid() && manifestReplyErrorIsHTTPStatus(error))) {
        continuation.resumeThrowing(QtNetworkManifestLoader::LoadError(reply.errorString().toStdString()));
        return;
    }
    ManifestResponse response;
    response.data = reply.readAll().toStdString();
    // A non-HTTP URL has no status attribute, so httpStatusCode stays unset.
    if (status.isValid()) response.httpStatusCode = status.toInt();
    continuation.resume(std::move(response));
}

asio::awaitable<ManifestResponse> loadManifestKeepingLoader(std::shared_ptr<QtNetworkManifestLoader> loader,
                                                            std::string url) {
    // The shared_ptr parameter lives in this coroutine's frame, so the loader outlives the awaited
    // request.
    auto load = loader->load(std::move(url));
    auto response = co_await std::move(load);
    co_return response;
}

} // namespace

QtNetworkManifestLoader::QtNetworkManifestLoader(std::chrono::milliseconds transferTimeout)
    : transferTimeout_(transferTimeout) {}

QtNetworkManifestLoader::~QtNetworkManifestLoader() = default;

asio::awaitable<ManifestResponse> QtNetworkManifestLoader::load(std::string url) {
    if (!network_) network_ = std::make_unique<Network>();
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    // QNetworkRequest takes the time-out as an int count of milliseconds.
    request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
    QNetworkReply* reply = network_->manager.get(request);
    auto awaitReply = [reply](CheckedContinuation<ManifestResponse> continuation) {
        // Shared by the size handlers and the finished handler, which must know that an abort was
        // for size.
        auto tooLarge = std::make_shared<bool>(false);
        const auto endIfPastCap = [reply, tooLarge](qint64 bytes) {
            if (*tooLarge || bytes <= QtNetworkManifestLoader::maximumBodyBytes) return;
            *tooLarge = true;
            reply->abort();
        };
        // As announced (Content-Length) before the body, and as received while it comes.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, endIfPastCap] {
            const auto announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid()) endIfPastCap(announced.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [endIfPastCap](qint64 received, qint64) { endIfPastCap(received); });
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [reply, tooLarge, continuation = std::move(continuation)] {
                             finishManifestReply(*reply, continuation, *tooLarge);
                             // deleteLater is used rather than delete because this runs inside the
                             // reply's own signal.
                             reply->deleteLater();
                         });
    };
    auto response = co_await withCheckedContinuation<ManifestResponse>(std::move(awaitReply));
    co_return response;
}

ExternalDownloadUpdaterService::ManifestLoader
QtNetworkManifestLoader::makeManifestLoader(std::chrono::milliseconds transferTimeout) {
    auto loader = std::make_shared<QtNetworkManifestLoader>(transferTimeout);
    return [loader](const std::string& url) { return loadManifestKeepingLoader(loader, url); };
}

} // namespace korvel

/*
 * Posts one heartbeat's JSON body over Qt Network and hands its outcome back through the caller's
 * callback. When the transfer finishes, the reply becomes either a status with a body or an error
 * text.
 */
#include "VavevivCode/swarm/QtHeartbeatTransport.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace vaveviv::app {

QtHeartbeatTransport::QtHeartbeatTransport()
    : network_(std::make_unique<QNetworkAccessManager>()) {}

QtHeartbeatTransport::~QtHeartbeatTransport() = default;

void QtHeartbeatTransport::send(core::HeartbeatRequest request,
                                std::function<void(core::HeartbeatReply)> done) {
    QNetworkRequest http(QUrl(QString::fromStdString(request.url), QUrl::StrictMode));
    http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    http.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(request.userAgent));
    http.setTransferTimeout(static_cast<int>(request.timeout.count()));
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::SameOriginRedirectPolicy);
    auto* reply = network_->post(http, QByteArray::fromStdString(request.body));
    // The reply is also the connection's context, so if it is destroyed before it finishes, the
    // callback is dropped without being called.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        core::HeartbeatReply answer;
        const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The status attribute exists only if an HTTP response arrived: a 500 is passed on with
        // its body, while a refused connection yields just the error text.
        if (status.isValid()) {
            answer.status = status.toInt();
            answer.body = reply->readAll().toStdString();
        } else {
            answer.error = reply->errorString().toStdString();
        }
        // A reply must not be deleted inside its own signal, so deletion waits for the event loop;
        // the body is already copied.
        reply->deleteLater();
        done(std::move(answer));
    });
}

} // namespace vaveviv::app

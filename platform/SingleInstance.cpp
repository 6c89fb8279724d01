#include "platform/SingleInstance.h"

#include <unistd.h>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <cstdio>

namespace korvane::platform {

namespace {

constexpr int kMaxRequest = 1024;
constexpr std::size_t kMaxSocketPath = 100;  // sockaddr_un holds 108 bytes

std::string WithSlash(const std::string& dir) {
    if (!dir.empty() && dir.back() == '/') return dir;
    return dir + "/";
}

}  // namespace

struct SingleInstance::Reply::State {
    explicit State(QLocalSocket* client) : client(client) {}
    ~State() {
        // Nobody will answer: let the client know at once instead of at its time-out.
        if (!answered && client) client->disconnectFromServer();
    }
    QPointer<QLocalSocket> client;  // null once the connection object is gone
    bool answered = false;
};

void SingleInstance::Reply::Send(const std::string& line) const {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    QLocalSocket* client = state_->client;
    if (!client || client->state() != QLocalSocket::ConnectedState) return;
    const std::string text = line + "\n";
    client->write(text.data(), static_cast<qint64>(text.size()));
    client->flush();
    client->disconnectFromServer();
}

bool SingleInstance::Reply::Open() const {
    return state_ && !state_->answered && state_->client &&
           state_->client->state() == QLocalSocket::ConnectedState;
}

class SingleInstance::Impl {
  public:
    explicit Impl(std::string home)
        : home(std::move(home)), lock(QString::fromStdString(LockPath(this->home))) {
        lock.setStaleLockTime(0);  // only a dead owner makes the lock stale
    }

    std::string home;
    QLockFile lock;
    std::unique_ptr<QLocalServer> server;
    RequestHandler handler;
};

SingleInstance::SingleInstance(std::string home) : impl_(std::make_unique<Impl>(std::move(home))) {}

SingleInstance::~SingleInstance() {
    if (impl_->server) {
        impl_->server->close();
        impl_->server.reset();
    }
    if (impl_->lock.isLocked()) impl_->lock.unlock();
}

std::string SingleInstance::LockPath(const std::string& home) {
    return WithSlash(home) + "korvane.lock";
}

std::string SingleInstance::SocketPath(const std::string& home) {
    std::string inHome = WithSlash(home) + "korvane.sock";
    if (inHome.size() <= kMaxSocketPath) return inHome;
    // FNV-1a of the home's path keeps the name stable for the same home.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : home) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char name[96];
    std::snprintf(name, sizeof name, "/tmp/korvane-%u-%016llx.sock",
                  static_cast<unsigned>(getuid()), static_cast<unsigned long long>(h));
    return name;
}

bool SingleInstance::TryAcquire() {
    if (impl_->lock.tryLock(0)) return true;
    if (impl_->lock.error() == QLockFile::LockFailedError) {
        // Held: by a live process, unless its owner is gone.
        if (impl_->lock.removeStaleLockFile()) return impl_->lock.tryLock(0);
    }
    return false;
}

bool SingleInstance::Listen(RequestHandler handler, std::string* error) {
    impl_->handler = std::move(handler);
    const QString path = QString::fromStdString(SocketPath(impl_->home));
    // We own the home: a socket file left behind by a dead instance can go.
    QLocalServer::removeServer(path);
    impl_->server = std::make_unique<QLocalServer>();
    impl_->server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!impl_->server->listen(path)) {
        if (error) *error = impl_->server->errorString().toStdString();
        impl_->server.reset();
        return false;
    }
    QLocalServer* server = impl_->server.get();
    Impl* impl = impl_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, impl]() {
        while (QLocalSocket* client = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, buffer, impl]() {
                buffer->append(client->readAll());
                qsizetype nl = buffer->indexOf('\n');
                if (nl < 0 && buffer->size() < kMaxRequest) return;
                // A request is one line of at most kMaxRequest bytes, however it arrived.
                qsizetype length = nl < 0 || nl > kMaxRequest ? kMaxRequest : nl;
                std::string request = buffer->left(length).toStdString();
                if (!request.empty() && request.back() == '\r') request.pop_back();
                buffer->clear();
                QObject::disconnect(client, &QLocalSocket::readyRead, nullptr, nullptr);
                // Served on a later turn of the loop: whatever the handler does (a box, a
                // queue run) never runs inside this socket's notification, and the reply
                // reaches the client only through the handle, which knows when it has gone.
                Reply reply(std::make_shared<Reply::State>(client));
                QMetaObject::invokeMethod(
                    impl->server.get(),
                    [impl, request = std::move(request), reply]() {
                        if (impl->handler) {
                            impl->handler(request, reply);
                        } else {
                            reply.Send("ERR no handler");
                        }
                    },
                    Qt::QueuedConnection);
            });
        }
    });
    return true;
}

SingleInstance::SendResult SingleInstance::Send(const std::string& home, const std::string& request,
                                                std::string* reply, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath(home)));
    if (!socket.waitForConnected(2000)) return SendResult::NoServer;
    std::string line = request + "\n";
    socket.write(line.data(), static_cast<qint64>(line.size()));
    if (!socket.waitForBytesWritten(2000)) return SendResult::NoServer;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            answer += socket.readAll();
            break;
        }
        answer += socket.readAll();
    }
    if (answer.isEmpty()) return SendResult::NoAnswer;
    qsizetype nl = answer.indexOf('\n');
    if (reply) *reply = answer.left(nl < 0 ? answer.size() : nl).toStdString();
    return SendResult::Answered;
}

}  // namespace korvane::platform

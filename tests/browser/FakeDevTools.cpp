/*
 * Runs a WebSocket server on a loopback port, with the network work on one background thread. The
 * constructor binds, queues the first accept and then starts that thread; each accepted socket
 * goes through the handshake and enters a loop of read, record, answer. Answers pass through a
 * queue per connection that sends one message at a time. The mutex covers what test threads share
 * with the network thread: handlers, recorded commands and counters. Connection state has no lock
 * because only the network thread touches it, which withConnection() reaches by posting.
 */
#include "FakeDevTools.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Searches the text instead of parsing it: the first match of the quoted key wins at any depth,
// and escapes are not undone. In {"id":7,"method":"Page.enable"}, id gives 7 and method gives
// Page.enable; a missing key gives an empty string.
std::string field(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    auto at = text.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    if (at < text.size() && text[at] == '"') {
        auto end = text.find('"', at + 1);
        return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
    }
    auto end = text.find_first_of(",}", at);
    return text.substr(at, end - at);
}

struct Outgoing {
    std::string text;
    int pieces = 1;
    bool close = false;
};

}  // namespace

struct FakeDevTools::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;  // guards the records below
    std::map<std::string, Handler> handlers;
    std::vector<FakeCommand> commands;
    int connections = 0;
    int closedConnections = 0;

    struct Conn : FakeConnection, std::enable_shared_from_this<Conn> {
        Conn(Impl& owner, tcp::socket socket) : owner(owner), ws(std::move(socket)) {}
        Impl& owner;
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
        // The front entry owns the bytes of the write in progress, so it is popped only once that
        // write has ended. A push_back on a deque leaves references to it valid.
        std::deque<Outgoing> queue;
        bool writing = false;
        bool dead = false;

        void send(std::string text) override { push({std::move(text), 1, false}); }
        void sendFragmented(std::string text, int pieces) override { push({std::move(text), pieces, false}); }
        void sendLater(std::string text, int delayMs) override {
            auto timer = std::make_shared<net::steady_timer>(owner.io, std::chrono::milliseconds(delayMs));
            // The handler holds the timer, because destroying the timer would cancel the wait. The
            // text joins the queue on expiry, behind messages pushed before then.
            timer->async_wait([self = shared_from_this(), timer, text = std::move(text)](beast::error_code) mutable {
                self->send(std::move(text));
            });
        }
        void close() override { push({{}, 0, true}); }

        void push(Outgoing out) {
            if (dead) return;
            queue.push_back(std::move(out));
            if (!writing) writeNext();
        }

        void writeNext() {
            if (queue.empty() || dead) {
                writing = false;
                return;
            }
            writing = true;
            Outgoing& out = queue.front();
            auto self = shared_from_this();
            if (out.close) {
                // The close entry stays at the front and writing stays true, so messages pushed
                // after it are not sent.
                ws.async_close(websocket::close_code::going_away, [self](beast::error_code) {
                    self->dead = true;
                    beast::error_code ignored;
                    self->ws.next_layer().close(ignored);
                });
                return;
            }
            ws.text(true);
            if (out.pieces <= 1) {
                ws.async_write(net::buffer(out.text), [self](beast::error_code ec, std::size_t) {
                    self->queue.pop_front();
                    if (ec) self->dead = true;
                    self->writeNext();
                });
                return;
            }
            // Write the pieces one frame each, synchronously on this thread:
            // the client sees a fragmented message.
            beast::error_code ec;
            // Rounds up so that the step is at least 1 and there are at most `pieces` frames: 10
            // bytes in 3 pieces give a step of 4 and frames of 4, 4 and 2.
            const std::size_t step = out.text.size() / static_cast<std::size_t>(out.pieces) + 1;
            for (std::size_t at = 0; at < out.text.size() && !ec; at += step) {
                const bool last = at + step >= out.text.size();
                ws.write_some(last, net::buffer(out.text.data() + at, std::min(step, out.text.size() - at)), ec);
            }
            queue.pop_front();
            if (ec) dead = true;
            // Posting keeps a long queue from recursing; writing is still true, so a push in
            // between only queues.
            net::post(ws.get_executor(), [self] { self->writeNext(); });
        }

        void readNext() {
            auto self = shared_from_this();
            ws.async_read(buffer, [self](beast::error_code ec, std::size_t) {
                if (ec) {
                    self->dead = true;
                    std::lock_guard lock(self->owner.mutex);
                    ++self->owner.closedConnections;
                    return;
                }
                FakeCommand command;
                command.text = beast::buffers_to_string(self->buffer.data());
                // The read appends to the buffer, so without this the next command would start
                // with the old one.
                self->buffer.consume(self->buffer.size());
                command.method = field(command.text, "method");
                command.sessionId = field(command.text, "sessionId");
                command.id = std::strtoull(field(command.text, "id").c_str(), nullptr, 10);
                Handler handler;
                {
                    // The handler is copied here and run after the lock is released, so it may
                    // call on() or commands() without deadlock. Recording comes before the answer,
                    // so a client that has its reply finds the command recorded.
                    std::lock_guard lock(self->owner.mutex);
                    self->owner.commands.push_back(command);
                    auto it = self->owner.handlers.find(command.method);
                    if (it != self->owner.handlers.end()) handler = it->second;
                }
                if (handler)
                    handler(*self, command);
                else
                    self->reply(command);
                self->readNext();
            });
        }
    };
    std::weak_ptr<Conn> newest;

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto conn = std::make_shared<Conn>(*this, std::move(socket));
            conn->ws.async_accept([this, conn](beast::error_code ec) {
                if (ec) return;
                {
                    std::lock_guard lock(mutex);
                    ++connections;
                }
                newest = conn;
                conn->readNext();
            });
            // Accepts the next socket without waiting for this one's handshake.
            accept();
        });
    }
};

FakeDevTools::FakeDevTools() : m_impl(std::make_unique<Impl>()) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    m_impl->port = m_impl->acceptor.local_endpoint().port();
    // Must come before run(), which would return at once with no work queued.
    m_impl->accept();
    m_impl->thread = std::thread([this] { m_impl->io.run(); });
}

FakeDevTools::~FakeDevTools() {
    // Makes run() return after the current callback; the thread must be joined before Impl is
    // destroyed.
    m_impl->io.stop();
    m_impl->thread.join();
}

int FakeDevTools::port() const { return m_impl->port; }

std::string FakeDevTools::webSocketUrl(const std::string& targetId) const {
    return "ws://127.0.0.1:" + std::to_string(m_impl->port) + "/devtools/page/" + targetId;
}

FakeDevTools& FakeDevTools::on(const std::string& method, Handler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->handlers[method] = std::move(handler);
    return *this;
}

bool FakeDevTools::withConnection(std::function<void(FakeConnection&)> action) {
    std::promise<bool> done;
    // Capturing by reference works because the caller blocks until the promise is set. Calling
    // this from a handler would therefore deadlock the network thread.
    net::post(m_impl->io, [&] {
        auto conn = m_impl->newest.lock();
        if (conn && !conn->dead) action(*conn);
        done.set_value(conn && !conn->dead);
    });
    return done.get_future().get();
}

std::vector<FakeCommand> FakeDevTools::commands() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->commands;
}

std::vector<std::string> FakeDevTools::methods() const {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.push_back(c.method);
    return out;
}

int FakeDevTools::connectionCount() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connections;
}

int FakeDevTools::closedConnectionCount() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->closedConnections;
}

}  // namespace testing_support

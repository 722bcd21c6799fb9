#include "browser/WebSocketClient.h"

#include "support/ThreadTasks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/random.h>
#endif
#include <random>

namespace browser {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The network thread shared by every client. It lives as long as the
// process: a client's late callbacks may run at any time. One thread: each
// completion runs on the thread that saw it ready, and no second thread is
// woken to run it.
class NetworkThread {
public:
    static NetworkThread& instance() {
        static NetworkThread* thread = new NetworkThread;  // never destroyed
        return *thread;
    }
    net::io_context& context() { return m_context; }

private:
    NetworkThread() : m_guard(net::make_work_guard(m_context)) {
        std::thread([this] { m_context.run(); }).detach();
    }
    net::io_context m_context{1};  // run by one thread
    net::executor_work_guard<net::io_context::executor_type> m_guard;
};

}  // namespace

// One connection attempt; a restart makes a new one, so late completions of
// an old connection never touch the new one.
struct Connection : std::enable_shared_from_this<Connection> {
    // Resolver and stream share one strand because two threads run the context: without it,
    // handlers of the same connection could overlap.
    explicit Connection(net::strand<net::io_context::executor_type> strand) : resolver(strand), ws(strand) {}

    tcp::resolver resolver;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    bool closed = false;  // touched on the strand only

    // Frames are written by the sending thread itself, straight to the
    // socket, so that a command never waits for a network thread to wake.
    // The lock keeps each frame whole and the socket open while one is
    // written; the network thread only reads.
    std::mutex sendMutex;
    int sendFd = -1;  // the socket while the link is open, else -1
};

// Held apart from the client so that pending handlers can outlive it: they own the State and the
// Connection, never the client itself.
struct WebSocketClient::State {
    std::shared_ptr<const WebSocketListener> listener;
    std::atomic<std::uint64_t> extra{0};

    std::atomic<std::size_t> readBufferCapacity{0};

    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;  // any: waits also end on a stop request
    std::shared_ptr<Connection> connection;       // the current one
    bool connected = false;
    bool upgraded = false;
    bool failed = false;

    // Marks `conn`'s end; only the current connection changes the state.
    void ended(const std::shared_ptr<Connection>& conn) {
        bool wasOpen = false;
        {
            std::lock_guard lock(mutex);
            if (conn != connection) return;
            // Read before the flags are cleared, so onClose is heard once per upgraded connection
            // although fail() and stop() may both arrive here.
            wasOpen = upgraded;
            connected = upgraded = false;
            failed = true;
        }
        changed.notify_all();
        // Called without the mutex, so the listener may ask the client for its state. After a
        // stop() it runs on the stopping thread.
        if (wasOpen && listener && listener->onClose) listener->onClose(extra.load());
    }
};

namespace {

using StatePtr = std::shared_ptr<WebSocketClient::State>;

void fail(const StatePtr& state, const std::shared_ptr<Connection>& conn) {
    if (!conn->closed) {
        conn->closed = true;
        auto& socket = beast::get_lowest_layer(conn->ws).socket();
        beast::error_code ignored;
        // A sender waiting on a full socket is woken by the shutdown; the
        // socket is closed once no frame is being written, so that its
        // descriptor cannot be reused under a sender.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        {
            std::lock_guard lock(conn->sendMutex);
            conn->sendFd = -1;
        }
        socket.close(ignored);
    }
    state->ended(conn);
}

// The handler owns state and connection, so a pending read keeps both alive. The next read starts
// only after the listener returns: messages stay in order, and a slow listener also delays this
// connection's writes.
void readNext(const StatePtr& state, const std::shared_ptr<Connection>& conn) {
    conn->ws.async_read(conn->buffer, [state, conn](beast::error_code ec, std::size_t) {
        if (ec) {
            fail(state, conn);
            return;
        }
        const int opcode = conn->ws.got_text() ? 1 : 2;
        auto data = conn->buffer.data();
        std::string message(static_cast<const char*>(data.data()), data.size());
        // The buffer must be emptied before the next read, which would otherwise append to the old
        // message. Emptying also comes before shrinking: after a 20 MB message the capacity is
        // above 4 MB and is given back, while a buffer within the limit is reused.
        conn->buffer.consume(conn->buffer.size());
        if (conn->buffer.capacity() > WebSocketClient::kKeptReadBufferBytes) conn->buffer.shrink_to_fit();
        state->readBufferCapacity = conn->buffer.capacity();
        if (state->listener && state->listener->onMessage)
            state->listener->onMessage(state->extra.load(), std::move(message), opcode);
        readNext(state, conn);
    });
}

// Opens the link's socket close-on-exec from the start. A process the program
// starts meanwhile (a browser, a helper, a test's server) would otherwise
// inherit it and keep the connection open after stop(): the browser would
// never see the link end, and its session would stay attached.
void openForLink(tcp::socket& socket, const tcp& protocol, beast::error_code& ec) {
#if defined(SOCK_CLOEXEC)
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    // The socket owns the descriptor only once assign() has succeeded; until then it must be
    // closed here.
    if (ec) ::close(fd);
#else
    socket.open(protocol, ec);
#endif
}

// Connects to the resolved addresses in turn, each on a socket opened here.
void connectTo(const StatePtr& state, const std::shared_ptr<Connection>& conn, tcp::resolver::results_type results,
               tcp::resolver::results_type::const_iterator at, std::function<void()> connected) {
    if (conn->closed || at == results.end()) return fail(state, conn);
    auto& stream = beast::get_lowest_layer(conn->ws);
    beast::error_code ec;
    // Drops the socket of the previous attempt: the next address may need another protocol family,
    // and a socket that is still open cannot take a new descriptor.
    stream.socket().close(ec);
    openForLink(stream.socket(), at->endpoint().protocol(), ec);
    if (ec) return connectTo(state, conn, results, std::next(at), std::move(connected));
    const tcp::endpoint endpoint = at->endpoint();
    stream.async_connect(endpoint,
                         [state, conn, results, at, connected = std::move(connected)](beast::error_code ec) mutable {
                             // A stop may be handled between the connect finishing and this
                             // handler; going on would start the upgrade on a closed socket.
                             if (conn->closed) return fail(state, conn);
                             if (ec) return connectTo(state, conn, results, std::next(at), std::move(connected));
                             connected();
                         });
}

// One final text frame as a client sends it: masked with a fresh random key.
std::string maskedTextFrame(std::string_view payload) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x81));  // FIN, text
    const std::size_t size = payload.size();
    if (size < 126) {
        frame.push_back(static_cast<char>(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>(static_cast<std::uint64_t>(size) >> shift & 0xFF));
    }
    unsigned char key[4];
#if defined(__linux__)
    if (getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key))
#endif
    {
        thread_local std::random_device device;
        const std::uint32_t value = device();
        std::memcpy(key, &value, sizeof key);
    }
    frame.append(reinterpret_cast<const char*>(key), sizeof key);
    const std::size_t start = frame.size();
    frame.append(payload);
    for (std::size_t i = 0; i < size; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ key[i & 3]);
    return frame;
}

// How long a sender waits for a peer that takes no bytes before the link is
// given up (a frame cannot be left half-written).
constexpr auto kStalledPeer = std::chrono::seconds(30);

// Writes all of `data` to the socket, which the network thread keeps
// non-blocking: a full socket is waited for, until the peer has taken
// nothing for kStalledPeer or the calling thread's stop is requested. False
// when the connection broke or was given up (never a SIGPIPE).
bool writeAll(int fd, std::string_view data) {
    const std::stop_token stop = support::currentStopToken();
    auto deadline = std::chrono::steady_clock::now() + kStalledPeer;
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            deadline = std::chrono::steady_clock::now() + kStalledPeer;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline) return false;
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, 100) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

WebSocketClient::WebSocketClient(std::shared_ptr<const WebSocketListener> listener)
    : m_state(std::make_shared<State>()) {
    m_state->listener = std::move(listener);
}

std::shared_ptr<WebSocketClient> WebSocketClient::create(std::shared_ptr<const WebSocketListener> listener) {
    // make_shared cannot reach the private constructor.
    return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(listener)));
}

// The pending read would otherwise keep the connection open after the client is gone.
WebSocketClient::~WebSocketClient() { stop(); }

bool WebSocketClient::start(const std::string& host, unsigned short port, const std::string& path) {
    stop();
    if (host.empty()) return false;
    auto conn = std::make_shared<Connection>(net::make_strand(NetworkThread::instance().context()));
    {
        std::lock_guard lock(m_state->mutex);
        m_state->connection = conn;
        m_state->connected = m_state->upgraded = m_state->failed = false;
    }
    auto state = m_state;
    const std::string hostHeader = host + ":" + std::to_string(port);
    net::post(conn->ws.get_executor(), [state, conn, host, port, path, hostHeader] {
        conn->resolver.async_resolve(
            host, std::to_string(port),
            [state, conn, path, hostHeader](beast::error_code ec, tcp::resolver::results_type results) {
                if (ec || conn->closed) return fail(state, conn);
                beast::get_lowest_layer(conn->ws).expires_after(std::chrono::seconds(10));
                connectTo(state, conn, results, results.begin(), [state, conn, path, hostHeader] {
                    beast::error_code ignored;
                    // Commands are small and wait for their replies: never hold them back.
                    beast::get_lowest_layer(conn->ws).socket().set_option(tcp::no_delay(true), ignored);
                    {
                        std::lock_guard lock(state->mutex);
                        if (state->connection == conn) state->connected = true;
                    }
                    state->changed.notify_all();
                    beast::get_lowest_layer(conn->ws).expires_never();
                    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
                    timeouts.handshake_timeout = std::chrono::seconds(10);
                    conn->ws.set_option(timeouts);
                    conn->ws.set_option(websocket::stream_base::decorator(
                        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
                    conn->ws.read_message_max(kMaxMessageBytes);
                    conn->ws.auto_fragment(false);
                    conn->ws.async_handshake(hostHeader, path, [state, conn](beast::error_code ec) {
                        if (ec || conn->closed) return fail(state, conn);
                        {
                            std::lock_guard lock(conn->sendMutex);
                            conn->sendFd = beast::get_lowest_layer(conn->ws).socket().native_handle();
                        }
                        {
                            std::lock_guard lock(state->mutex);
                            if (state->connection != conn) return;
                            state->upgraded = true;
                        }
                        state->changed.notify_all();
                        readNext(state, conn);
                    });
                });
            });
    });
    return true;
}

bool WebSocketClient::isConnected() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->connected;
}

bool WebSocketClient::isUpgraded() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->upgraded;
}

bool WebSocketClient::waitUpgraded(int timeoutMs) const {
    const std::stop_token stop = support::currentStopToken();
    std::unique_lock lock(m_state->mutex);
    // A client without a connection returns at once instead of sitting out the time, and a
    // negative timeout counts as 0. A stop() during the wait sets failed and so ends it.
    m_state->changed.wait_for(lock, stop, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                              [this] { return m_state->upgraded || m_state->failed || !m_state->connection; });
    return m_state->upgraded;
}

std::size_t WebSocketClient::readBufferCapacity() const { return m_state->readBufferCapacity.load(); }

bool WebSocketClient::sendText(std::string_view data) {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->upgraded) return false;
        conn = m_state->connection;
    }
    const std::string frame = maskedTextFrame(data);
    bool written = false;
    {
        std::lock_guard lock(conn->sendMutex);
        written = conn->sendFd >= 0 && writeAll(conn->sendFd, frame);
    }
    if (!written) {
        // The connection broke under the write: it ends as a failed read
        // would end it, and at once for callers, as a stop does.
        auto state = m_state;
        net::post(conn->ws.get_executor(), [state, conn] { fail(state, conn); });
        state->ended(conn);
    }
    return written;
}

void WebSocketClient::stop() {
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(m_state->mutex);
        conn = m_state->connection;
    }
    if (!conn) return;
    auto state = m_state;
    net::post(conn->ws.get_executor(), [state, conn] { fail(state, conn); });
    // The state changes at once so that callers see the stop without waiting
    // for the network thread.
    state->ended(conn);
    std::lock_guard lock(m_state->mutex);
    // Released only after ended(), which ignores a connection that is not current and would then
    // skip onClose. The comparison spares a connection that another thread's start() has just set.
    if (m_state->connection == conn) m_state->connection.reset();
}

// Read at each callback, so a change also applies to the later messages of a connection that is
// already open.
void WebSocketClient::setExtra(std::uint64_t extra) { m_state->extra = extra; }
std::uint64_t WebSocketClient::extra() const { return m_state->extra.load(); }

}  // namespace browser

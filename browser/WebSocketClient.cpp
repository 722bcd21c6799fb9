/*
 * Runs each connection as a chain of asynchronous steps: resolve the host, try its addresses in
 * turn, upgrade, then read in a loop and write one text at a time. The steps run on the
 * connection's own strand, so its buffer, write queue and closed flag need no lock, while the
 * flags callers ask about live in State under a mutex. start(), sendText() and stop() post their
 * network work to the strand and return without waiting for it. A failing step ends in fail(),
 * which closes the socket and has State drop its flags, unless another connection has become the
 * current one.
 */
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
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace browser {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// The network threads shared by every client. They live as long as the
// process: a client's late callbacks may run at any time.
class NetworkThreads {
public:
    static NetworkThreads& instance() {
        static NetworkThreads* threads = new NetworkThreads;  // never destroyed
        return *threads;
    }
    net::io_context& context() { return m_context; }

private:
    // The work guard keeps run() from returning while no connection has anything to do; without it
    // both threads would end at once.
    NetworkThreads() : m_guard(net::make_work_guard(m_context)) {
        for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_context.run(); });
        for (auto& t : m_threads) t.detach();
    }
    net::io_context m_context;
    net::executor_work_guard<net::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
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
    // A text stays in the queue until its write completes, since the write reads the string's
    // memory in place; push_back on a deque does not move it.
    std::deque<std::string> writes;  // the front one is being written
    bool closed = false;             // touched on the strand only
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

// Must run on the strand. Closing the socket aborts the pending operations, whose handlers then
// come back here with an error; the closed flag keeps the close itself to one time.
void fail(const StatePtr& state, const std::shared_ptr<Connection>& conn) {
    if (!conn->closed) {
        conn->closed = true;
        beast::error_code ignored;
        beast::get_lowest_layer(conn->ws).socket().close(ignored);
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

// Beast allows one write at a time, so the next one starts only from the completion of the last,
// or from sendText() when the queue was empty.
void writeNext(const StatePtr& state, const std::shared_ptr<Connection>& conn) {
    if (conn->writes.empty() || conn->closed) return;
    conn->ws.text(true);
    conn->ws.async_write(net::buffer(conn->writes.front()), [state, conn](beast::error_code ec, std::size_t) {
        conn->writes.pop_front();
        if (ec) {
            conn->writes.clear();
            fail(state, conn);
            return;
        }
        writeNext(state, conn);
    });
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
    // Comes before the host check, so an empty host, such as an unusable URL yields in connect(),
    // still drops the running connection.
    stop();
    if (host.empty()) return false;
    auto conn = std::make_shared<Connection>(net::make_strand(NetworkThreads::instance().context()));
    {
        std::lock_guard lock(m_state->mutex);
        m_state->connection = conn;
        // Clearing failed matters for a restart: waitUpgraded() would otherwise return at once
        // because of the previous attempt.
        m_state->connected = m_state->upgraded = m_state->failed = false;
    }
    auto state = m_state;
    const std::string hostHeader = host + ":" + std::to_string(port);
    net::post(conn->ws.get_executor(), [state, conn, host, port, path, hostHeader] {
        conn->resolver.async_resolve(
            host, std::to_string(port),
            [state, conn, path, hostHeader](beast::error_code ec, tcp::resolver::results_type results) {
                // fail() closes the socket but does not cancel the resolver, so a stop during the
                // lookup is noticed here.
                if (ec || conn->closed) return fail(state, conn);
                // One limit of ten seconds for all addresses together, as it is not renewed
                // between attempts; the lookup before it is not counted.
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
                    // The WebSocket stream keeps its own timeouts from here on; the ten seconds
                    // set for connecting would otherwise cut off the open link.
                    beast::get_lowest_layer(conn->ws).expires_never();
                    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
                    timeouts.handshake_timeout = std::chrono::seconds(10);
                    conn->ws.set_option(timeouts);
                    conn->ws.set_option(websocket::stream_base::decorator(
                        [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
                    // Replaces Beast's much smaller default limit. A larger message makes the read
                    // fail, which ends the connection through fail().
                    conn->ws.read_message_max(kMaxMessageBytes);
                    conn->ws.auto_fragment(false);
                    conn->ws.async_handshake(hostHeader, path, [state, conn](beast::error_code ec) {
                        if (ec || conn->closed) return fail(state, conn);
                        {
                            std::lock_guard lock(state->mutex);
                            // The connection was stopped or replaced meanwhile, and the stop()
                            // that did so has already posted its close.
                            if (state->connection != conn) return;
                            state->upgraded = true;
                        }
                        state->changed.notify_all();
                        // Reading starts after upgraded is set, so a first read that fails is
                        // still reported through onClose.
                        readNext(state, conn);
                        writeNext(state, conn);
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
        // While upgraded is true the connection is set, because stop() clears the flag before it
        // lets go of the connection.
        if (!m_state->upgraded) return false;
        conn = m_state->connection;
    }
    auto state = m_state;
    // The text is copied, as the caller's view may be gone when the strand runs this. True means
    // queued, not delivered: a connection that ends first drops the text.
    net::post(conn->ws.get_executor(), [state, conn, text = std::string(data)]() mutable {
        conn->writes.push_back(std::move(text));
        // Only the text that finds the queue empty starts a write. With A and B sent in quick
        // succession, A starts it and B, making the size 2, waits for A's completion.
        if (conn->writes.size() == 1) writeNext(state, conn);
    });
    return true;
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

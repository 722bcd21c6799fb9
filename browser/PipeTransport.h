#pragma once
// Messages over a pair of pipes: each message is its bytes followed by a NUL
// byte. One thread reads the incoming pipe and hands on every complete
// message; sends write the outgoing pipe. A thread waiting for an answer may
// read the pipe itself meanwhile (readUntil). It moves bytes only and knows
// nothing of what they mean.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace browser {

struct PipeListener {
    // A complete message (without its NUL), on the thread reading the pipe:
    // the reading thread, or one in readUntil. Messages come one at a time,
    // in order.
    std::function<void(std::string&& message)> onMessage;
    // The incoming pipe ended (the peer closed it, an error, or stop()); once.
    std::function<void()> onClose;
};

class PipeTransport {
public:
    // Takes over both descriptors (they are closed by stop()) and starts reading.
    // Null when the reading thread cannot be set up.
    static std::unique_ptr<PipeTransport> open(int readFd, int writeFd, PipeListener listener);
    ~PipeTransport();
    PipeTransport(const PipeTransport&) = delete;
    PipeTransport& operator=(const PipeTransport&) = delete;

    // Writes one message and its NUL; false when the pipe is closed or broken
    // (or the message holds a NUL itself).
    bool send(std::string_view message);
    // True until the incoming pipe ended or stop() was called.
    bool isOpen() const { return m_open.load(); }
    // Reads the pipe on the calling thread, handing on messages as the
    // reading thread does, until `done()` holds: a caller that reads its own
    // answer is not left to wait for the reading thread to wake it. Ends
    // false at `deadline`, when the calling thread's stop is requested, when
    // the pipe ends (the reading thread then closes it), or at once when
    // another thread is reading the pipe, which hands the answer on.
    bool readUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Closes both pipes and ends the reading thread; the listener hears onClose
    // if it has not yet. Not to be called from the listener.
    void stop();

    // Messages larger than this end the connection.
    static constexpr std::size_t kMaxMessageBytes = 512u * 1024 * 1024;

private:
    PipeTransport(int readFd, int writeFd, int wakeFd, PipeListener listener);
    void readLoop();
    void closed();
    enum class Read { Messages, Nothing, Ended };
    // One read of what the pipe holds, its complete messages handed on;
    // with m_readMutex held.
    Read readAvailable();

    int m_readFd;
    int m_writeFd;
    int m_wakeFd;  // an eventfd that wakes the reading thread for stop()
    PipeListener m_listener;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_closeHeard{false};
    std::mutex m_writeMutex;
    std::mutex m_readMutex;  // held by the thread reading the pipe
    std::string m_pending;   // the bytes of a message not yet whole
    std::mutex m_stopMutex;
    std::thread m_reader;
};

}  // namespace browser

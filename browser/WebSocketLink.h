#pragma once
// The WebSocket link of every page: the one-time initialisation of the
// DevTools layer, connecting a page (connect, upgrade, opening sequence),
// sending text frames, and stopping and late destruction of clients. A page
// of a browser reached over its pipe connects a session of that pipe instead.
//
// Received messages go to queueIncoming (DevToolsSession.h) untouched.
// A client that is stopped is kept for a while before it is destroyed,
// because copies of its page or late network callbacks may still refer to it.

#include "browser/SessionStores.h"

#include <string_view>

namespace browser {

class PageSession;

struct LayerSettings {
    int pollIntervalMs = 50;  // step of the reply wait
    int pollCount = 200;      // steps of the reply wait: 10 s by default
    bool skipDebuggerDomain = false;
};

// Initialises the layer once; later calls do nothing. Poll values of 0 or
// less take the defaults. `skipDebuggerGiven` says whether `skipDebuggerDomain`
// is to be set. Starts the worker pool (5 permanent, 500 at most).
void initialiseLayer(bool skipDebuggerDomain, bool skipDebuggerGiven, int pollIntervalMs, int pollCount);
bool layerReady();
LayerSettings layerSettings();
// The reply wait: pollCount × pollIntervalMs.
int replyWaitMs();

// Makes the page's client if needed, connects, upgrades and runs the opening
// sequence. True at once when the link is already open. A connect that fails
// or is stopped part-way closes the link, so the next one starts afresh.
bool connect(PageSession& page);

// Sends one text frame on the client; false when its link is not open.
bool sendText(const ClientRef& client, std::string_view bytes);

// Stops the page's client only.
void disconnect(PageSession& page);

// Stops the page's client, destroys clients stopped more than 80 s ago, and
// forgets every record of the page. Its target id is emptied so that the
// next listPages drops the object.
void disconnectPage(PageSession& page);

// How long a stopped client is kept before destruction: 80 s unless a test
// shortens it.
int lateDestroyMs();
void setLateDestroyMs(int ms);

// Number of clients made and not yet destroyed (for tests).
std::size_t liveClientCount();

}  // namespace browser

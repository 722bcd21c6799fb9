#pragma once
// Delivery: sends one event to one target with libcurl, blocking the calling
// thread.
//
// Web targets: an HTTP POST of the target's body with
// "Content-Type: application/json", each try bounded by `timeoutSeconds`.
// A try that could not connect, timed out, or got a 5xx or 429 answer is
// repeated up to `retries` times, a second apart; any other answer ends it.
// A robot's answer is read too: a JSON "errcode" or "code" other than 0 is a
// failure.
//
// E-mail: SMTP to the server of the address (smtps:// is TLS from the start;
// smtp:// uses STARTTLS where the server offers it). The password comes from
// the address, the target, or a netrc file ($NETRC, else ~/.netrc) entry for
// the server; with a password, smtp:// demands STARTTLS, so that no password
// goes out as plain text. The sender is the target's, else the user name when
// it is an address, else search-collector@ this machine's name.
//
// A failure's text names the target as describeTarget does and the reason,
// never a key, token, secret or password. The environment variable
// SEARCH_COLLECTOR_NOTIFY_CA_FILE names a file of CA certificates to trust in
// place of the system's (a private mail server or webhook).

#include "notify/Event.h"
#include "notify/Target.h"

#include <string>

namespace notify {

struct DeliveryOptions {
    int timeoutSeconds = 10;
    int retries = 2;
};

struct DeliveryResult {
    bool sent = false;
    int tries = 0;
    std::string error;  // when not sent: why, without secrets
};

DeliveryResult deliver(const Target& target, const Event& event, const DeliveryOptions& options = {});

}  // namespace notify

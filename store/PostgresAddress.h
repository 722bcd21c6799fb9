#pragma once
// PostgresAddress: what the store needs to know of a "postgresql://" address
// without handing it to libpq: whether a location is one, the address as it
// may be shown (without its password), and whether its password is written
// so that libpq can read it.
//
// An address is postgresql://[user[:password]@][host][:port][/dbname][?name=value&...].
// Its user information ends at the first "@" before any "/", as libpq reads
// it; a password may also come as the query parameter "password".

#include <string>
#include <vector>

namespace store {

// True for "postgresql://..." and "postgres://..." locations.
bool isPostgresAddress(const std::string& location);

// The address with every password taken out (the user information's and
// any "password" query parameter), for messages and location().
std::string withoutPassword(const std::string& address);

// The passwords the address carries, as written and percent-decoded; empty
// when it carries none. Used to keep them out of messages that quote the
// address's parts.
std::vector<std::string> passwordsOf(const std::string& address);

// Empty when libpq can decode the address's passwords; otherwise why not
// (libpq's own message would quote the password).
std::string passwordProblem(const std::string& address);

// True when the user information holds a "/" or a second "@" that was not
// percent-encoded: libpq would read part of the password as the host or the
// database. Such an address may not be shown at all, not even without its
// password, since where the password ends is unknown.
bool isMalformedAuthority(const std::string& address);

}  // namespace store
